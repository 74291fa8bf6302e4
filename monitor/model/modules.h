// Modules (one object file each), the module list in creation order and the
// module table by object-file name.
//
// Creation (the module readers), after the model exists:
//   Module* m = program_model()->adopt(new Module);  // joins the module list, gets an id
//   m->name = "<object file>"; m->number = ...; m->compiler_kind = 1;
//   m->convention = codeview_convention(); m->flags |= kModCodeView;
//   m->executable = current_exeinfo();
//   program_model()->modules().insert(m);
//   ModuleSegment s; s.segment_number = ...; s.offset = ...; s.length = ...;
//   m->add_segment(s);
//   m->add_source_file(new SourceFile(m, name, recorded_path));
//   m->add_data_symbol(symbol);
// The module list owns its modules; a module owns its segments, source
// files and data symbols.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/autos.h"
#include "monitor/model/function.h"
#include "monitor/model/keys.h"
#include "monitor/model/namefilter.h"
#include "monitor/model/valuefmt.h"
#include "util/hashtab.h"

class ClassDescriptor;
struct LineEntry;
class NameConvention;
class ProgramModel;
class ReplyWriter;
class SourceFile;
class exeinfo;

enum ModuleFlag : std::uint32_t {
  kModExcluded = 0x2,
  kModPlaceholder = 0x8,
  kModCodeView = 0x40,  // made by the CodeView reader: lines and blocks move with it
};

struct ModuleSegment {
  std::uint16_t segment_number = 0;  // the section number the debugging information gives
  std::uint16_t segment = 0;         // from the segment map
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

class Module : public NameKey {  // NameKey::name is the object-file name
 public:
  Module();
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  std::uint32_t id() const { return id_; }

  void add_segment(const ModuleSegment& segment);
  // The segment record at index, or null.
  const ModuleSegment* segment_at(std::size_t index) const;
  void add_source_file(SourceFile* file);
  void add_data_symbol(DataSymbol* symbol) { data_symbols.append(symbol); }
  bool has_source_files() const { return !source_files.empty(); }

  void relocate(std::int32_t delta, exeinfo& executable);
  void load_functions();
  void plant_entry_breakpoints();
  void plant_class_functions(ClassDescriptor* cls);
  Function* function_at(std::uint16_t segment_number, std::uint32_t address);
  bool find_source_line(std::uint16_t segment_number, std::uint32_t offset, SourceFile*& file,
                        LineEntry*& entry);
  bool find_file_line(const char* file_name, std::uint32_t line, SourceFile*& file, LineEntry*& entry);
  // "%lx;%s;" per source file, a name only once.
  void list_files(ReplyWriter& out);

  bool excluded() const { return (flags & kModExcluded) != 0; }
  // The model the module joined, or null before.
  ProgramModel* model() const { return model_; }

  std::vector<ModuleSegment> segments;
  std::uint16_t segment_count = 0;
  std::vector<std::unique_ptr<SourceFile>> source_files;
  std::int32_t compiler_kind = 0;
  NameConvention* convention;
  std::uint16_t number = 0;
  FunctionList functions;
  DataSymbolList data_symbols;
  exeinfo* executable = nullptr;
  std::uint32_t flags = 0;

 private:
  friend class ProgramModel;
  ProgramModel* model_ = nullptr;
  std::uint32_t id_ = 0;
};

class ModuleList {
 public:
  ModuleList() = default;
  ~ModuleList();
  ModuleList(const ModuleList&) = delete;
  ModuleList& operator=(const ModuleList&) = delete;

  // Modules join through ProgramModel::adopt.
  void add(Module* m);
  // Takes m out and destroys it.
  void destroy(Module* m);
  Module* last() const { return last_; }
  Module* after(Module* m) const;  // the first one for null; null at the end
  std::size_t size() const { return modules_.size(); }
  Module* at(std::size_t i) const { return modules_[i]; }
  auto begin() const { return modules_.begin(); }
  auto end() const { return modules_.end(); }

  void load_all();
  // Every module's debugging information is read whole at load, so a list
  // of the global scope finds nothing left to read.
  void load_on_demand() {}
  void plant_entry_breakpoints();
  void plant_class_functions(ClassDescriptor* cls);
  void finish_functions();
  Function* function_at(std::uint16_t segment_number, std::uint32_t address);
  Function* function_containing(std::uint16_t segment_number, std::uint32_t address);
  bool find_source_line(std::uint16_t segment_number, std::uint32_t offset, SourceFile*& file,
                        LineEntry*& entry);
  bool find_file_line(const char* file_name, std::uint32_t line, Module*& module, SourceFile*& file,
                      LineEntry*& entry);
  // The type and storage of a data symbol by display name (null type and
  // null GPtr when none).
  bool find_data_symbol(const char* name, GPtr& address, DType*& type);
  const char* data_name_at(std::uint32_t address);
  Module* module_for_address(std::uint16_t segment_index, std::uint32_t address);
  void set_excluded(const std::vector<std::string>& ids, bool exclude);

  void list_modules(ReplyWriter& out, bool with_functions);
  void list_functions(ReplyWriter& out);
  void list_files(ReplyWriter& out);
  void list_global_declarations(ReplyWriter& out);
  void format_globals(ReplyWriter& out, ValueFormatter& formatter);

 private:
  std::vector<Module*> modules_;
  Module* last_ = nullptr;
};

class ModuleTable : public NameFilter<ModuleTable, Module> {
 public:
  ModuleTable(ProgramModel& model, std::int32_t buckets);
  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;

  int insert(Module* m);  // 0 inserted, 2 a module of that name is there
  Module* find(const char* name);
  void remove(Module* m);
  std::vector<Module*> all();

  // Patterns (NameFilter) fold case: stored upper-cased, names upper-cased.
  void list_modules(ReplyWriter& out, int mode);

  void write_fdb(std::FILE* stream);
  void read_fdb(std::FILE* stream);

 private:
  friend class NameFilter<ModuleTable, Module>;
  static constexpr bool kFoldCase = true;
  const char* filter_name(Module* m) { return m->name.c_str(); }
  bool filter_excluded(Module* m) { return m->excluded(); }
  void filter_exclude(Module* m, bool exclude);
  void filter_list_match(ReplyWriter& out, Module* m);
  std::vector<std::string> filter_names(const std::vector<std::string>& ids);
  void filter_missing(const char* text);
  bool filter_placeholder(Module* m) { return (m->flags & kModPlaceholder) != 0; }
  void filter_drop(Module* m);
  void filter_clear_exclusions();

  ProgramModel& model_;
  HashTable table_;
};
