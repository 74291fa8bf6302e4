// The followed thread's registers and the records of the debugged process.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/inferior/registers.h"

// The followed thread's registers: a copy read from and written back to the
// thread through the debug port.
//
// While the thread stays stopped its registers change only through this
// copy, so a read after the first one of a stop answers from the copy last
// read or written, and a write reaches the thread when the event is
// continued (flush). Each costs a round trip to the system otherwise, and a
// breakpoint hit makes several of them.
class NTContext {
 public:
  NTContext() = default;
  NTContext(ThreadRegisters* port, std::uint32_t thread_id) : port_(port), thread_id_(thread_id) {}

  void attach(ThreadRegisters* port, std::uint32_t thread_id) {
    if (port != port_ || thread_id != thread_id_) flush_and_forget();
    port_ = port;
    thread_id_ = thread_id;
  }
  std::uint32_t thread_id() const { return thread_id_; }

  // Each of these reads the thread's registers, changes the copy and writes
  // it back. A failed read leaves a fault record and keeps the old copy.
  bool read();
  bool write();
  void set_flags(std::uint32_t bits);
  void clear_flags(std::uint32_t bits);
  std::uint32_t decrement_eip();

  X86Registers& registers() {
    refresh_after_step();
    return registers_;
  }
  const X86Registers& registers() const {
    refresh_after_step();
    return registers_;
  }

  // Before the thread runs again: hands a written copy to the thread and
  // forgets what was read (the next read asks the thread).
  bool flush_and_forget();

  // ST(0) of the thread (not part of the copy: asked each time).
  bool read_st0(double& value) const { return port_ != nullptr && port_->get_st0(thread_id_, value); }

  // The thread has run one instruction under the trap flag and reported its
  // single step; the system clears the flag as it does so. The copy is read
  // again on its next use, and not at all when nothing uses it before the
  // thread goes on.
  void after_step() { stepped_ = true; }

 private:
  void refresh_after_step() const;

  mutable bool stepped_ = false;
  mutable X86Registers registers_;
  mutable X86Registers thread_;  // what the thread holds once flushed
  mutable bool known_ = false;   // thread_ is the thread's state
  mutable bool dirty_ = false;   // thread_ not yet handed to the thread
  ThreadRegisters* port_ = nullptr;
  std::uint32_t thread_id_ = 0;
};

// An x87 register's ten bytes (64-bit mantissa with its integer bit, 15-bit
// exponent, sign) as a double: rounded, out of range as infinity.
double x87_extended_to_double(const std::uint8_t (&bytes)[10]);

struct DBGTHREAD {
  std::uint32_t thread_id = 0;
  DBGTHREAD* next = nullptr;
};

// The debugged process. Only its main thread is recorded; its handles belong
// to the debug port.
class DBGPROCESS {
 public:
  DBGPROCESS(const char* path, std::uint32_t process_id, std::uint32_t thread_id);

  std::uint32_t process_id() const { return process_id_; }
  const DBGTHREAD* main_thread() const { return &main_thread_; }
  std::uint32_t main_thread_id() const { return main_thread_.thread_id; }
  std::uint32_t image_base() const { return image_base_; }
  void set_image_base(std::uint32_t base) { image_base_ = base; }
  const std::string& path() const { return path_; }

 private:
  std::uint32_t process_id_;
  std::uint32_t image_base_ = 0;
  DBGTHREAD main_thread_;
  std::string path_;  // at most 259 characters
};
