// Run control: the go commands, the only way out of a wait, and the
// switches of the controller's options.
#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"

namespace {

void load_with(CommandContext& c, const char* text, uint32_t option) {
  c.control.set_executable(text);
  c.control.add_options(option);
  c.xdata.leave_wait();
}

void resume(CommandContext& c, uint32_t mode) {
  c.control.set_run_mode(mode);
  c.xdata.leave_wait();
}

void handle_load(CommandContext& c, const char* text) { load_with(c, text, 0); }
void handle_load_core(CommandContext& c, const char* text) { load_with(c, text, kOptLoadCore); }
void handle_load_attach(CommandContext& c, const char* text) { load_with(c, text, kOptLoadAttach); }

void handle_run(CommandContext& c, const char*) { resume(c, kRunRun); }
void handle_step(CommandContext& c, const char*) { resume(c, kRunStep); }
void handle_continue(CommandContext& c, const char*) { resume(c, kRunRun); }

// Not stored go commands: while the program runs free they act at once, and
// the status reads as "run" for whoever looks at it next.
void handle_run_into(CommandContext& c, const char*) {
  resume(c, kRunInto);
  c.xdata.set_status(kCmdRun);
}

void handle_run_outof(CommandContext& c, const char*) {
  resume(c, kRunOutof);
  c.xdata.set_status(kCmdRun);
}

void handle_unload(CommandContext& c, const char*) {
  if (c.xdata.wait_level() > 0) {
    c.control.mark_terminated();
    c.xdata.leave_wait();
  } else {
    c.control.stop_program();
    c.control.mark_terminated();
  }
  c.control.set_reapply_pending(0);
}

void handle_detach(CommandContext& c, const char*) {
  c.xdata.leave_wait();
  c.control.set_reapply_pending(0);
}

void handle_terminate(CommandContext& c, const char*) {
  if (c.xdata.wait_level() == 0) {
    c.control.stop_program();
  } else {
    c.control.request_stop();
    if (c.xdata.status() != kReplyError) c.xdata.leave_wait();
  }
  c.control.set_reapply_pending(0);
}

void handle_configure(CommandContext& c, const char* text) { c.control.configure(text); }

constexpr CommandHandlerRow kRows[] = {
    {kCmdLoad, handle_load},
    {kCmdLoadCore, handle_load_core},
    {kCmdLoadAttach, handle_load_attach},
    {kCmdRun, handle_run},
    {kCmdStep, handle_step},
    {kCmdContinue, handle_continue},
    {kCmdRunInto, handle_run_into},
    {kCmdRunOutof, handle_run_outof},
    {kCmdUnload, handle_unload},
    {kCmdDetach, handle_detach},
    {kCmdTerminate, handle_terminate},
    {kCmdConfigure, handle_configure},
};

}  // namespace

std::span<const CommandHandlerRow> runctl_commands() { return kRows; }
