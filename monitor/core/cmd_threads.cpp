// The threads of the debugged program: which of them the monitor follows.
// Only the main thread is followed, so the lists the user interface asks
// for are empty.
#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/followed.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/vocab.h"

namespace {

// Between runs there are no threads to switch.
void set_monitored(CommandContext& c, const char* text, bool monitored) {
  if (FollowedRun* run = c.control.followed()) run->calls().threads().set_excluded(text, monitored);
}

void handle_exclude_threads(CommandContext& c, const char* text) { set_monitored(c, text, false); }
void handle_include_threads(CommandContext& c, const char* text) { set_monitored(c, text, true); }

void handle_empty_list(CommandContext&, const char*) {}

constexpr CommandHandlerRow kRows[] = {
    {kCmdExcludeThreads, handle_exclude_threads},
    {kCmdIncludeThreads, handle_include_threads},
    {kCmdListThreads, handle_empty_list},
    {kCmdCurrentThread, handle_empty_list},
};

}  // namespace

std::span<const CommandHandlerRow> threads_commands() { return kRows; }
