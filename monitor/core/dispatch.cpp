#include "monitor/core/dispatch.h"

#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"

namespace {

// An arm returns whether the dispatcher sends the reply: go arms never do.
using Arm = bool (*)(Control& control, const char* text);

struct DispatchRow {
  int32_t id;
  Arm arm;
};

constexpr DispatchRow kArms[] = {
    {kCmdLoad, [](Control& c, const char* t) { c.go_load(t, 0); return false; }},
    {kCmdLoadCore, [](Control& c, const char* t) { c.go_load(t, kOptLoadCore); return false; }},
    {kCmdLoadAttach,
     [](Control& c, const char* t) { c.go_load(t, kOptLoadAttach); return false; }},
    {kCmdRun, [](Control& c, const char*) { c.go_resume(kRunRun); return false; }},
    {kCmdStep, [](Control& c, const char*) { c.go_resume(kRunStep); return false; }},
    {kCmdContinue, [](Control& c, const char*) { c.go_resume(kRunRun); return false; }},
    {kCmdRunInto, [](Control& c, const char*) { c.go_run_into(); return false; }},
    {kCmdRunOutof, [](Control& c, const char*) { c.go_run_outof(); return false; }},
    {kCmdUnload, [](Control& c, const char*) { c.go_unload(); return false; }},
    {kCmdDetach, [](Control& c, const char*) { c.go_detach(); return false; }},
    {kCmdTerminate, [](Control& c, const char*) { c.go_terminate(); return false; }},
    {kCmdConfigure, [](Control& c, const char* t) { c.handle_configure(t); return true; }},
    {kCmdListFunctions,
     [](Control& c, const char* t) { c.handle_list_functions(t); return true; }},
};

}  // namespace

bool dispatch(Control& control, Xdata& xdata) {
  const CommandRow* row = command_row(xdata.status());
  if (row == nullptr || row->kind == CommandKind::none) return false;
  // The arm works on its own copy: a wait inside it may bring other commands
  // into the exchange's buffer.
  const std::string text = xdata.command_text();
  for (const DispatchRow& entry : kArms) {
    if (entry.id == row->id) return entry.arm(control, text.c_str());
  }
  // Every other command belongs to a part of the monitor this build lacks.
  if (row->kind == CommandKind::query) {
    control.not_available(row->name);
    return true;
  }
  return false;
}
