// Lists and look-ups over the program model.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/model.h"
#include "monitor/model/namecon.h"
#include "util/format.h"

namespace {

// Answers list and look-up commands about the loaded program. A handler gets the command's text,
// turns it into a model object by id, by name or by file and line, and then either writes to
// c.reply or reports an error through c.control. Handlers that need the whole model reach it
// through program(), which stands in an empty model when none is loaded, while ids are resolved by
// free functions that take only the text. The table at the end ties command names to handlers, and
// lists_commands() hands that table out.
constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultTransferOpen{2154, "failed to open %s"};
// This text serves twice in handle_function_start_sourceline: as the fault that is raised and,
// through its format member, as the error reply.
constexpr FaultRecord kFaultNoModule{2391, "unable to find module for function %s"};
constexpr FaultRecord kFaultNoClass{2466, "Unable to find %s"};
constexpr FaultRecord kFaultTranslate{2479, "Unable to translate %s"};

// Used both when the transfer file cannot be opened and when its content could not be written out
// completely.
constexpr const char* kNoTransferFile = "Failed to allocate transfer space";
constexpr const char* kInvalidId = "Invalid id";
constexpr const char* kBadModuleId = "Internal fault - bad id";
constexpr const char* kUnknownClass = "Unable to find class %s";
constexpr const char* kClassNotInSource = "Failed to find class %s (check source path)";
constexpr const char* kGlobalScope = "The %s object does not really exist - just global functions and data";
constexpr const char* kNotCompiled = "Module for class %s not compiled with debugging";
constexpr const char* kFunctionNotInSource = "Failed to find function %s (check source path)";
constexpr const char* kNoStartLine = "unable to find startline for function %s";
constexpr const char* kNoLine = "Unable to find line %d in file %s";
constexpr const char* kNoFunction = "Unable to find function";

// Widens the id so that it matches the %lx in the reply formats, whatever type std::uint32_t is on
// the platform.
unsigned long id_of(std::uint32_t id) { return static_cast<unsigned long>(id); }

// The failure reply; the texts are formatted here so that no text from the
// user interface ever reaches printf as a format.
void fail(CommandContext& c, const char* format, ...) UTIL_PRINTF(2, 3);
void fail(CommandContext& c, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vstring_printf(format, args);
  va_end(args);
  // The finished text goes in as an argument, so a '%' inside a class or file name is printed as
  // it stands and not read a second time as a conversion.
  c.control.error("%s", text.c_str());
}

// Before a program is loaded the lists and look-ups answer as they do for a
// program that has nothing in it.
ProgramModel& program(CommandContext& c) {
  // Built on the first call without a model and then shared by later ones. Holding it by a pointer
  // that is not deleted means no destructor runs for it at exit.
  static ProgramModel* const nothing_loaded = new ProgramModel;
  return c.model != nullptr ? *c.model : *nothing_loaded;
}

// The comparison is exact, including case. The global class is dereferenced without a check, so
// even an empty model has to provide one.
bool is_global_scope(ProgramModel& m, const std::string& class_name) {
  return class_name == m.classes().global_class()->name;
}

// "1" asks for the excluded items that no pattern covers, any other text for
// those that a pattern covers.
int excluded_mode(const char* text) { return text[0] == '1' ? 2 : 3; }

// --- the list family ------------------------------------------------------------------

void handle_list_classes(CommandContext& c, const char*) { program(c).classes().list_classes(c.reply, 1); }

// Only the first character of the text counts: "1" and "12" both select mode 2, while "0" and an
// empty text select mode 3. The module and function variants below follow the same rule.
void handle_list_excluded_classes(CommandContext& c, const char* text) {
  program(c).classes().list_classes(c.reply, excluded_mode(text));
}

void handle_list_classes_matching_re(CommandContext& c, const char* text) {
  program(c).classes().list_matching_re(c.reply, text);
}

void handle_list_class_hierarchy(CommandContext& c, const char*) { program(c).classes().list_hierarchy(c.reply); }

void handle_list_class_lhierarchy(CommandContext& c, const char* text) {
  program(c).classes().list_lhierarchy(c.reply, text);
}

// The writer computes the containment depths it lists.
void handle_list_class_contain(CommandContext& c, const char*) { program(c).classes().list_containment(c.reply); }

void handle_list_class_res(CommandContext& c, const char*) { program(c).classes().patterns().list(c.reply); }

// The plain listing goes through module_list(), while the excluded, matching and pattern listings
// below go through modules().
void handle_list_modules(CommandContext& c, const char*) { program(c).module_list().list_modules(c.reply, true); }

void handle_list_excluded_modules(CommandContext& c, const char* text) {
  program(c).modules().list_modules(c.reply, excluded_mode(text));
}

void handle_list_modules_matching_re(CommandContext& c, const char* text) {
  program(c).modules().list_matching_re(c.reply, text);
}

void handle_list_module_res(CommandContext& c, const char*) { program(c).modules().patterns().list(c.reply); }

void handle_list_files(CommandContext& c, const char*) {
  program(c).module_list().list_files(c.reply);
  // The closing "0" is added here and not left to list_files(), so a new caller of list_files()
  // has to add it too.
  c.reply.tail("0");
}

void handle_list_module_files(CommandContext& c, const char* text) {
  // The id is resolved without the model from program(), so a null result is the one sign that the
  // module is unknown and has to be tested before use.
  Module* module = module_of_id(text);
  if (module == nullptr) {
    fail(c, "%s", kBadModuleId);
    return;
  }
  module->list_files(c.reply);
  c.reply.tail("0");
}

void handle_list_excluded_functions(CommandContext& c, const char* text) {
  program(c).functions().list_excluded(c.reply, excluded_mode(text));
}

void handle_list_functions_matching_re(CommandContext& c, const char* text) {
  program(c).functions().list_matching_re(c.reply, text);
}

void handle_list_function_res(CommandContext& c, const char*) { program(c).functions().patterns().list(c.reply); }

void handle_list_function_bps(CommandContext& c, const char*) { program(c).functions().list_stops(c.reply); }

void handle_list_sl_bps(CommandContext& c, const char*) { program(c).source_stops().list(c.reply); }

void handle_functions_count(CommandContext& c, const char* text) {
  c.reply.record("%ld", program(c).functions().count_matching(text));
}

void handle_are_filters_on(CommandContext& c, const char*) {
  ProgramModel& m = program(c);
  // Five conditions count as a filter: patterns on modules, classes or functions, stops on source
  // lines, and stops on functions. A single stop is therefore enough for the answer 1, even when
  // no pattern is active.
  const bool on = m.modules().filters_active() || m.classes().filters_active() ||
                  m.functions().filters_active() || !m.source_stops().empty() || m.functions().has_stops();
  c.reply.record("%d", on ? 1 : 0);
}

// The list of every function whose name matches the pattern goes into the
// transfer file; the reply names the file.
void handle_list_functions(CommandContext& c, const char* pattern) {
  // This points into the string that transfer_path() hands back and is used again in the reply, so
  // that string must stay alive and unchanged until the handler ends.
  const char* path = c.control.transfer_path().c_str();
  // Mode "w" empties the file first, so it holds this answer alone and nothing from an earlier,
  // longer list.
  std::FILE* stream = std::fopen(path, "w");
  if (stream == nullptr) {
    c.control.error("%s", kNoTransferFile);
    FAULT(kFaultTransferOpen, path);
    return;
  }
  // A writer installed in the control takes precedence over the model. With neither a writer nor a
  // model the file stays empty, and the reply still names it as an empty list.
  if (Control::FunctionListWriter writer = c.control.function_list_writer())
    writer(stream, pattern);
  else if (c.model != nullptr)
    c.model->functions().write_list(stream, pattern);
  // Closed before the reply goes out, so the file is complete when the user
  // interface reads it; a list that did not reach the disk whole is not
  // reported as sent.
  const bool written = std::fflush(stream) == 0 && !std::ferror(stream);
  // fclose stands first in the condition so that it runs even when the flush has already failed.
  // With the operands swapped, a failed write would skip the close and leak the stream.
  if (std::fclose(stream) != 0 || !written) {
    c.control.error("%s", kNoTransferFile);
    return;
  }
  // The '@' comes directly before the path, so a transfer file named list.tmp is answered as
  // "@list.tmp".
  c.reply.record("@%s", path);
}

// --- module and class members -----------------------------------------------------------

void handle_list_module_functions(CommandContext& c, const char* text) {
  Module* module = module_of_id(text);
  if (module == nullptr) {
    fail(c, "%s", kBadModuleId);
    return;
  }
  module->functions.list(c.reply, max_data_size(), false);
}

// "class name;flag;": the flag is the character after the first ';' less
// '0'. Only '0' leaves the bases out; a text without the flag reads as its
// terminator does, which is not '0'.
struct MemberQuery {
  std::string class_name;
  bool with_bases;
};

// Splits the text at the first ';'. "Shape;0;" gives the name "Shape" without bases, while
// "Shape;1;", "Shape;" and plain "Shape" give the same name with bases.
MemberQuery member_query(const char* text) {
  const char* semicolon = std::strchr(text, ';');
  if (semicolon == nullptr) return MemberQuery{text, true};
  // Reading one character past the ';' stays inside the text, because at worst that character is
  // the terminator.
  return MemberQuery{std::string(text, semicolon), semicolon[1] != '0'};
}

void handle_list_member_functions(CommandContext& c, const char* text) {
  ProgramModel& m = program(c);
  const MemberQuery query = member_query(text);
  // Global scope is tested before the class look-up because its functions come from the module
  // list and not from a class descriptor. The bases flag plays no part in this branch.
  if (is_global_scope(m, query.class_name)) {
    // The load has to come before the listing, so that whatever it brings in can appear in this
    // reply and not just in the next one.
    m.module_list().load_on_demand();
    m.module_list().list_functions(c.reply);
    return;
  }
  ClassDescriptor* cls = m.classes().find(query.class_name.c_str());
  if (cls == nullptr) {
    fail(c, kUnknownClass, query.class_name.c_str());
    return;
  }
  cls->list_member_functions(c.reply, query.with_bases);
}

void handle_list_data_members(CommandContext& c, const char* text) {
  ProgramModel& m = program(c);
  const MemberQuery query = member_query(text);
  if (is_global_scope(m, query.class_name)) {
    m.module_list().load_on_demand();
    m.module_list().list_global_declarations(c.reply);
    return;
  }
  ClassDescriptor* cls = m.classes().find(query.class_name.c_str());
  if (cls == nullptr) {
    fail(c, kUnknownClass, query.class_name.c_str());
    return;
  }
  // The descriptor is completed before its data members are read, as it is before the exclusion
  // questions further down. Keep this order when adding a handler that looks inside a class.
  cls->complete();
  cls->list_data_members(c.reply);
}

// --- functions and source lines ---------------------------------------------------------------

void handle_function_source(CommandContext& c, const char* text) {
  Function* f = function_of_id(text);
  if (f == nullptr) {
    fail(c, "%s", kInvalidId);
    return;
  }
  SourceFile* file = nullptr;
  LineEntry* entry = nullptr;
  // file and entry are filled in by the call and may be read only after it has returned true;
  // until then both are null.
  if (!f->source_location(file, entry)) {
    fail(c, kFunctionNotInSource, f->um_name());
    return;
  }
  c.reply.record("%lx;%s;%d;0", id_of(file->id()), file->full_path().c_str(), static_cast<int>(entry->line));
}

void handle_function_class(CommandContext& c, const char* text) {
  Function* f = function_of_id(text);
  if (f == nullptr) {
    fail(c, "%s", kInvalidId);
    return;
  }
  // A function without a class belongs to the global one, so a valid function id gets a class name
  // and not an error.
  const ClassDescriptor* cls = f->klass != nullptr ? f->klass : program(c).classes().global_class();
  c.reply.record("%s", cls->name.c_str());
}

void handle_function_start_sourceline(CommandContext& c, const char* text) {
  Function* f = function_of_id(text);
  if (f == nullptr) {
    fail(c, "%s", kInvalidId);
    return;
  }
  if (f->module == nullptr) {
    FAULT(kFaultNoModule, f->um_name());
    fail(c, kFaultNoModule.format, f->um_name());
    return;
  }
  // Before the first run gives the entry its address, the search starts
  // where the code does, as for the function's source location.
  const std::uint32_t from = f->entry != 0 ? f->entry : f->offset;
  // The last byte of the function, inclusive: offset 0x1000 with length 0x20 ends at 0x101f, and a
  // length of 0 ends at the offset itself. The sum is made in 64 bits because 0xfffffff0 plus 0x20
  // would wrap in 32; the call below then limits it to 0xffffffff.
  const std::uint64_t end = static_cast<std::uint64_t>(f->offset) + f->length - (f->length != 0 ? 1 : 0);
  SourceFile* file = nullptr;
  LineEntry* entry = nullptr;
  if (!find_source_line(f->module->source_files, f->segment, from, from,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX)), file, entry)) {
    fail(c, kNoStartLine, f->um_name());
    return;
  }
  c.reply.record("%lx;%d;0", id_of(file->id()), static_cast<int>(entry->line));
}

