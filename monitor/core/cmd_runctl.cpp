// Run control: the go commands, the only way out of a wait, the settings
// of the next run, and the user's stops.
#include <cstring>
#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/followed.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/monitor.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/model/fdb.h"
#include "monitor/model/model.h"
#include "util/format.h"
#include "util/futil.h"

namespace {

constexpr const char* kInvalidId = "Invalid id";
constexpr const char* kNoFunction = "Unable to find function - stop not set";

// Exclusion changes made at a break follow before the program goes on;
// while events are blocked they wait for unblock_events.
void reapply_if_pending(CommandContext& c) {
  if (c.control.reapply_pending() && !c.control.option(kOptEventsBlocked)) c.control.reapply_breakpoints();
}

void load_with(CommandContext& c, const char* text, uint32_t option) {
  c.control.set_executable(text);
  c.control.add_options(option);
  c.xdata.leave_wait();
}

void resume(CommandContext& c, uint32_t mode) {
  c.control.set_run_mode(mode);
  c.xdata.leave_wait();
  reapply_if_pending(c);
}

void handle_load(CommandContext& c, const char* text) { load_with(c, text, 0); }
void handle_load_core(CommandContext& c, const char* text) { load_with(c, text, kOptLoadCore); }
void handle_load_attach(CommandContext& c, const char* text) { load_with(c, text, kOptLoadAttach); }

void handle_run(CommandContext& c, const char*) { resume(c, kRunRun); }
void handle_step(CommandContext& c, const char*) { resume(c, kRunStep); }
void handle_continue(CommandContext& c, const char*) { resume(c, kRunRun); }

// run_into and run_outof act on the innermost followed call. Without a
// program, or when the followed stack holds no call, they are refused:
// nothing changes and the wait goes on. Reactions that follow no calls
// leave them plain go commands.
bool steers_calls(CommandContext& c) {
  const int32_t state = c.control.state();
  if (state != kStateLoaded && state != kStateRunning) return false;
  FollowedRun* run = c.control.followed();
  return run == nullptr || run->calls().stack().count() != 0;
}

// Not stored go commands: while the program runs free they act at once, and
// the status reads as "run" for whoever looks at it next.
void handle_run_into(CommandContext& c, const char*) {
  if (!steers_calls(c)) return;
  if (FollowedRun* run = c.control.followed()) {
    const mdesc* top = run->calls().stack().top();
    if (top->source_mode != nullptr && (*c.control.switched_words().monitor & kMonStepLeavesView))
      run->source_view_off();
    run->request_step_into();
  }
  resume(c, kRunInto);
  c.xdata.set_status(kCmdRun);
}

void handle_run_outof(CommandContext& c, const char*) {
  if (!steers_calls(c)) return;
  if (FollowedRun* run = c.control.followed()) {
    run->calls().stack().top()->stop_at_return = 1;
    run->source_view_off();
  }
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

// --- the settings of the next run ----------------------------------------------------

void handle_set_params(CommandContext& c, const char* text) { c.control.set_parameters(text); }

void handle_set_zspath(CommandContext&, const char* text) { set_search_path(text); }

void handle_block_events(CommandContext& c, const char*) { c.control.add_options(kOptEventsBlocked); }

void handle_unblock_events(CommandContext& c, const char*) {
  c.control.clear_options(kOptEventsBlocked);
  c.control.reapply_breakpoints();
}

// "executable;module;module;...": the executable counts by its name after
// the last backslash; a module name counts only when a ';' follows it.
void handle_ignore_modules(CommandContext& c, const char* text) {
  const char* semicolon = std::strchr(text, ';');
  std::string executable = semicolon != nullptr ? std::string(text, semicolon) : std::string(text);
  const std::size_t backslash = executable.rfind('\\');
  if (backslash != std::string::npos) executable.erase(0, backslash + 1);
  std::vector<std::string> modules;
  if (semicolon != nullptr) modules = fdb_fields(semicolon + 1);
  c.control.executables().set_exclusions(executable.c_str(), std::move(modules));
}

// A Windows program has no signals: these answer with their reply id alone.
void handle_signals(CommandContext&, const char*) {}

// The status stays the command's own, which names no reply: the exchange
// answers "Internal Error".
void handle_unanswered(CommandContext&, const char*) {}

// --- the user's stops -----------------------------------------------------------------

// "id;number;number": each field read up to the next ';'; a field that the
// text lacks reads as 0.
struct StopText {
  const char* id;
  std::int32_t first;
  std::int32_t second;
};

StopText stop_text(const char* text) {
  const char* one = std::strchr(text, ';');
  const char* two = one != nullptr ? std::strchr(one + 1, ';') : nullptr;
  return StopText{text, one != nullptr ? atoi32(one + 1) : 0, two != nullptr ? atoi32(two + 1) : 0};
}

void handle_set_sl_bp(CommandContext& c, const char* text) {
  const StopText stop = stop_text(text);
  SourceFile* file = source_file_of_id(stop.id);
  if (file == nullptr) {
    c.control.error("%s", kInvalidId);
    return;
  }
  const std::int32_t line = stop.first;
  std::uint16_t segment = 0;
  LineEntry* entry = nullptr;
  if (!file->lines.find_line_number(static_cast<std::uint32_t>(line), segment, entry)) {
    c.control.error("Unable to find line %d in file %s", line, file->name.c_str());
    return;
  }
  SourceStopList& stops = c.model->source_stops();
  const bool running = c.control.state() == kStateRunning;
  const std::uint32_t number = static_cast<std::uint32_t>(line);
  if (stop.second != 0) {
    if (running)
      stops.add_and_place(file->module, file, entry);
    else
      stops.add(file->module, file, entry);
  } else if (running) {
    stops.remove_and_unplace(file->name.c_str(), number);
  } else {
    stops.remove(file->name.c_str(), number);
  }
}

void handle_set_function_bp(CommandContext& c, const char* text) {
  const StopText stop = stop_text(text);
  Function* f = function_of_id(stop.id);
  if (f == nullptr) {
    c.control.error("%s", kNoFunction);
    return;
  }
  if (f->flags & kFnDeclaredOnly) {
    c.control.error("Full definition for function %s has not been generated by compiler - stop not set",
                    f->full_name());
    return;
  }
  // The function table holds one record per stored name, so a function
  // has no copies beside itself.
  f->set_stop(stop.first != 0, stop.second != 0);
}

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
    {kCmdSetParams, handle_set_params},
    {kCmdSetZspath, handle_set_zspath},
    {kCmdSetThreadf, handle_unanswered},
    {kCmdHmodePrefs, handle_unanswered},
    {kCmdBlockEvents, handle_block_events},
    {kCmdUnblockEvents, handle_unblock_events},
    {kCmdSetSlBp, handle_set_sl_bp},
    {kCmdSetFunctionBp, handle_set_function_bp},
    {kCmdSetSignals, handle_signals},
    {kCmdListSignals, handle_signals},
    {kCmdInitialiseSignals, handle_signals},
    {kCmdIgnoreModules, handle_ignore_modules},
};

}  // namespace

std::span<const CommandHandlerRow> runctl_commands() { return kRows; }
