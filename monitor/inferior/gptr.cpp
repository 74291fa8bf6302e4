#include "monitor/inferior/gptr.h"

#include <cstdint>
#include <cstring>

#include "monitor/inferior/target_access.h"
#include "util/fault.h"

namespace {
// Fault records of this source ("gptr").
constexpr const char* kFaultSource = "gptr";
constexpr FaultRecord kFaultRmPtr{106, "attempt to get rm ptr from pm ptr"};

// On Win32 a target address and its local pointer are the same value.
void* map_rm_to_pm(std::uint32_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }
void release_pm_map(void*) {}
}  // namespace

GPtr::GPtr(const GPtr& other)
    : mapped_(false), abs_(other.abs_), local_(other.local_), target_(other.target_), type_(other.type_) {}

GPtr& GPtr::operator=(const GPtr& other) {
  if (this != &other) {
    if (mapped_) release_pm_map(local_);
    mapped_ = false;
    abs_ = other.abs_;
    local_ = other.local_;
    target_ = other.target_;
    type_ = other.type_;
  }
  return *this;
}

GPtr::~GPtr() {
  if (mapped_) release_pm_map(local_);
}

void GPtr::set_address(std::uint32_t address) {
  if (type_ == kLocal) local_ = nullptr;
  type_ = kTarget;
  move_to(address);
}

void GPtr::move_to(std::uint32_t address) {
  abs_ = address;
  target_ = address;
  if (type_ == kTarget && local_ != nullptr) local_ = map_rm_to_pm(address);
}

void GPtr::set_local(void* pointer) {
  if (mapped_) release_pm_map(local_);
  local_ = pointer;
  mapped_ = true;
  type_ = kLocal;
  abs_ = 0;
}

void* GPtr::pm_ptr() {
  if (type_ == kTarget && local_ == nullptr) {
    local_ = map_rm_to_pm(target_ != 0 ? target_ : abs_);
    mapped_ = true;
  }
  return local_;
}

std::uint32_t GPtr::rm_ptr() {
  if (type_ == kLocal) FAULT(kFaultRmPtr);
  if (target_ == 0 && abs_ != 0) target_ = abs_;
  return target_;
}

// A monitor-memory GPtr has no address in the debugged program. Turning its
// pointer into one would give a monitor address that means nothing there
// (and does not fit 32 bits on a 64-bit host), so its absolute address stays
// what was set: 0 unless moved.
std::uint32_t GPtr::abs_address() { return abs_; }

std::uint16_t GPtr::read_short() {
  if (type_ == kLocal) {
    std::uint16_t value = 0;
    if (local_ != nullptr) std::memcpy(&value, local_, sizeof value);
    return value;
  }
  return current_target().read_unsigned_short(rm_ptr());
}

std::uint32_t GPtr::read_long() {
  if (type_ == kLocal) {
    std::uint32_t value = 0;
    if (local_ != nullptr) std::memcpy(&value, local_, sizeof value);
    return value;
  }
  return current_target().read_pointer(rm_ptr());
}

bool GPtr::read_bytes(void* out, std::size_t size) {
  if (type_ == kLocal) {
    if (local_ == nullptr) {
      std::memset(out, 0, size);
      return false;
    }
    std::memcpy(out, local_, size);
    return true;
  }
  return current_target().read_memory(rm_ptr(), out, size);
}

bool GPtr::is_readable() {
  if (type_ == kLocal) return true;
  std::uint8_t word[4];
  return current_target().read_memory(rm_ptr(), word, sizeof word);
}

bool GPtr::is_readable_n(std::size_t) { return is_readable(); }

bool gptr_equal(GPtr& a, GPtr& b) { return a.rm_ptr() == b.rm_ptr(); }
bool gptr_less(GPtr& a, GPtr& b) { return a.rm_ptr() < b.rm_ptr(); }
bool gptr_less_equal(GPtr& a, GPtr& b) { return a.rm_ptr() <= b.rm_ptr(); }