// "file id;line;": the line, in decimal, reads as 0 when the text lacks it.
struct FileLine {
  SourceFile* file;
  bool has_line;
  std::int32_t line;
};

FileLine file_line(const char* text) {
  const char* semicolon = std::strchr(text, ';');
  return FileLine{source_file_of_id(text), semicolon != nullptr, semicolon ? atoi32(semicolon + 1) : 0};
}

void handle_sourceline_function(CommandContext& c, const char* text) {
  const FileLine at = file_line(text);
  if (at.file == nullptr) {
    fail(c, "%s", kInvalidId);
    return;
  }
  std::uint16_t segment = 0;
  LineEntry* entry = nullptr;
  // The cast turns a negative line into a very large one, -1 into 4294967295, for the search. The
  // error reply prints the signed value as it was given.
  if (!at.file->lines.find_line_number(static_cast<std::uint32_t>(at.line), segment, entry)) {
    fail(c, kNoLine, at.line, at.file->name.c_str());
    return;
  }
  // The way from a line to its function leads through an address: the line table gives a segment
  // and an offset, and the module list finds the function whose code contains them.
  Function* f = program(c).module_list().function_containing(segment, static_cast<std::uint32_t>(entry->offset));
  if (f == nullptr) {
    fail(c, "%s", kNoFunction);
    return;
  }
  c.reply.record("%lx", id_of(f->id()));
}

