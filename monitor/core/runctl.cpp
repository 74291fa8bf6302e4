// The load and run cycle, and the run-state changes of the go commands.
#include "monitor/core/control.h"
#include "monitor/core/vocab.h"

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
