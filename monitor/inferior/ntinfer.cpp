#include "monitor/inferior/ntinfer.h"

#include <iterator>
#include <string>
#include <utility>

#include "monitor/inferior/pump.h"
#include "util/fault.h"

namespace {
// Fault records of this source.
constexpr const char* kFaultSource = "ntinfer";
constexpr FaultRecord kFaultStart{161, "Error starting debug process"};
constexpr FaultRecord kFaultNoProcess{176, "Memory allocation for DBGPROCESS failed!"};
constexpr FaultRecord kFaultExeImage{209, "Out of memory when creating NTHeader"};
constexpr FaultRecord kFaultDllImage{243, "Not enough memory to create DLL NTHeader "};
constexpr FaultRecord kFaultEbpZero{516, "Debug event BP = 0 Esp=%x Eip=%x hThr=%x"};
constexpr FaultRecord kFaultCloseProcess{560, "Could not close process handle"};
constexpr FaultRecord kFaultCloseThread{565, "Could not close thread handle"};
constexpr FaultRecord kFaultStepRestore{595, "Error writing to process memory (breakpoint)"};
constexpr FaultRecord kFaultStepOther{616, "Event other than EXCEPTION_DEBUG_EVENT was received (code %d)"};
constexpr FaultRecord kFaultStepReplant{634, "Error writing to process memory (breakpoint)"};

// Events drained after TerminateProcess at most; a process that keeps
// producing events past this is given up on.
constexpr int kMaxDrainedEvents = 10000;

// What a handler answers for an event that it keeps pending: the handler
// waiting for it continues it once done with its own.
constexpr std::uint32_t kKeepPending = 0;

// How each phase of the pump waits: the longest single wait, how many empty
// waits in a row it accepts and how many events it takes at most (0: no
// end to either), and whether the user interface is served between waits.
struct PhaseWait {
  std::uint32_t wait_ms;
  int patience;
  int max_events;
  bool serve_messages;
};
// By phase: starting, running, stepping, ending.
constexpr PhaseWait kPhaseWaits[] = {
    {NTInferior::kStartWaitMs, NTInferior::kStartWaits, 0, false},
    {NTInferior::kRunWaitMs, 0, 0, true},
    {NTInferior::kRunWaitMs, NTInferior::kStepWaits, 0, false},
    {NTInferior::kStartWaitMs, 1, kMaxDrainedEvents, false},
};

BreakpointCallback breakpoint_callback;
ExceptionCallback exception_callback;

std::unique_ptr<NTHeader> image_from_file(DebugPort& port, const DebugEvent& event,
                                          const char* module_name, const char* path) {
  std::unique_ptr<ImageSource> file = port.take_image_file(event);
  return std::make_unique<NTHeader>(file.get(), event.image_base, module_name, path);
}

ImageFactory image_factory = image_from_file;

std::string base_name_of(const char* path) {
  std::string p = path ? path : "";
  std::size_t slash = p.find_last_of('\\');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The exceptions after which the program cannot go on: the run ends.
bool is_fatal(std::uint32_t code) {
  switch (code) {
    case kExceptionAccessViolation:
    case kExceptionArrayBoundsExceeded:
    case kExceptionIntDivideByZero:
    case kExceptionFltDivideByZero:
    case kExceptionFltOverflow:
      return true;
    default:
      return false;
  }
}
}  // namespace

void set_breakpoint_callback(BreakpointCallback callback) { breakpoint_callback = std::move(callback); }
void set_exception_callback(ExceptionCallback callback) { exception_callback = std::move(callback); }
void clear_exception_callback() { exception_callback = nullptr; }
void NTInferior::set_image_factory(ImageFactory factory) {
  image_factory = factory ? std::move(factory) : ImageFactory(image_from_file);
}

NTInferior::NTInferior(DebugPort& port) : TargetAccess(&port), port_(port) { cache_reads(true); }

NTInferior::~NTInferior() {
  if (&current_target() == this) set_current_target(nullptr);
}

std::unique_ptr<NTInferior> NTInferior::start(DebugPort& port, const char* path, const char* arguments) {
  auto inferior = std::make_unique<NTInferior>(port);
  std::string title = "Dorv! Debugged App : " + base_name_of(path);
  // Quoted, so that a path with blanks names the program and not its first
  // word plus arguments.
  std::string command_line = "\"" + std::string(path ? path : "") + "\" " + (arguments ? arguments : "");
  ProcessStart started;
  if (path == nullptr || !port.create_process(path, command_line.c_str(), title.c_str(), started)) {
    FAULT(kFaultStart);
    return nullptr;
  }
  inferior->process_ = std::make_unique<DBGPROCESS>(path, started.process_id, started.thread_id);
  NTContext& context = inferior->frame().context();
  context.attach(&port, started.thread_id);
  context.read();
  inferior->set_stack_top(context.registers().esp);
  if (!inferior->collect_images()) return nullptr;
  set_current_target(inferior.get());
  return inferior;
}

// Until the system's first breakpoint: every image of the process so far.
bool NTInferior::collect_images() {
  phase_ = Phase::kStarting;
  pump();
  if (phase_ == Phase::kRunning) return true;
  // The process ended first, or never reached the breakpoint: a process
  // that does not is not waited for without end.
  end_run();
  return false;
}

bool NTInferior::add_image(const DebugEvent& event, bool is_exe) {
  std::string name = base_name_of(process_->path().c_str());
  std::unique_ptr<NTHeader> image =
      is_exe ? image_factory(port_, event, name.c_str(), process_->path().c_str())
             : image_factory(port_, event, nullptr, nullptr);
  if (!image) {
    if (is_exe)
      FAULT(kFaultExeImage);
    else
      FAULT(kFaultDllImage);
    return false;
  }
  images_.insert(images_.begin(), std::move(image));
  return true;
}

bool NTInferior::continue_pending(std::uint32_t status) {
  if (!has_pending_) return false;
  has_pending_ = false;
  frame().context().flush_and_forget();
  forget_reads();
  return port_.continue_event(pending_.process_id, pending_.thread_id, status);
}

int NTInferior::run() {
  continue_pending(kDbgContinue);
  if (state_ == kRunning) pump();
  end_run();
  return 1;
}

// Whatever ended the phase (a stop asked for, the exit, a wait that gave
// up), the process is ended with it.
void NTInferior::end_run() {
  if (state_ == kRunning) state_ = kStopRequested;
  if (state_ == kStopRequested) terminate();
}

bool NTInferior::pump() {
  static_assert(std::size(kPhaseWaits) == static_cast<std::size_t>(Phase::kEnding) + 1);
  const Phase entered = phase_;
  const PhaseWait& wait = kPhaseWaits[static_cast<int>(entered)];
  int empty_waits = 0;
  int events = 0;
  while (!exited_ && !phase_over(entered)) {
    DebugEvent event;
    const WaitResult waited = port_.wait_for_event(event, wait.wait_ms);
    if (waited != WaitResult::kEvent) {
      if (waited == WaitResult::kFailed || (wait.patience != 0 && ++empty_waits >= wait.patience)) return false;
      if (wait.serve_messages) pump_dde_messages();
      continue;
    }
    empty_waits = 0;
    // The thread has run since its registers were last read.
    frame().context().flush_and_forget();
    pending_ = event;
    has_pending_ = true;
    const std::uint32_t status = handle(event);
    if (status != kKeepPending) continue_pending(status);
    if (wait.max_events != 0 && ++events >= wait.max_events) return false;
  }
  return true;
}

bool NTInferior::phase_over(Phase entered) const {
  switch (entered) {
    case Phase::kStarting:
    case Phase::kStepping:
      return phase_ != entered;
    case Phase::kRunning:
      return state_ != kRunning;
    case Phase::kEnding:
      break;
  }
  return false;
}

std::uint32_t NTInferior::handle(const DebugEvent& event) {
  switch (event.code) {
    case kExceptionEvent:
      return on_exception(event);
    case kCreateProcessEvent:
      return on_create_process(event);
    case kLoadDllEvent:
      return on_load_dll(event);
    case kExitProcessEvent:
      return on_exit_process(event);
    case kCreateThreadEvent:
    case kExitThreadEvent:
    case kUnloadDllEvent:
    case kOutputDebugStringEvent:
    case kRipEvent:
      return on_notice(event);
    default:
      return on_unknown(event);
  }
}

std::uint32_t NTInferior::on_exception(const DebugEvent& event) {
  switch (phase_) {
    case Phase::kStarting:
      // The system's first breakpoint ends the start; run continues it.
      phase_ = Phase::kRunning;
      return kKeepPending;
    case Phase::kStepping:
      return event.thread_id == frame().context().thread_id() ? finish_step(event) : pass_during_step(event);
    case Phase::kEnding:
      return kDbgContinue;
    case Phase::kRunning:
      break;
  }
  redispatch_ = false;
  const std::uint32_t status = dispatch_exception(event);
  if (!redispatch_ || !has_pending_) return status;
  // The instruction stepped over a breakpoint raised an exception of its
  // own: it is dealt with as any other, not continued unseen.
  const DebugEvent raised = pending_;
  return on_exception(raised);
}

// Images are collected while the process starts; those loaded later are
// not the monitor's concern.
std::uint32_t NTInferior::on_create_process(const DebugEvent& event) {
  if (phase_ != Phase::kStarting) return on_notice(event);
  process_->set_image_base(event.image_base);
  add_image(event, true);
  return kDbgContinue;
}

std::uint32_t NTInferior::on_load_dll(const DebugEvent& event) {
  if (phase_ != Phase::kStarting) return on_notice(event);
  add_image(event, false);
  return kDbgContinue;
}

std::uint32_t NTInferior::on_exit_process(const DebugEvent&) {
  exited_ = true;
  state_ = kStopRequested;
  if (phase_ != Phase::kStepping) return kDbgContinue;
  // The program ended inside the step: the step is over, and the handler
  // that asked for it continues the exit.
  phase_ = Phase::kRunning;
  return kKeepPending;
}

// Events that ask nothing of the monitor; a step expects none of them.
std::uint32_t NTInferior::on_notice(const DebugEvent& event) {
  if (phase_ != Phase::kStepping) return kDbgContinue;
  FAULT(kFaultStepOther, static_cast<int>(event.code));
  return kDbgExceptionNotHandled;
}

// A code the platform does not define, while running: the user interface is
// served and the event goes back unhandled.
std::uint32_t NTInferior::on_unknown(const DebugEvent& event) {
  if (phase_ != Phase::kRunning) return on_notice(event);
  pump_dde_messages();
  return kDbgExceptionNotHandled;
}

std::uint32_t NTInferior::dispatch_exception(const DebugEvent& event) {
  NTContext& context = frame().context();
  // The frame follows the thread that raised the exception, so that moving
  // its instruction pointer never moves another thread's.
  context.attach(&port_, event.thread_id);
  context.read();
  const X86Registers& r = context.registers();
  const bool ours = event.exception_number == kExceptionBreakpoint &&
                    (is_planted(event.exception_address) || is_planted(r.eip - 1));
  const bool fatal = is_fatal(event.exception_number);
  // Exceptions the monitor neither planted nor treats as fatal belong to the
  // program: its own handlers get them first.
  const bool foreign = !ours && !fatal && event.exception_number != kExceptionSingleStep;
  // A trap the program carries itself (DebugBreak) is stepped past: the
  // system leaves the instruction pointer behind it.
  std::uint32_t status = kDbgContinue;
  if (foreign) status = event.exception_number == kExceptionBreakpoint ? kDbgContinue : kDbgExceptionNotHandled;
  if (r.ebp == 0 && !ours && !fatal) {
    FAULT(kFaultEbpZero, r.esp, r.eip, process_ ? process_->main_thread_id() : 0u);
    return status;
  }
  if (ours) {
    context.decrement_eip();
    if (breakpoint_callback) breakpoint_callback(frame());
    context.write();
  } else if (fatal) {
    if (exception_callback) exception_callback(frame(), 1);
    state_ = kStopRequested;
  }
  return status;
}

// The step is done when this returns, as the callback that asks for it
// expects: the pump takes the events until the instruction has run, and the
// event that ends the step stays pending for the callback's handler.
void NTInferior::step_over_breakpoint(std::uint8_t saved) {
  NTContext& context = frame().context();
  const std::uint32_t address = context.registers().eip;
  if (!port_.write_memory(address, &saved, 1)) {
    FAULT(kFaultStepRestore);
    return;
  }
  note_written(address, &saved, 1);
  port_.flush_code(address, 1);
  // Registers that the monitor changed in the copy go with the step.
  context.write();
  context.set_flags(kTrapFlag);
  context.read();
  step_address_ = address;
  phase_ = Phase::kStepping;
  const std::uint32_t stepping = context.thread_id();
  port_.hold_other_threads(stepping, true);
  continue_pending(kDbgContinue);
  // No end of the step will come when the wait gives up: the process is
  // gone or stuck.
  if (!pump()) state_ = kStopRequested;
  port_.hold_other_threads(stepping, false);
  phase_ = Phase::kRunning;
}

// The stepping thread's next exception ends the step.
std::uint32_t NTInferior::finish_step(const DebugEvent& event) {
  phase_ = Phase::kRunning;
  // A trap that the callback removed before the step stays removed: planted
  // again unrecorded, the loop would take it for the program's own.
  if (is_planted(step_address_)) {
    const std::uint8_t trap = 0xCC;
    if (!port_.write_memory(step_address_, &trap, 1)) {
      FAULT(kFaultStepReplant);
      return kKeepPending;
    }
    note_written(step_address_, &trap, 1);
    port_.flush_code(step_address_, 1);
  }
  NTContext& context = frame().context();
  if (event.exception_number == kExceptionSingleStep)
    context.after_step();
  else
    context.clear_flags(kTrapFlag);
  // A trap met by the step runs on behind it; anything else that ended the
  // step is the program's, for the main dispatch.
  redispatch_ = event.exception_number != kExceptionSingleStep && event.exception_number != kExceptionBreakpoint;
  return kKeepPending;
}

// An exception of another thread while one thread steps: the step goes on,
// and the event is let through so that what the loop does with it happens
// after the step. A thread that stands behind a trap of the monitor's is put
// back onto it and meets it again; a fault continued runs the faulting
// instruction again; what the program raised itself goes to its handlers.
std::uint32_t NTInferior::pass_during_step(const DebugEvent& event) {
  if (event.exception_number == kExceptionBreakpoint) {
    X86Registers r;
    if (port_.get_registers(event.thread_id, r) && is_planted(r.eip - 1)) {
      r.eip -= 1;
      port_.set_registers(event.thread_id, r);
    }
    return kDbgContinue;
  }
  if (event.exception_number != kExceptionSingleStep && !is_fatal(event.exception_number))
    return kDbgExceptionNotHandled;
  return kDbgContinue;
}

int NTInferior::terminate() {
  if (state_ != kStopRequested) {
    if (state_ == kTerminated) return 0;
    state_ = kStopRequested;
    return 1;
  }
  int result = exited_ ? 0 : (port_.terminate_process(0) ? 1 : 0);
  continue_pending(kDbgContinue);
  // After the exit event nothing more comes; before it, everything that
  // does is let through until the process is gone.
  phase_ = Phase::kEnding;
  pump();
  if (!port_.close_process_handle()) FAULT(kFaultCloseProcess);
  if (!port_.close_thread_handle()) FAULT(kFaultCloseThread);
  state_ = kTerminated;
  return result;
}