void handle_source_line_code(CommandContext& c, const char* text) {
  const FileLine at = file_line(text);
  std::uint16_t segment = 0;
  LineEntry* entry = nullptr;
  // An unknown file, a missing line and a line without code all answer 0, so this question has no
  // error reply. The file is tested first because the search goes through it.
  const bool has_code = at.file != nullptr && at.has_line &&
                        at.file->lines.find_line_number(static_cast<std::uint32_t>(at.line), segment, entry);
  c.reply.record("%d", has_code ? 1 : 0);
}

void handle_file_full_name(CommandContext& c, const char* text) {
  SourceFile* file = source_file_of_id(text);
  if (file == nullptr) {
    fail(c, "%s", kInvalidId);
    return;
  }
  const std::string& path = file->full_path();
  // A file whose full path is empty is answered with its bare name, so an empty path does not
  // reach the user interface.
  c.reply.record("%s", path.empty() ? file->name.c_str() : path.c_str());
}

// --- where classes are defined ------------------------------------------------------------

// The file and line of the class's definition, found from the first source
// file of f's module.
void reply_class_in_source(CommandContext& c, Function* f, const char* class_name) {
  std::string file;
  int line = 0;
  if (!f->find_class_in_source(file, line)) {
    fail(c, kClassNotInSource, class_name);
    return;
  }
  // The first field is 0 where handle_function_source puts a file id, because the file is known
  // here only by its path.
  c.reply.record("0;%s;%d;0", file.c_str(), line);
}

