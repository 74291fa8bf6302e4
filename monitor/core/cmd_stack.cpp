// Where the program stands: the followed calls on the stack, the real
// frames of a thread, the source line a call is at, and source view.
#include <algorithm>
#include <cstring>
#include <string>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/followed.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/classes.h"
#include "monitor/model/modules.h"
#include "monitor/model/srcfile.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultNoLines{2410, "lines == 0"};

constexpr const char* kInvalidId = "Invalid id";

// The stack texts the user interface lists: at most this many calls.
constexpr std::size_t kListedCalls = 100;

// A registry id as "%lx" takes it.
unsigned long id_of(std::uint32_t id) { return static_cast<unsigned long>(id); }

void reply_line(CommandContext& c, SourceFile& file, const LineEntry& line) {
  c.reply.record("%lx;%s;%d;0", id_of(file.id()), file.full_path().c_str(), static_cast<int>(line.line));
}

void handle_list_stack(CommandContext& c, const char*) {
  if (FollowedRun* run = c.control.followed()) run->calls().stack().write_text(kListedCalls, c.reply);
}

void handle_list_full_stack(CommandContext& c, const char* text) {
  FollowedRun* run = c.control.followed();
  if (run == nullptr || !c.control.stopped_at_break()) {
    c.control.error("%s", "Not available when application waiting");
    return;
  }
  // Only threads the monitor knows are the process's: an id it never
  // handed out makes no thread record.
  const char* end = text;
  const std::uint32_t id = parse_hex32(text, &end);
  Thread* thread = end != text ? run->calls().threads().find(id) : nullptr;
  if (thread == nullptr) {
    c.control.error("%s", kInvalidId);
    return;
  }
  run->write_full_stack(*thread, c.reply);
}

// The line of address in file, within f's code; the strict search first.
LineEntry* line_in(SourceFile& file, const Function& f, std::uint32_t address) {
  const std::uint64_t last = static_cast<std::uint64_t>(f.offset) + f.length - (f.length != 0 ? 1 : 0);
  const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(last, UINT32_MAX));
  LineEntry* entry = nullptr;
  for (int mode : {kLineModeStrict, kLineModeBetween})
    if (file.lines.find_line(f.segment, address, f.offset, end, mode, entry)) return entry;
  return nullptr;
}

void handle_find_active_method(CommandContext& c, const char* text) {
  FollowedRun* run = c.control.followed();
  mdesc* m = run != nullptr ? run->calls().message_of(text) : nullptr;
  if (m == nullptr) {
    c.control.error("%s", kInvalidId);
    return;
  }
  Function* f = m->function;
  if (f == nullptr) {
    c.control.error("Failed to find function %s", m->function_name());
    return;
  }
  if (f->module == nullptr) {
    c.control.error("Failed to find file for function %s", f->um_name());
    return;
  }
  const std::uint32_t address = m->code_position();
  if (SourceFile* file = find_source_file_by_address(f->module->source_files, f->segment, address)) {
    if (file->lines.count() == 0) FAULT(kFaultNoLines);
    if (LineEntry* line = line_in(*file, *f, address)) {
      if (file->locate())
        reply_line(c, *file, *line);
      else
        c.control.error("Failed to find file %s (check source path)", file->name.c_str());
      return;
    }
  } else {
    SourceFile* start_file = nullptr;
    LineEntry* start_line = nullptr;
    if (f->source_location(start_file, start_line)) {
      reply_line(c, *start_file, *start_line);
      return;
    }
  }
  c.control.error("Failed to find function %s", f->um_name());
}

// "on" shows the source where the program stands, with the object whose
// method runs there; any other text ends source view.
void handle_source(CommandContext& c, const char* text) {
  FollowedRun* run = c.control.followed();
  if (std::strcmp(text, "on") != 0) {
    if (run != nullptr) run->source_view_off();
    c.xdata.set_status(kReplySourceOff);
    return;
  }
  if (c.control.state() != kStateRunning) {
    c.control.error("%s", "Source view not available until main called");
    return;
  }
  if (run == nullptr || !c.control.stopped_at_break()) {
    c.control.error("%s", "Source view not available when the application is waiting");
    return;
  }
  SourceFile* file = nullptr;
  LineEntry* line = nullptr;
  std::string reason;
  if (!run->find_current_position(file, line, reason)) {
    c.control.error("%s", reason.c_str());
    return;
  }
  const mdesc* top = run->calls().stack().top();
  const Observer* target = top != nullptr ? top->target : nullptr;
  const ObjectName* object = target != nullptr ? &target->naming() : nullptr;
  const char* class_name = object != nullptr && object->cls != nullptr ? object->cls->name.c_str() : "";
  c.reply.record("%lx;%s;%d;%s;%d;0", id_of(file->id()), file->full_path().c_str(), static_cast<int>(line->line),
                 class_name, object != nullptr ? object->instance : 0);
}

constexpr CommandHandlerRow kRows[] = {
    {kCmdListStack, handle_list_stack},
    {kCmdListFullStack, handle_list_full_stack},
    {kCmdFindActiveMethod, handle_find_active_method},
    {kCmdSource, handle_source},
};

}  // namespace

std::span<const CommandHandlerRow> stack_commands() { return kRows; }
