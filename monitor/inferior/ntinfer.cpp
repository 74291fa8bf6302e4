#include "monitor/inferior/ntinfer.h"

#include <string>
#include <utility>

#include "monitor/inferior/pump.h"
#include "util/fault.h"

namespace {
// Fault records of this source ("ntinfer").
constexpr const char* kSource = "ntinfer";
constexpr int kStartLine = 161;          // "Error starting debug process"
constexpr int kNoProcessLine = 176;      // "Memory allocation for DBGPROCESS failed!"
constexpr int kExeImageLine = 209;       // "Out of memory when creating NTHeader"
constexpr int kDllImageLine = 243;       // "Not enough memory to create DLL NTHeader "
constexpr int kEbpZeroLine = 516;        // "Debug event BP = 0 Esp=%x Eip=%x hThr=%x"
constexpr int kCloseProcessLine = 560;   // "Could not close process handle"
constexpr int kCloseThreadLine = 565;    // "Could not close thread handle"
constexpr int kStepRestoreLine = 595;    // "Error writing to process memory (breakpoint)"
constexpr int kStepOtherLine = 616;      // "Event other than EXCEPTION_DEBUG_EVENT was received (code %d)"
constexpr int kStepReplantLine = 634;    // "Error writing to process memory (breakpoint)"

// Events drained after TerminateProcess at most; a process that keeps
// producing events past this is given up on.
constexpr int kMaxDrainedEvents = 10000;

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

NTInferior::NTInferior(DebugPort& port) : TargetAccess(&port), port_(port) {}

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
    report_fault(kSource, kStartLine, "Error starting debug process");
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
  int empty_waits = 0;
  for (;;) {
    DebugEvent event;
    WaitResult waited = port_.wait_for_event(event, kStartWaitMs);
    if (waited != WaitResult::kEvent) {
      // A process that never reaches its first breakpoint is not waited for
      // without end.
      if (++empty_waits >= kStartWaits || waited == WaitResult::kFailed) break;
      continue;
    }
    empty_waits = 0;
    // The thread has run since its registers were last read.
    frame().context().flush_and_forget();
    switch (event.code) {
      case kCreateProcessEvent:
        process_->set_image_base(event.image_base);
        add_image(event, true);
        break;
      case kLoadDllEvent:
        add_image(event, false);
        break;
      case kExceptionEvent:
        pending_ = event;
        has_pending_ = true;
        return true;
      case kExitProcessEvent:
        port_.continue_event(event.process_id, event.thread_id, kDbgContinue);
        exited_ = true;
        state_ = kTerminated;
        port_.close_process_handle();
        port_.close_thread_handle();
        return false;
      default:
        break;
    }
    port_.continue_event(event.process_id, event.thread_id, kDbgContinue);
  }
  state_ = kStopRequested;
  terminate();
  return false;
}

bool NTInferior::add_image(const DebugEvent& event, bool is_exe) {
  std::string name = base_name_of(process_->path().c_str());
  std::unique_ptr<NTHeader> image =
      is_exe ? image_factory(port_, event, name.c_str(), process_->path().c_str())
             : image_factory(port_, event, nullptr, nullptr);
  if (!image) {
    if (is_exe)
      report_fault(kSource, kExeImageLine, "Out of memory when creating NTHeader");
    else
      report_fault(kSource, kDllImageLine, "Not enough memory to create DLL NTHeader ");
    return false;
  }
  images_.insert(images_.begin(), std::move(image));
  return true;
}

bool NTInferior::continue_pending(std::uint32_t status) {
  if (!has_pending_) return false;
  has_pending_ = false;
  frame().context().flush_and_forget();
  return port_.continue_event(pending_.process_id, pending_.thread_id, status);
}

int NTInferior::run() {
  continue_pending(kDbgContinue);
  for (;;) {
    if (state_ == kStopRequested) {
      terminate();
      return 1;
    }
    if (state_ == kTerminated) return 1;
    DebugEvent event;
    WaitResult waited = port_.wait_for_event(event, kRunWaitMs);
    if (waited == WaitResult::kTimeout) {
      if (state_ != kStopRequested) pump_dde_messages();
      continue;
    }
    if (waited == WaitResult::kFailed) {
      // Nothing left to wait for: the process is gone or the port broken.
      state_ = kStopRequested;
      continue;
    }
    pending_ = event;
    has_pending_ = true;
    std::uint32_t status = kDbgContinue;
    switch (event.code) {
      case kExitProcessEvent:
        exited_ = true;
        state_ = kStopRequested;
        break;
      case kExceptionEvent:
        redispatch_ = false;
        dispatch_exception(event, status);
        if (redispatch_ && has_pending_) {
          // The instruction stepped over a breakpoint raised an exception of
          // its own: it is dealt with as any other, not continued unseen.
          redispatch_ = false;
          const DebugEvent raised = pending_;
          status = kDbgContinue;
          dispatch_exception(raised, status);
        }
        break;
      default:
        if (event.code < kExceptionEvent || event.code > kRipEvent) {
          pump_dde_messages();
          status = kDbgExceptionNotHandled;
        }
        break;
    }
    continue_pending(status);
  }
}