void handle_find_class(CommandContext& c, const char* text) {
  Function* f = function_of_id(text);
  if (f == nullptr) {
    fail(c, "%s", kInvalidId);
    return;
  }
  const ClassDescriptor* global = program(c).classes().global_class();
  // A function without a class and one attached to the global class are treated alike, since
  // neither has a class definition to show.
  if (f->klass == nullptr || f->klass == global) {
    fail(c, kGlobalScope, global->name.c_str());
    return;
  }
  reply_class_in_source(c, f, f->klass->name.c_str());
}

void handle_find_class_defn(CommandContext& c, const char* text) {
  ProgramModel& m = program(c);
  if (is_global_scope(m, text)) {
    fail(c, kGlobalScope, text);
    return;
  }
  ClassDescriptor* cls = m.classes().find(text);
  // An unknown class and one without member functions get the same answer, because the definition
  // is searched for through a member function.
  if (cls == nullptr || cls->member_functions.empty()) {
    fail(c, kClassNotInSource, text);
    return;
  }
  // The first member function that has a module decides the answer. If the search from it fails,
  // that failure is the reply and later functions are not tried. The error after the loop is
  // reached only when none of them has a module.
  for (Function* f : cls->member_functions) {
    if (f->module != nullptr) {
      reply_class_in_source(c, f, text);
      return;
    }
  }
  fail(c, kNotCompiled, text);
}

