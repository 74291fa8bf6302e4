// Filter files: "load_filter" parses one into the pending filter set,
// "unload_filter" lets the current one go.
#include <string>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/filter/sets.h"
#include "monitor/core/vocab.h"

namespace {

void handle_load_filter(CommandContext& c, const char* text) {
  // A refused file has answered with its error.
  if (!c.control.filters().load_filter(text)) return;
  c.reply.text(text);
}

void handle_unload_filter(CommandContext& c, const char*) {
  const std::optional<std::string> path = c.control.filters().unload_filter();
  if (!path) {
    c.control.error("%s", "No filter installed");
    return;
  }
  c.reply.text(path->c_str());
}

constexpr CommandHandlerRow kRows[] = {
    {kCmdLoadFilter, handle_load_filter},
    {kCmdUnloadFilter, handle_unload_filter},
};

}  // namespace

std::span<const CommandHandlerRow> filters_commands() { return kRows; }
