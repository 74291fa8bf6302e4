// The debugged process: starting it under the debugger, collecting its
// images, the debug-event loop that hands breakpoints and fatal exceptions
// to the monitor core, and the two-phase stop.
//
// The loop knows nothing of what the monitor does with an event: the core
// registers a breakpoint callback and an exception callback and the loop
// calls them on the monitor's own thread. It reaches the platform only
// through a DebugPort, so the whole state machine runs over a scripted port
// in native tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "monitor/inferior/debug_port.h"
#include "monitor/inferior/ntcontxt.h"
#include "monitor/inferior/ntframe.h"
#include "monitor/inferior/ntimage.h"
#include "monitor/inferior/target_access.h"

// Called for every breakpoint exception of the followed thread, with EIP
// already moved back onto the trap byte. Registers changed in the frame's
// context are written back when it returns.
using BreakpointCallback = std::function<void(NTFrame& frame)>;
// Called for a fatal exception of the program; kind is always 1.
using ExceptionCallback = std::function<void(NTFrame& frame, int kind)>;

void set_breakpoint_callback(BreakpointCallback callback);
void set_exception_callback(ExceptionCallback callback);
void clear_exception_callback();

// Builds the image record of a create-process (module name given) or
// load-DLL event (module name null). The default reads the event's file.
using ImageFactory = std::function<std::unique_ptr<NTHeader>(
    DebugPort& port, const DebugEvent& event, const char* module_name, const char* path)>;

class NTInferior : public TargetAccess {
 public:
  enum State : std::uint32_t { kRunning = 0, kStopRequested = 3, kTerminated = 4 };

  // Starts the program at path with the argument text, collects its images
  // up to the system's first breakpoint and leaves it stopped there. Null
  // when the process cannot be created or ends before that breakpoint. The
  // new inferior becomes current_target().
  static std::unique_ptr<NTInferior> start(DebugPort& port, const char* path, const char* arguments);

  explicit NTInferior(DebugPort& port);
  ~NTInferior() override;

  // The debug-event loop; returns 1 once the process has been terminated.
  int run();
  // First call: asks the loop to stop (returns 1). Second call, from the
  // loop: ends the process and drains its events.
  int terminate();
  // While stopped on a breakpoint whose byte is saved: put the byte back,
  // single-step the instruction, plant the trap again (unless it was removed
  // meanwhile). The step ends with the next exception of the stepping
  // thread; those of other threads are let through meanwhile.
  void step_over_breakpoint(std::uint8_t saved);

  State state() const { return state_; }
  std::uint32_t image_base() const { return process_ ? process_->image_base() : 0; }
  int walk_real_stack() const { return real_stack_; }
  const ImageList& images() const { return images_; }
  const DBGPROCESS* process() const { return process_.get(); }
  DebugPort& port() { return port_; }

  // The longest a single wait may take, in milliseconds, and how many empty
  // waits in a row the start loop and a step accept before they give up on
  // the process.
  static constexpr std::uint32_t kRunWaitMs = 100;
  static constexpr std::uint32_t kStartWaitMs = 1000;
  static constexpr int kStartWaits = 30;
  static constexpr int kStepWaits = 100;

  // Replaces how image records are made (the program-database build reads
  // them from the process's memory).
  static void set_image_factory(ImageFactory factory);

 private:
  // What the debug-event pump is doing; each phase ends in its own way and
  // waits with its own patience.
  enum class Phase : std::uint8_t {
    kStarting,  // collecting images until the system's first breakpoint
    kRunning,   // handing breakpoints and exceptions to the monitor
    kStepping,  // one thread runs the instruction under a breakpoint
    kEnding,    // the process is being ended: every event is let through
  };

  bool collect_images();
  bool add_image(const DebugEvent& event, bool is_exe);
  void end_run();
  bool continue_pending(std::uint32_t status);

  // The one loop that waits for events and continues them, until the
  // current phase is over or the process has exited. False when the wait
  // failed or the phase's patience ran out.
  bool pump();
  bool phase_over(Phase entered) const;
  // One handler per event code. Each answers how its event is continued,
  // or keeps it pending for the handler that waits for it.
  std::uint32_t handle(const DebugEvent& event);
  std::uint32_t on_exception(const DebugEvent& event);
  std::uint32_t on_create_process(const DebugEvent& event);
  std::uint32_t on_load_dll(const DebugEvent& event);
  std::uint32_t on_exit_process(const DebugEvent& event);
  std::uint32_t on_notice(const DebugEvent& event);
  std::uint32_t on_unknown(const DebugEvent& event);

  std::uint32_t dispatch_exception(const DebugEvent& event);
  std::uint32_t finish_step(const DebugEvent& event);
  std::uint32_t pass_during_step(const DebugEvent& event);

  DebugPort& port_;
  std::unique_ptr<DBGPROCESS> process_;
  ImageList images_;
  State state_ = kRunning;
  Phase phase_ = Phase::kRunning;
  int real_stack_ = 0;
  // The event that the loop has not continued yet.
  DebugEvent pending_;
  bool has_pending_ = false;
  bool exited_ = false;
  // Where the step under way puts its trap back.
  std::uint32_t step_address_ = 0;
  // The event that ended a step is an exception still to be dispatched.
  bool redispatch_ = false;
};