// The class's source file: the first one of its member functions whose
// extension begins with 'c', else the first whose extension marks a header.
void handle_find_class_source(CommandContext& c, const char* text) {
  ProgramModel& m = program(c);
  if (is_global_scope(m, text)) {
    fail(c, kGlobalScope, text);
    return;
  }
  ClassDescriptor* cls = m.classes().find(text);
  if (cls == nullptr) {
    fail(c, kClassNotInSource, text);
    return;
  }
  SourceFile* answer = nullptr;
  SourceFile* header = nullptr;
  // With members in shape.h and then shape.cpp, the header is remembered first and the loop stops
  // at shape.cpp, which wins. Had the members been only in shape.h, that header would be the
  // answer.
  for (Function* f : cls->member_functions) {
    SourceFile* file = nullptr;
    LineEntry* entry = nullptr;
    // A member function without a source location says nothing about the file, so it is passed
    // over and does not end the search.
    if (!f->source_location(file, entry)) continue;
    const std::size_t dot = file->name.rfind('.');
    // A name ending in a dot is no special case: the character after the dot is then the
    // terminator, which marks no kind, as with a name that has no dot.
    const char kind = dot == std::string::npos ? '\0' : file->name.c_str()[dot + 1];
    if (kind == 'c' || kind == 'C') {
      answer = file;
      break;
    }
    // The test for '\0' is needed because strchr also finds the terminator of its string, so a
    // file without an extension would otherwise pass as a header. The null test on header keeps
    // the first one found.
    if (header == nullptr && kind != '\0' && std::strchr("hHiI", kind) != nullptr) header = file;
  }
  if (answer == nullptr) answer = header;
  if (answer == nullptr) {
    fail(c, kClassNotInSource, cls->name.c_str());
    return;
  }
  // Both trailing fields are 0 because the question asks for a file and not for a line in it.
  c.reply.record("%lx;%s;0;0", id_of(answer->id()), answer->full_path().c_str());
}

// --- exclusion questions -------------------------------------------------------------------

void handle_has_class_excluded_mfs(CommandContext& c, const char* text) {
  ProgramModel& m = program(c);
  if (is_global_scope(m, text)) {
    // Free functions have no descriptor to ask, so the function set answers for global scope.
    c.reply.record("%d", m.functions().global_has_excluded() ? 1 : 0);
    return;
  }
  ClassDescriptor* cls = m.classes().find(text);
  if (cls == nullptr) {
    fail(c, kUnknownClass, text);
    return;
  }
  cls->complete();
  c.reply.record("%d", cls->has_excluded_member_functions() ? 1 : 0);
}

