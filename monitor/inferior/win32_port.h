// The Win32 debugging interface behind DebugPort. One port debugs one
// process at a time; the handles of that process stay inside it.
#pragma once

#include <cstdint>
#include <memory>

#include "monitor/inferior/debug_port.h"

// Calls follow the debug loop: create_process, then wait_for_event, the work on the stopped
// process, and continue_event, over and over. Memory and register calls belong between the last
// two, while the debuggee stands still.
class Win32DebugPort : public DebugPort {
 public:
  Win32DebugPort();
  ~Win32DebugPort() override;
  // The port closes its handles when destroyed, so a copy would close them twice.
  Win32DebugPort(const Win32DebugPort&) = delete;
  Win32DebugPort& operator=(const Win32DebugPort&) = delete;

  bool create_process(const char* path, const char* command_line, const char* title,
                      ProcessStart& started) override;
  WaitResult wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) override;
  bool continue_event(std::uint32_t process_id, std::uint32_t thread_id, std::uint32_t status) override;
  bool terminate_process(std::uint32_t exit_code) override;
  bool close_process_handle() override;
  bool close_thread_handle() override;
  std::unique_ptr<ImageSource> take_image_file(const DebugEvent& event) override;
  void hold_other_threads(std::uint32_t thread_id, bool hold) override;

  bool read_memory(std::uint32_t address, void* buffer, std::size_t size) override;
  bool write_memory(std::uint32_t address, const void* buffer, std::size_t size) override;
  void flush_code(std::uint32_t address, std::size_t size) override;

  bool get_registers(std::uint32_t thread_id, X86Registers& registers) override;
  bool set_registers(std::uint32_t thread_id, const X86Registers& registers) override;
  bool get_st0(std::uint32_t thread_id, double& value) override;

 private:
  // Defined in the source file, which keeps windows.h out of this header. The constructor and
  // destructor are defined there too, because unique_ptr needs the complete type to delete it.
  struct State;
  std::unique_ptr<State> state_;
};
