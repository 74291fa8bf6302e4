// A debug port that plays a script of debug events, for the debug-event
// loop's native tests. Memory is a FakeTargetMemory; each thread has a
// register set; every continue, register access and stop is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "monitor/inferior/debug_port.h"
#include "tests/inferior/fake_memory.h"
#include "tests/inferior/image_fixture.h"

class ScriptedPort : public DebugPort {
 public:
  static constexpr std::uint32_t kPid = 100;
  static constexpr std::uint32_t kTid = 200;

  struct Step {
    bool timeout = false;
    DebugEvent event;
    // Runs when the step is delivered (what the program did meanwhile).
    std::function<void(ScriptedPort&)> action;
  };
  struct Continue {
    std::uint32_t process_id, thread_id, status;
  };

  // Script building.
  ScriptedPort& timeout(std::function<void(ScriptedPort&)> action = nullptr);
  ScriptedPort& event(std::uint32_t code, std::function<void(ScriptedPort&)> action = nullptr);
  ScriptedPort& create_process(std::uint32_t base, const Bytes& image);
  ScriptedPort& load_dll(std::uint32_t base, const Bytes& image);
  ScriptedPort& exception(std::uint32_t code, std::uint32_t address, bool first_chance = true,
                          std::function<void(ScriptedPort&)> action = nullptr,
                          std::uint32_t thread = kTid);
  ScriptedPort& exit_process(std::uint32_t exit_code = 0);
  // A breakpoint hit at address: the thread stands behind the trap byte.
  ScriptedPort& trap_hit(std::uint32_t address);
  // The end of a single step: the thread stands at next, its trap flag
  // cleared.
  ScriptedPort& single_step(std::uint32_t next);

  X86Registers& regs(std::uint32_t thread = kTid) { return threads[thread]; }

  bool create_process(const char* path, const char* command_line, const char* title,
                      ProcessStart& started) override;
  WaitResult wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) override;
  bool continue_event(std::uint32_t process_id, std::uint32_t thread_id, std::uint32_t status) override;
  bool terminate_process(std::uint32_t exit_code) override;
  bool close_process_handle() override;
  bool close_thread_handle() override;
  std::unique_ptr<ImageSource> take_image_file(const DebugEvent& event) override;
  bool read_memory(std::uint32_t address, void* buffer, std::size_t size) override;
  bool write_memory(std::uint32_t address, const void* buffer, std::size_t size) override;
  void flush_code(std::uint32_t address, std::size_t size) override;
  bool get_registers(std::uint32_t thread_id, X86Registers& registers) override;
  bool set_registers(std::uint32_t thread_id, const X86Registers& registers) override;
  bool get_st0(std::uint32_t thread_id, double& value) override;

  FakeTargetMemory memory;
  std::map<std::uint32_t, X86Registers> threads;
  // ST(0) of each thread that has one.
  std::map<std::uint32_t, double> st0;
  std::deque<Step> script;
  std::map<std::uint32_t, Bytes> image_files;

  // Records.
  bool create_result = true;
  std::string created_path, created_command_line, created_title;
  std::vector<Continue> continues;
  std::vector<std::uint32_t> timeouts_asked;
  int waits = 0;
  int empty_waits = 0;
  int terminate_calls = 0;
  int close_process_calls = 0;
  int close_thread_calls = 0;
  int get_calls = 0;
  int set_calls = 0;
  int flushes = 0;
  int files_taken = 0;
  bool event_outstanding = false;
  bool waited_with_event_pending = false;
  // After this many empty waits in a row the port reports failure, so that a
  // loop that would wait for ever ends the test instead.
  int give_up_after = 1000;

 private:
  std::uint32_t next_token_ = 1;
};
