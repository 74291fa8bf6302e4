/*
 * Keeps a thread's registers in two copies, a cached one and a working one that callers edit.
 * Reading asks the port only when the cache is unknown; writing just updates the cache and marks
 * it dirty. Changes reach the thread at the flush, which also drops the cache so that the next
 * read fetches afresh.
 */
#include "monitor/inferior/ntcontxt.h"

#include <cmath>
#include <limits>

#include "util/fault.h"

namespace {
// Fault records of this source ("ntcontxt").
constexpr const char* kFaultSource = "ntcontxt";
constexpr FaultRecord kFaultRead{59, "Failed to read content of thread registers"};
constexpr std::size_t kMaxPath = 259;
}  // namespace

// For 1.0 the exponent is 16383 and the mantissa 2^63, so the scale is 2^-63 and the result 1.
double x87_extended_to_double(const std::uint8_t (&bytes)[10]) {
  std::uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  const int exponent = ((bytes[9] & 0x7F) << 8) | bytes[8];
  const bool negative = (bytes[9] & 0x80) != 0;
  double value;
  if (exponent == 0x7FFF) {
    // The shift drops the explicit integer bit, so only the fraction tells infinity from NaN.
    const bool infinite = (mantissa << 1) == 0;
    value = infinite ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Denormals have the exponent of 1 and no integer bit.
    value = std::ldexp(static_cast<double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  }
  return negative ? -value : value;
}

bool NTContext::read() {
  stepped_ = false;
  if (!known_) {
    if (port_ == nullptr || !port_->get_registers(thread_id_, thread_)) {
      FAULT(kFaultRead);
      return false;
    }
    known_ = true;
  }
  registers_ = thread_;
  return true;
}

bool NTContext::write() {
  if (port_ == nullptr) return false;
  // Untouched since the step: the thread holds the only current copy.
  if (stepped_) return true;
  // Equal copies leave dirty_ as it was, so an earlier unsent change still gets flushed.
  if (known_ && registers_ == thread_) return true;
  thread_ = registers_;
  known_ = true;
  dirty_ = true;
  return true;
}

void NTContext::refresh_after_step() const {
  if (!stepped_) return;
  NTContext& self = const_cast<NTContext&>(*this);
  // This clears stepped_ and refills registers_, so the test below sees the flags as they are
  // after the step.
  self.read();
  if (registers_.eflags & kTrapFlag) {
    self.registers_.eflags &= ~kTrapFlag;
    self.write();
  }
}

bool NTContext::flush_and_forget() {
  stepped_ = false;
  bool ok = true;
  if (dirty_ && port_ != nullptr) ok = port_->set_registers(thread_id_, thread_);
  dirty_ = false;
  known_ = false;
  return ok;
}

void NTContext::set_flags(std::uint32_t bits) {
  // Reading replaces registers_, so edits not yet passed to write() are lost here.
  read();
  registers_.eflags |= bits;
  write();
}

void NTContext::clear_flags(std::uint32_t bits) {
  read();
  registers_.eflags &= ~bits;
  write();
}

std::uint32_t NTContext::decrement_eip() {
  read();
  registers_.eip -= 1;
  write();
  return registers_.eip;
}

DBGPROCESS::DBGPROCESS(const char* path, std::uint32_t process_id, std::uint32_t thread_id)
    : process_id_(process_id), path_(path ? path : "") {
  main_thread_.thread_id = thread_id;
  if (path_.size() > kMaxPath) path_.resize(kMaxPath);
}
