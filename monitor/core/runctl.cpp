// The go commands (the only way out of a wait) and the load and run cycle.
#include "monitor/core/control.h"
#include "monitor/core/vocab.h"

void Control::go_load(const char* text, uint32_t option) {
  executable_ = text;
  has_executable_ = true;
  *options_ |= option;
  xdata_.leave_wait();
}

void Control::go_resume(uint32_t mode) {
  run_mode_ = mode;
  xdata_.leave_wait();
}

void Control::go_run_into() {
  run_mode_ = kRunInto;
  xdata_.leave_wait();
  xdata_.set_status(kCmdRun);
}

void Control::go_run_outof() {
  run_mode_ = kRunOutof;
  xdata_.leave_wait();
  xdata_.set_status(kCmdRun);
}

void Control::go_unload() {
  if (xdata_.wait_level() > 0) {
    mark_terminated();
    xdata_.leave_wait();
  } else {
    stop_program();
    mark_terminated();
  }
  reapply_pending_ = 0;
}

void Control::go_detach() {
  xdata_.leave_wait();
  reapply_pending_ = 0;
}

void Control::go_terminate() {
  if (xdata_.wait_level() == 0) {
    stop_program();
  } else {
    request_stop();
    if (xdata_.status() != kReplyError) xdata_.leave_wait();
  }
  reapply_pending_ = 0;
}

void Control::mark_terminated() {
  // While the debugging information is read or "ready"/"loaded" waits there
  // is nothing to wind down.
  if (state_ == kStateStarted) exit_process(0);
  state_ = kStateTerminated;
}

void Control::stop_program() {
  if (state_ == kStateStarted) exit_process(0);
  state_ = state_ == kStateCompleted ? kStateTerminated : kStateStopRequested;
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
  }
}

void Control::run() {
  if (state_ == kStateTerminated) return;
  state_ = kStateStarted;
  // This build reads no program yet. The user interface is told so at every
  // go command, and can still query, configure or unload.
  while (state_ != kStateTerminated) {
    xdata_.set_and_send("error", "The load and run cycle is not available", kReplyError, 1);
  }
}
