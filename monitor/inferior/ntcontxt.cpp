#include "monitor/inferior/ntcontxt.h"

#include "util/fault.h"

namespace {
// Fault records of this source ("ntcontxt").
constexpr const char* kFaultSource = "ntcontxt";
constexpr FaultRecord kFaultRead{59, "Failed to read content of thread registers"};
constexpr std::size_t kMaxPath = 259;
}  // namespace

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
  if (known_ && registers_ == thread_) return true;
  thread_ = registers_;
  known_ = true;
  dirty_ = true;
  return true;
}

void NTContext::refresh_after_step() const {
  if (!stepped_) return;
  NTContext& self = const_cast<NTContext&>(*this);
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