void handle_is_class_excluded(CommandContext& c, const char* text) {
  ClassDescriptor* cls = program(c).classes().find(text);
  if (cls == nullptr) {
    // An unknown class counts as not excluded: the miss is raised as a fault, but the reply is a
    // plain 0. handle_has_class_excluded_mfs answers the same miss with an error.
    FAULT(kFaultNoClass, text);
    c.reply.record("0");
    return;
  }
  cls->complete();
  c.reply.record("%d", cls->excluded() ? 1 : 0);
}

void handle_is_function_excluded(CommandContext& c, const char* text) {
  Function* f = function_of_id(text);
  if (f == nullptr) FAULT(kFaultTranslate, text);
  // The conditional binds more loosely than &&, so an id that names no function gives 0 after its
  // fault, and the flags are read only for a valid function.
  c.reply.record("%d", f != nullptr && (f->flags & kFnExcluded) ? 1 : 0);
}

// The detail flag of the compiler that built the first module with a name
// convention.
void handle_program_details(CommandContext& c, const char*) {
  // Later modules are not consulted once one with a convention is found, so in a program of mixed
  // compilers the order of the module list decides. Without such a module the answer is 0.
  for (Module* module : program(c).module_list()) {
    if (module->convention != nullptr) {
      c.reply.record("%d", module->convention->detail_flag());
      return;
    }
  }
  c.reply.record("0");
}

// A handler can be reached through lists_commands() only if it has a row here, so a new one needs
// both its function and its row.
constexpr CommandHandlerRow kRows[] = {
    {kCmdListClasses, handle_list_classes},
    {kCmdListExcludedClasses, handle_list_excluded_classes},
    {kCmdListClassesMatchingRE, handle_list_classes_matching_re},
    {kCmdListClassHierarchy, handle_list_class_hierarchy},
    {kCmdListClassLhierarchy, handle_list_class_lhierarchy},
    {kCmdListClassContain, handle_list_class_contain},
    {kCmdListClassREs, handle_list_class_res},
    {kCmdListModules, handle_list_modules},
    {kCmdListExcludedModules, handle_list_excluded_modules},
    {kCmdListModulesMatchingRE, handle_list_modules_matching_re},
    {kCmdListModuleREs, handle_list_module_res},
    {kCmdListFiles, handle_list_files},
    {kCmdListModuleFiles, handle_list_module_files},
    {kCmdListExcludedFunctions, handle_list_excluded_functions},
    {kCmdListFunctionsMatchingRE, handle_list_functions_matching_re},
    {kCmdListFunctionREs, handle_list_function_res},
    {kCmdListFunctionBps, handle_list_function_bps},
    {kCmdListSlBps, handle_list_sl_bps},
    {kCmdFunctionsCount, handle_functions_count},
    {kCmdAreFiltersOn, handle_are_filters_on},
    {kCmdListFunctions, handle_list_functions},
    {kCmdListModuleFunctions, handle_list_module_functions},
    {kCmdListMemberFunctions, handle_list_member_functions},
    {kCmdListDataMembers, handle_list_data_members},
    {kCmdFunctionSource, handle_function_source},
    {kCmdFunctionClass, handle_function_class},
    {kCmdFunctionStartSourceline, handle_function_start_sourceline},
    {kCmdSourcelineFunction, handle_sourceline_function},
    {kCmdSourceLineCode, handle_source_line_code},
    {kCmdFileFullName, handle_file_full_name},
    {kCmdFindClass, handle_find_class},
    {kCmdFindClassDefn, handle_find_class_defn},
    {kCmdFindClassSource, handle_find_class_source},
    {kCmdHasClassExcludedMfs, handle_has_class_excluded_mfs},
    {kCmdIsClassExcluded, handle_is_class_excluded},
    {kCmdIsFunctionExcluded, handle_is_function_excluded},
    {kCmdProgramDetails, handle_program_details},
};

}  // namespace

// The span refers to the static table without copying it, so it stays valid for the whole run of
// the program.
std::span<const CommandHandlerRow> lists_commands() { return kRows; }
