// What the monitor follows: exclusions by name, id, pattern or name-list
// file, the filter database, and the items that the user interface's views
// hide.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/transfer.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/fdb.h"
#include "monitor/model/hidden.h"
#include "monitor/model/model.h"
#include "util/text.h"

namespace {

constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultMatched{2307, "matched == %d"};

// Before a program is loaded the exclusions go into the model made for it.
ProgramModel& model_of(CommandContext& c) { return c.model != nullptr ? *c.model : ensure_program_model(); }

// --- list texts --------------------------------------------------------------------

// --- exclusions ----------------------------------------------------------------------

// The list text of a command: a "$" pattern joins the table's patterns or
// leaves them; names, ids or (where a file may be named) an "@" file of names
// are handed to change. False when the "@" file does not open.
template <class Table, class Change>
bool change_listed(Table& table, const char* text, bool allow_file, bool exclude, Change change) {
  ListText list;
  if (!read_list_text(text, allow_file, &list)) return false;
  if (list.form == ListForm::pattern) {
    if (exclude)
      table.add_re(list.pattern.c_str());
    else
      table.remove_re(list.pattern.c_str());
    return true;
  }
  if (!exclude) table.remove_res_covering(list.names);
  change(list.names);
  return true;
}

void change_classes(CommandContext& c, const char* text, bool exclude) {
  ClassTable& classes = model_of(c).classes();
  if (!change_listed(classes, text, true, exclude,
                     [&](const std::vector<std::string>& names) { classes.set_excluded(names, exclude); })) {
    c.control.error("%s", "transmission_error");
    return;
  }
  classes.update_wholly_excluded();
  c.control.apply_exclusions();
}

void change_functions(CommandContext& c, const char* text, bool exclude) {
  FunctionTable& functions = model_of(c).functions();
  change_listed(functions, text, false, exclude,
                [&](const std::vector<std::string>& ids) { functions.set_excluded(ids, exclude); });
  c.control.apply_exclusions();
}

void change_modules(CommandContext& c, const char* text, bool exclude) {
  ProgramModel& model = model_of(c);
  change_listed(model.modules(), text, false, exclude,
                [&](const std::vector<std::string>& ids) { model.module_list().set_excluded(ids, exclude); });
  c.control.apply_exclusions();
}

// Every function but the constructors and destructors. The replies of these
// two have no name, so the exchange answers them "Internal Error".
void change_ord_functions(CommandContext& c, bool exclude) {
  model_of(c).functions().set_all_excluded(exclude);
  c.control.apply_exclusions();
}

void handle_exclude_classes(CommandContext& c, const char* text) { change_classes(c, text, true); }
void handle_include_classes(CommandContext& c, const char* text) { change_classes(c, text, false); }
void handle_exclude_functions(CommandContext& c, const char* text) { change_functions(c, text, true); }
void handle_include_functions(CommandContext& c, const char* text) { change_functions(c, text, false); }
void handle_exclude_modules(CommandContext& c, const char* text) { change_modules(c, text, true); }
void handle_include_modules(CommandContext& c, const char* text) { change_modules(c, text, false); }
void handle_exclude_ord_functions(CommandContext& c, const char*) { change_ord_functions(c, true); }
void handle_include_ord_functions(CommandContext& c, const char*) { change_ord_functions(c, false); }

// --- the filter database ---------------------------------------------------------------

void start_afresh(CommandContext& c) {
  c.control.clear_filters();
  c.control.apply_exclusions();
}

void handle_fdb_clear(CommandContext& c, const char*) { start_afresh(c); }

void handle_fdb_save(CommandContext& c, const char*) {
  if (c.control.fdb_name() != nullptr) c.control.save_fdb();
}

void handle_fdb_save_as(CommandContext& c, const char* text) {
  c.control.set_fdb_name(text);
  c.control.save_fdb();
}

void handle_fdb_open(CommandContext& c, const char* text) {
  if (!c.control.open_fdb(text)) return;
  if (c.control.state() == kStateRunning) model_of(c).source_stops().place_all();
  c.control.apply_exclusions();
}

void handle_fdb_close(CommandContext& c, const char*) {
  c.control.clear_fdb_name();
  start_afresh(c);
}

void handle_fdb_new(CommandContext& c, const char* text) {
  c.control.set_fdb_name(text);
  start_afresh(c);
}

void handle_fdb_name(CommandContext& c, const char*) {
  const std::string* name = c.control.fdb_name();
  c.reply.text(name != nullptr ? name->c_str() : "0");
}

// The reply id alone; the exchange has no delivery for it.
void handle_fdb_set(CommandContext&, const char*) {}

// --- hidden items ------------------------------------------------------------------------

// The item a hide or reveal text names: its fields each followed by ';'.
// Null, with the count in the fault log, when the kind's fields are not all
// there.
std::unique_ptr<HiddenItem> hidden_class_of(const char* text) {
  std::string copy(text);
  Tokenizer fields(copy.data());
  char* view = nullptr;
  char* class_name = nullptr;
  const int matched = split_fields(fields, ";", {&view, &class_name});
  if (matched != 2) {
    FAULT(kFaultMatched, matched);
    return nullptr;
  }
  return std::make_unique<HiddenClass>(view, class_name);
}

std::unique_ptr<HiddenItem> hidden_object_of(const char* text) {
  std::string copy(text);
  Tokenizer fields(copy.data());
  char* view = nullptr;
  char* class_name = nullptr;
  char* object_name = nullptr;
  int instance = 0;
  int branch = 0;
  const int matched = split_fields(fields, ";", {&view, &class_name, &object_name, &instance, &branch});
  if (matched != 5) {
    FAULT(kFaultMatched, matched);
    return nullptr;
  }
  return std::make_unique<HiddenObject>(view, class_name, object_name, instance, branch);
}

struct HiddenKind {
  std::unique_ptr<HiddenItem> (*parse)(const char* text);
  HiddenTable& (Control::*table)();
  const char* not_hidden;
  const char* not_revealed;
};

constexpr HiddenKind kHiddenClasses{hidden_class_of, &Control::hidden_classes, "Internal error - class not hidden",
                                    "Internal error - class not revealed"};
constexpr HiddenKind kHiddenObjects{hidden_object_of, &Control::hidden_objects,
                                    "Internal error - object not hidden", "Internal error - object not revealed"};

// An item already hidden stays as it is; a name that the filter database
// could not hold back is refused.
void hide(CommandContext& c, const char* text, const HiddenKind& kind) {
  std::unique_ptr<HiddenItem> item = kind.parse(text);
  if (!item) {
    c.control.error("%s", kind.not_hidden);
    return;
  }
  const int status = (c.control.*kind.table)().add(item.get());
  if (status == kHiddenAdded)
    item.release();
  else if (status == kHiddenRefused)
    c.control.error("%s", kind.not_hidden);
}

// Revealing an item that is not hidden changes nothing.
void reveal(CommandContext& c, const char* text, const HiddenKind& kind) {
  std::unique_ptr<HiddenItem> probe = kind.parse(text);
  if (!probe) {
    c.control.error("%s", kind.not_revealed);
    return;
  }
  (c.control.*kind.table)().remove(*probe);
}

void handle_hide_classes(CommandContext& c, const char* text) { hide(c, text, kHiddenClasses); }
void handle_hide_objects(CommandContext& c, const char* text) { hide(c, text, kHiddenObjects); }
void handle_reveal_classes(CommandContext& c, const char* text) { reveal(c, text, kHiddenClasses); }
void handle_reveal_objects(CommandContext& c, const char* text) { reveal(c, text, kHiddenObjects); }

void handle_hidden_classes(CommandContext& c, const char* view) {
  c.control.hidden_classes().list_for_view(view, c.reply);
}

void handle_hidden_objects(CommandContext& c, const char* view) {
  c.control.hidden_objects().list_for_view(view, c.reply);
}

constexpr CommandHandlerRow kRows[] = {
    {kCmdExcludeClasses, handle_exclude_classes},
    {kCmdIncludeClasses, handle_include_classes},
    {kCmdExcludeFunctions, handle_exclude_functions},
    {kCmdIncludeFunctions, handle_include_functions},
    {kCmdExcludeModules, handle_exclude_modules},
    {kCmdIncludeModules, handle_include_modules},
    {kCmdExcludeOrdFunctions, handle_exclude_ord_functions},
    {kCmdIncludeOrdFunctions, handle_include_ord_functions},
    {kCmdFdbClear, handle_fdb_clear},
    {kCmdFdbSave, handle_fdb_save},
    {kCmdFdbSaveAs, handle_fdb_save_as},
    {kCmdFdbOpen, handle_fdb_open},
    {kCmdFdbClose, handle_fdb_close},
    {kCmdFdbNew, handle_fdb_new},
    {kCmdFdbName, handle_fdb_name},
    {kCmdFdbSet, handle_fdb_set},
    {kCmdHideClasses, handle_hide_classes},
    {kCmdHideObjects, handle_hide_objects},
    {kCmdRevealClasses, handle_reveal_classes},
    {kCmdRevealObjects, handle_reveal_objects},
    {kCmdHiddenClasses, handle_hidden_classes},
    {kCmdHiddenObjects, handle_hidden_objects},
};

}  // namespace

std::span<const CommandHandlerRow> fdb_commands() { return kRows; }
