// The load and run cycle, and the run-state changes of the go commands.
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "monitor/core/control.h"
#include "monitor/core/events.h"
#include "monitor/core/monitor.h"
#include "monitor/core/filter/sets.h"
#include "monitor/core/objects.h"
#include "monitor/core/vocab.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/model/bpset.h"
#include "monitor/model/model.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultNoAttachId{1216, "ptr == 0"};

constexpr size_t kAttachDigits = 31;

// The program the executable text names: its first name (the others are
// DLLs whose debugging information is wanted).
std::string program_of(const std::string& executable) { return executable.substr(0, executable.find(' ')); }

}  // namespace

// --- the run-state changes of the go commands ------------------------------------

void Control::stop_inferior() {
  // Only the first phase: the loop ends the process at its next wait. A
  // second call from here would end it inside the loop's own pump.
  if (inferior_ != nullptr && inferior_->state() == NTInferior::kRunning) inferior_->terminate();
}

void Control::mark_terminated() {
  // While the debugging information is read or "ready"/"loaded" waits there
  // is nothing to wind down.
  if (state_ == kStateStarted) exit_process(0);
  if (state_ != kStateCompleted) stop_inferior();
  state_ = kStateTerminated;
}

void Control::stop_program() {
  if (state_ == kStateStarted) exit_process(0);
  state_ = state_ == kStateCompleted ? kStateTerminated : kStateStopRequested;
  stop_inferior();
}

void Control::request_stop() {
  const char* program = has_executable_ ? executable_.c_str() : "";
  if (state_ == kStateStarted) {
    information("%s is not executing", program);
    xdata_.set_status(kReplyError);
  } else if (state_ == kStateCompleted) {
    information("%s has already completed", program);
    xdata_.set_status(kReplyError);
  } else {
    state_ = kStateStopRequested;
    stop_inferior();
  }
}

// --- the cycle ------------------------------------------------------------------------

void Control::parse_attach_id() {
  size_t semicolon = has_executable_ ? executable_.find(';') : std::string::npos;
  if (semicolon == std::string::npos) {
    FAULT(kFaultNoAttachId);
    return;
  }
  executable_[semicolon] = ' ';
  std::string digits;
  for (size_t i = semicolon + 1; i < executable_.size() && digits.size() < kAttachDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(executable_[i]))) break;
    digits += executable_[i];
    executable_[i] = ' ';
  }
  // Read as decimal, as far as the digits are decimal ones; a number beyond
  // the field's range stops at its end in both builds.
  long long id = std::strtoll(digits.c_str(), nullptr, 10);
  if (id > INT32_MAX) id = INT32_MAX;
  attach_id_ = static_cast<int32_t>(id);
}

void Control::send_ready() {
  if (!option(kOptLoadCore)) information("ready");
  xdata_.set_status(kReplyLoaded);
  xdata_.send_and_wait("");
}

void Control::run() {
  if (terminated()) return;
  state_ = kStateStarted;
  if (option(kOptLoadAttach)) parse_attach_id();
  const std::string files = has_executable_ ? executable_ : std::string();
  if (!exeinfos->read_all(files.c_str())) {
    // The reader's error reply, then the end: there is no program to run.
    xdata_.send_and_wait("error");
    exit_process(1);
  }
  send_ready();
  runs_ = kMaxRuns;
  for (run_index_ = 0; run_index_ < runs_; ++run_index_) {
    if (terminated()) return;
    run_once();
  }
}

// Every notification waits for a go command, and the command handled in the
// wait may have asked for the end of the run (stop requested) or of the
// cycle (terminated): the state is read after each one.
void Control::run_once() {
  xdata_.set_and_send("starting", "", kReplyStarting, 1);
  if (terminated()) return;
  state_ = kStateLoading;
  information("%s", run_index_ == 0 ? "loading" : "re-loading");
  if (terminated()) return;

  ProgramModel& model = ensure_program_model();
  breakpoints_ = std::make_unique<BreakpointSet>(sizes_.breakpoint_buckets);
  model.set_breakpoint_set(breakpoints_.get());
  if (state_ != kStateLoading) {
    // Stopped before the process was started: the run is over.
  } else if (load_program()) {
    state_ = kStateLoaded;
    information("running");
    bool started = false;
    if (state_ == kStateLoaded) {
      run_objects_ = std::make_unique<RunObjects>(model.classes().global_class(),
                                                  (*words_.observer & 1u) != 0, events_.get());
      reactions().start_run(*inferior_);
      started = true;
    }
    if (state_ == kStateLoaded) state_ = kStateRunning;
    // A process stopped before it ran is ended by the loop at once.
    if (state_ != kStateRunning) stop_inferior();
    run_program();
    if (started) reactions().end_run();
  } else {
    information("Failed to load");
  }
  breakpoints_.reset();

  if (terminated()) return;
  state_ = kStateCompleted;
  xdata_.set_and_send("completed", "", kReplyCompleted, 1);
  if (terminated() || run_index_ >= runs_ - 1) return;
  information("continuing");
  if (terminated()) return;
  reset_for_next_run();
}

bool Control::load_program() {
  set_breakpoint_callback([this](NTFrame& frame) { reactions().breakpoint_hit(frame); });
  set_exception_callback([this](NTFrame& frame, int) { reactions().exception(frame); });
  if (port_ == nullptr) return false;
  const std::string program = program_of(executable_);
  std::unique_ptr<NTInferior> started =
      NTInferior::start(*port_, program.c_str(), parameters_ ? parameters_->c_str() : "");
  if (started == nullptr) return false;
  inferior_ = std::move(started);
  // The model moves to where the images were loaded, and the entry
  // breakpoints of the followed functions are planted in the run's set.
  exeinfos->relocate_all(inferior_->images());
  return true;
}

void Control::run_program() {
  events_->begin_batch(nullptr);
  inferior_->run();
}

void Control::reset_for_next_run() {
  run_objects_.reset();
  events_ = std::make_unique<EventManager>(xdata_, options_.get(), &excluded_warnings_);
  renew_dataviews();
  events_->set_self_test(filter_host_->existing_self_test());
  ProgramModel& model = ensure_program_model();
  model.classes().reset_object_counts();
  model.functions().clear_entry_flags();
  monitor_->clear_per_run_options();
}

// --- reactions that follow nothing ----------------------------------------------------

void StepOverReactions::breakpoint_hit(NTFrame& frame) {
  BreakpointSet* set = current_breakpoint_set();
  Breakpoint* bp = set != nullptr ? set->find(frame.eip()) : nullptr;
  if (inferior_ != nullptr && bp != nullptr) inferior_->step_over_breakpoint(bp->saved_byte);
}

// --- the executable list's host ----------------------------------------------------

void CoreExeinfoHost::information(const char* text) { control_.information("%s", text); }

void CoreExeinfoHost::set_error(const char* text) { control_.error("%s", text); }

// The controller made the model that the readers fill when it was made.
void CoreExeinfoHost::create_module_table() { ensure_program_model(); }

Module* CoreExeinfoHost::last_module() { return ensure_program_model().module_list().last(); }

Module* CoreExeinfoHost::module_after(Module* module) {
  return ensure_program_model().module_list().after(module);
}

void CoreExeinfoHost::relocate_module(Module* module, std::int32_t delta, exeinfo& executable) {
  module->relocate(delta, executable);
}

void CoreExeinfoHost::load_modules() { ensure_program_model().module_list().load_all(); }

void CoreExeinfoHost::plant_entry_breakpoints() { ensure_program_model().module_list().plant_entry_breakpoints(); }
