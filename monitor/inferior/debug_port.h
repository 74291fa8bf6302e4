// The operating system's debugging interface as the debug-event loop needs
// it. The Win32 adapter (win32_port) implements it over CreateProcess,
// WaitForDebugEvent and ContinueDebugEvent; native tests script one.
#pragma once

#include <cstdint>
#include <memory>

#include "monitor/inferior/image_source.h"
#include "monitor/inferior/registers.h"
#include "monitor/inferior/target_memory.h"

// Event codes as the platform numbers them.
enum DebugEventCode : std::uint32_t {
  kExceptionEvent = 1,
  kCreateThreadEvent = 2,
  kCreateProcessEvent = 3,
  kExitThreadEvent = 4,
  kExitProcessEvent = 5,
  kLoadDllEvent = 6,
  kUnloadDllEvent = 7,
  kOutputDebugStringEvent = 8,
  kRipEvent = 9,
};

// Exception codes the loop tells apart.
enum ExceptionCode : std::uint32_t {
  kExceptionBreakpoint = 0x80000003,
  kExceptionSingleStep = 0x80000004,
  kExceptionAccessViolation = 0xC0000005,
  kExceptionArrayBoundsExceeded = 0xC000008C,
  kExceptionFltDivideByZero = 0xC000008E,
  kExceptionFltOverflow = 0xC0000091,
  kExceptionIntDivideByZero = 0xC0000094,
};

// How an event is continued.
enum ContinueStatus : std::uint32_t {
  kDbgContinue = 0x00010002,
  kDbgExceptionNotHandled = 0x80010001,
};

struct DebugEvent {
  std::uint32_t code = 0;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  // Exception events.
  std::uint32_t exception_number = 0;
  std::uint32_t exception_address = 0;
  bool first_chance = true;
  // Create-process and load-DLL events: where the image was loaded and the
  // port's token for the image file that came with the event (0: none).
  std::uint32_t image_base = 0;
  std::uint32_t image_file = 0;
  // Exit-process events.
  std::uint32_t exit_code = 0;
};

enum class WaitResult { kEvent, kTimeout, kFailed };

struct ProcessStart {
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
};

class DebugPort : public TargetMemory, public ThreadRegisters {
 public:
  // Starts path under the debugger with the given command line and console
  // title. False when the process cannot be created.
  virtual bool create_process(const char* path, const char* command_line, const char* title,
                              ProcessStart& started) = 0;
  // Waits at most timeout_ms for the next event.
  virtual WaitResult wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) = 0;
  virtual bool continue_event(std::uint32_t process_id, std::uint32_t thread_id,
                              std::uint32_t status) = 0;
  virtual bool terminate_process(std::uint32_t exit_code) = 0;
  // Closing the handles of the process and of its main thread.
  virtual bool close_process_handle() = 0;
  virtual bool close_thread_handle() = 0;
  // The image file of a create-process or load-DLL event; the source owns
  // the file and closes it. Null when the event came without one.
  virtual std::unique_ptr<ImageSource> take_image_file(const DebugEvent& event) = 0;
  // Keeps every thread of the process but thread_id from running (hold),
  // or lets them run again. A step over a breakpoint puts the program's
  // byte back for one instruction: another thread running meanwhile would
  // pass the breakpoint unseen. A port whose process runs one thread has
  // nothing to hold.
  virtual void hold_other_threads(std::uint32_t thread_id, bool hold) {
    (void)thread_id;
    (void)hold;
  }
};