void NTInferior::dispatch_exception(const DebugEvent& event, std::uint32_t& status) {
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
  if (foreign) status = event.exception_number == kExceptionBreakpoint ? kDbgContinue : kDbgExceptionNotHandled;
  if (r.ebp == 0 && !ours && !fatal) {
    report_fault(kSource, kEbpZeroLine, "Debug event BP = 0 Esp=%x Eip=%x hThr=%x", r.esp, r.eip,
                 process_ ? process_->main_thread_id() : 0u);
    return;
  }
  if (ours) {
    context.decrement_eip();
    if (breakpoint_callback) breakpoint_callback(frame());
    context.write();
  } else if (fatal) {
    if (exception_callback) exception_callback(frame(), 1);
    state_ = kStopRequested;
  }
}

void NTInferior::step_over_breakpoint(std::uint8_t saved) {
  NTContext& context = frame().context();
  const std::uint32_t address = context.registers().eip;
  if (!port_.write_memory(address, &saved, 1)) {
    report_fault(kSource, kStepRestoreLine, "Error writing to process memory (breakpoint)");
    return;
  }
  port_.flush_code(address, 1);
  // Registers that the monitor changed in the copy go with the step.
  context.write();
  context.set_flags(kTrapFlag);
  context.read();
  continue_pending(kDbgContinue);
  int empty_waits = 0;
  for (;;) {
    DebugEvent event;
    WaitResult waited = port_.wait_for_event(event, kRunWaitMs);
    if (waited != WaitResult::kEvent) {
      if (waited == WaitResult::kFailed || ++empty_waits >= kStepWaits) {
        // No end of the step will come: the process is gone or stuck.
        state_ = kStopRequested;
        return;
      }
      continue;
    }
    if (event.code == kExceptionEvent && event.thread_id != context.thread_id()) {
      pass_during_step(event);
      continue;
    }
    if (event.code == kExceptionEvent) {
      pending_ = event;
      has_pending_ = true;
      break;
    }
    if (event.code == kExitProcessEvent) {
      // The program ended inside the step: the run loop continues the exit.
      pending_ = event;
      has_pending_ = true;
      exited_ = true;
      state_ = kStopRequested;
      return;
    }
    report_fault(kSource, kStepOtherLine, "Event other than EXCEPTION_DEBUG_EVENT was received (code %d)",
                 static_cast<int>(event.code));
    port_.continue_event(event.process_id, event.thread_id, kDbgExceptionNotHandled);
  }
  // A trap that the callback removed before the step stays removed: planted
  // again unrecorded, the loop would take it for the program's own.
  const std::uint8_t trap = 0xCC;
  if (is_planted(address)) {
    if (!port_.write_memory(address, &trap, 1)) {
      report_fault(kSource, kStepReplantLine, "Error writing to process memory (breakpoint)");
      return;
    }
    port_.flush_code(address, 1);
  }
  if (pending_.exception_number == kExceptionSingleStep && pending_.thread_id == context.thread_id())
    context.after_step();
  else
    context.clear_flags(kTrapFlag);
  // A trap met by the step runs on behind it; anything else that ended the
  // step is the program's, for the loop to dispatch.
  redispatch_ = pending_.exception_number != kExceptionSingleStep &&
                pending_.exception_number != kExceptionBreakpoint;
}

// An exception of another thread while one thread steps: the step goes on,
// and the event is let through so that what the loop does with it happens
// after the step. A thread that stands behind a trap of the monitor's is put
// back onto it and meets it again; a fault continued runs the faulting
// instruction again; what the program raised itself goes to its handlers.
void NTInferior::pass_during_step(const DebugEvent& event) {
  std::uint32_t status = kDbgContinue;
  if (event.exception_number == kExceptionBreakpoint) {
    X86Registers r;
    if (port_.get_registers(event.thread_id, r) && is_planted(r.eip - 1)) {
      r.eip -= 1;
      port_.set_registers(event.thread_id, r);
    }
  } else if (event.exception_number != kExceptionSingleStep && !is_fatal(event.exception_number)) {
    status = kDbgExceptionNotHandled;
  }
  port_.continue_event(event.process_id, event.thread_id, status);
}

int NTInferior::terminate() {
  if (state_ != kStopRequested) {
    if (state_ == kTerminated) return 0;
    state_ = kStopRequested;
    return 1;
  }
  int result = exited_ ? 0 : (port_.terminate_process(0) ? 1 : 0);
  if (has_pending_) continue_pending(kDbgContinue);
  // After the exit event nothing more comes; before it, everything that
  // does is let through until the process is gone.
  for (int drained = 0; !exited_ && drained < kMaxDrainedEvents; ++drained) {
    DebugEvent event;
    if (port_.wait_for_event(event, kStartWaitMs) != WaitResult::kEvent) break;
    if (event.code == kExitProcessEvent) exited_ = true;
    port_.continue_event(event.process_id, event.thread_id, kDbgContinue);
  }
  if (!port_.close_process_handle()) report_fault(kSource, kCloseProcessLine, "Could not close process handle");
  if (!port_.close_thread_handle()) report_fault(kSource, kCloseThreadLine, "Could not close thread handle");
  state_ = kTerminated;
  return result;
}
