/*
 * Builder calls append steps to a queue, and each wait takes one from the front, runs its action
 * against the port and reports an event or a timeout. Register changes tied to a step therefore
 * happen on delivery, not while the script is built. The remaining overrides answer from the
 * port's own maps and fake memory and keep counters and flags that a test can inspect afterwards.
 */
#include "tests/inferior/scripted_port.h"

#include <cstring>
#include <memory>

namespace {
class BytesSource : public ImageSource {
 public:
  explicit BytesSource(Bytes bytes) : bytes_(std::move(bytes)) {}
  bool valid() const override { return true; }
  bool seek(std::uint32_t offset) override {
    position_ = offset;
    return true;
  }
  bool read(void* buffer, std::size_t size) override {
    // The position is compared first because the subtraction is unsigned: after a seek to 10 in a
    // 4-byte image, 4 - 10 would wrap to a huge value and let the copy run. A failed read leaves
    // the position where it was.
    if (position_ > bytes_.size() || bytes_.size() - position_ < size) return false;
    std::memcpy(buffer, bytes_.data() + position_, size);
    position_ += size;
    return true;
  }

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
};
}  // namespace

ScriptedPort& ScriptedPort::timeout(std::function<void(ScriptedPort&)> action) {
  Step s;
  s.timeout = true;
  s.action = std::move(action);
  script.push_back(std::move(s));
  return *this;
}

ScriptedPort& ScriptedPort::event(std::uint32_t code, std::function<void(ScriptedPort&)> action) {
  Step s;
  s.event.code = code;
  s.event.process_id = kPid;
  s.event.thread_id = kTid;
  s.action = std::move(action);
  script.push_back(std::move(s));
  return *this;
}

ScriptedPort& ScriptedPort::create_process(std::uint32_t base, const Bytes& image) {
  // Appends the step first, so script.back() below is the one being filled in.
  event(kCreateProcessEvent);
  script.back().event.image_base = base;
  // The same token goes into the event and keys the image map; it advances only after the image is
  // stored, so the first image gets 1 and the next 2.
  script.back().event.image_file = next_token_;
  image_files[next_token_++] = image;
  return *this;
}

ScriptedPort& ScriptedPort::load_dll(std::uint32_t base, const Bytes& image) {
  event(kLoadDllEvent);
  script.back().event.image_base = base;
  script.back().event.image_file = next_token_;
  image_files[next_token_++] = image;
  return *this;
}

ScriptedPort& ScriptedPort::exception(std::uint32_t code, std::uint32_t address, bool first_chance,
                                      std::function<void(ScriptedPort&)> action, std::uint32_t thread) {
  event(kExceptionEvent, std::move(action));
  DebugEvent& e = script.back().event;
  e.exception_number = code;
  e.exception_address = address;
  e.first_chance = first_chance;
  // Replaces the kTid that event() filled in.
  e.thread_id = thread;
  return *this;
}

ScriptedPort& ScriptedPort::exit_process(std::uint32_t exit_code) {
  event(kExitProcessEvent);
  script.back().event.exit_code = exit_code;
  return *this;
}

ScriptedPort& ScriptedPort::trap_hit(std::uint32_t address) {
  return exception(kExceptionBreakpoint, address, true, [address](ScriptedPort& p) {
    // For a trap at 0x401000 the event reports 0x401000 while eip reads 0x401001, one past the
    // trap byte.
    p.regs().eip = address + 1;
  });
}

ScriptedPort& ScriptedPort::single_step(std::uint32_t next) {
  // As the system does, the report of the step clears the trap flag.
  return exception(kExceptionSingleStep, next, true, [next](ScriptedPort& p) {
    p.regs().eip = next;
    p.regs().eflags &= ~kTrapFlag;
  });
}

bool ScriptedPort::create_process(const char* path, const char* command_line, const char* title,
                                  ProcessStart& started) {
  created_path = path;
  created_command_line = command_line;
  created_title = title;
  if (!create_result) return false;
  started.process_id = kPid;
  started.thread_id = kTid;
  // Creates a zeroed or default register set if the thread has none, since register access fails
  // for unknown threads; registers set beforehand are kept.
  threads[kTid];
  return true;
}

WaitResult ScriptedPort::wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) {
  ++waits;
  timeouts_asked.push_back(timeout_ms);
  // Stays set once raised; continuing the event later does not clear it.
  if (event_outstanding) waited_with_event_pending = true;
  if (script.empty()) {
    // With a limit of 3, two empty waits time out and the third fails. Only a delivered event
    // resets the count; a scripted timeout neither adds to it nor resets it.
    if (++empty_waits >= give_up_after) return WaitResult::kFailed;
    return WaitResult::kTimeout;
  }
  // The step leaves the queue before its action runs, so the action may itself add steps or clear
  // the script.
  Step step = std::move(script.front());
  script.pop_front();
  if (step.action) step.action(*this);
  if (step.timeout) return WaitResult::kTimeout;
  empty_waits = 0;
  event = step.event;
  event_outstanding = true;
  return WaitResult::kEvent;
}

bool ScriptedPort::continue_event(std::uint32_t process_id, std::uint32_t thread_id, std::uint32_t status) {
  continues.push_back({process_id, thread_id, status});
  event_outstanding = false;
  return true;
}

bool ScriptedPort::terminate_process(std::uint32_t) {
  ++terminate_calls;
  // Drops whatever was still scripted, so the next wait delivers the process exit.
  script.clear();
  exit_process(0);
  return true;
}

bool ScriptedPort::close_process_handle() {
  ++close_process_calls;
  return true;
}

bool ScriptedPort::close_thread_handle() {
  ++close_thread_calls;
  return true;
}

std::unique_ptr<ImageSource> ScriptedPort::take_image_file(const DebugEvent& event) {
  auto it = image_files.find(event.image_file);
  if (it == image_files.end()) return nullptr;
  ++files_taken;
  auto source = std::make_unique<BytesSource>(it->second);
  // An image can be taken once; a second request with the same token gets null and is not counted.
  image_files.erase(it);
  return source;
}

bool ScriptedPort::read_memory(std::uint32_t address, void* buffer, std::size_t size) {
  return memory.read_memory(address, buffer, size);
}

bool ScriptedPort::write_memory(std::uint32_t address, const void* buffer, std::size_t size) {
  return memory.write_memory(address, buffer, size);
}

void ScriptedPort::flush_code(std::uint32_t, std::size_t) { ++flushes; }

bool ScriptedPort::get_registers(std::uint32_t thread_id, X86Registers& registers) {
  ++get_calls;
  auto it = threads.find(thread_id);
  if (it == threads.end()) return false;
  registers = it->second;
  return true;
}

bool ScriptedPort::get_st0(std::uint32_t thread_id, double& value) {
  auto it = st0.find(thread_id);
  if (it == st0.end()) return false;
  value = it->second;
  return true;
}

bool ScriptedPort::set_registers(std::uint32_t thread_id, const X86Registers& registers) {
  ++set_calls;
  // Looks up without inserting, so an unknown thread fails and is not created, though the call is
  // still counted.
  auto it = threads.find(thread_id);
  if (it == threads.end()) return false;
  it->second = registers;
  return true;
}
