/*
 * Answers questions about the program's object modules: which function, source line or data symbol
 * lies at an address or bears a name, and which modules are excluded. ModuleList passes such a
 * question from module to module, in the order they joined, and the first good answer usually ends
 * the walk. ModuleTable finds the same Module objects by name and supplies the item operations of
 * the pattern filter, but it does not delete them; that is left to the list. The exclusion flag
 * sits in the module itself, so list and table see one state. A module must leave the table before
 * the list destroys it.
 */
#include "monitor/model/modules.h"

#include <algorithm>

#include "monitor/model/classes.h"
#include "monitor/model/model.h"
#include "monitor/model/namecon.h"
#include "monitor/model/relocate.h"
#include "monitor/model/reply.h"
#include "monitor/model/srcfile.h"
#include "monitor/inferior/exeinfo.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "modules";
constexpr FaultRecord kFaultNoSegment{512, "Module %s : segment = 0"};
constexpr FaultRecord kFaultTranslate{561, "Unable to translate %s"};
constexpr FaultRecord kFaultMre{622, "mre %s not found"};

// A module whose name begins with '-' (start-up code) is left out of every
// module list reply.
bool unlisted(const Module* m) { return !m->name.empty() && m->name[0] == '-'; }

}  // namespace

// --- Module ----------------------------------------------------------------------

Module::Module() : convention(default_convention()) {}

Module::~Module() {
  // Once the id is gone from the registry, an id still held by the user interface finds no record.
  // The registry must therefore outlive the module list, which the member order of ProgramModel
  // ensures.
  if (model_ != nullptr) model_->module_ids().remove(id_);
}

void Module::add_segment(const ModuleSegment& segment) {
  segments.push_back(segment);
  // This repeats segments.size() in 16 bits, so segments are added here to keep the two in step.
  ++segment_count;
}

// The index is a position in segments, counted from 0, not a segment_number.
const ModuleSegment* Module::segment_at(std::size_t index) const {
  return index < segments.size() ? &segments[index] : nullptr;
}

void Module::add_source_file(SourceFile* file) {
  source_files.emplace_back(file);
  // A file added before the module has joined a model gets its id later, when the module is
  // adopted.
  if (model_ != nullptr) model_->adopt(file);
}

void Module::relocate(std::int32_t delta, exeinfo& executable) {
  for (Function* f : functions) {
    // The sum is modular, so a negative delta works on the unsigned offset: with a section shift
    // of 0, a delta of -0x1000 becomes 0xFFFFF000 and takes offset 0x5000 to 0x4000.
    std::uint32_t move = static_cast<std::uint32_t>(delta) + section_shift(executable, f->section, "function");
    f->offset += move;
    // The blocks must move by the function's full amount, section shift included, or they would no
    // longer match its code.
    if ((flags & kModCodeView) && f->outermost) f->outermost->relocate(static_cast<std::int32_t>(move));
  }
  if ((flags & kModCodeView) && has_source_files()) {
    // Files and data symbols get the bare delta, not the move worked out for a function above.
    for (auto& file : source_files) file->relocate(delta, executable);
  }
  for (auto& s : data_symbols) s->relocate(*this, delta);
}

void Module::load_functions() {
  for (Function* f : functions) f->load(f->segment, 0);
}

void Module::plant_entry_breakpoints() {
  for (Function* f : functions) f->plant_if_needed();
}

void Module::plant_class_functions(ClassDescriptor* cls) {
  for (Function* f : functions)
    if (f->klass == cls) f->plant_if_not_constructor();
}

Function* Module::function_at(std::uint16_t segment_number, std::uint32_t address) {
  for (Function* f : functions)
    if (f->segment == segment_number && f->contains_offset(address)) return f;
  return nullptr;
}

// A false result can still leave file set, when the address falls in a file that has no line entry
// for it, so callers must go by the result and not by file.
bool Module::find_source_line(std::uint16_t segment_number, std::uint32_t offset, SourceFile*& file,
                              LineEntry*& entry) {
  file = nullptr;
  entry = nullptr;
  if (!has_source_files()) return false;
  file = find_source_file_by_address(source_files, segment_number, offset);
  if (file == nullptr) return false;
  entry = file->lines.find_entry(segment_number, offset);
  return entry != nullptr;
}

bool Module::find_file_line(const char* file_name, std::uint32_t line, SourceFile*& file, LineEntry*& entry) {
  for (auto& f : source_files) {
    // Names must match exactly. A file of the right name without the line does not end the search,
    // since a later one of that name may have it; file and entry are written only on success.
    if (f->name != file_name) continue;
    std::uint16_t segment_number = 0;
    LineEntry* e = nullptr;
    if (f->lines.find_line_number(line, segment_number, e)) {
      file = f.get();
      entry = e;
      return true;
    }
  }
  return false;
}

// No closing mark is written here, unlike in the module and function lists.
void Module::list_files(ReplyWriter& out) {
  SourceFileTable seen;
  for (auto& f : source_files) {
    if (out.full()) break;
    if (seen.add(f.get())) out.record("%lx;%s;", static_cast<unsigned long>(f->id()), f->name.c_str());
  }
}

// --- ModuleList ----------------------------------------------------------------------

ModuleList::~ModuleList() {
  for (Module* m : modules_) delete m;
}

void ModuleList::add(Module* m) {
  modules_.push_back(m);
  last_ = m;
}

// The module is deleted even if it was not in the list. The name table is not touched, so a module
// that is in it has to be removed there first, as filter_drop does.
void ModuleList::destroy(Module* m) {
  modules_.erase(std::remove(modules_.begin(), modules_.end(), m), modules_.end());
  if (last_ == m) last_ = modules_.empty() ? nullptr : modules_.back();
  delete m;
}

// Null means either that m was the last module or that it is not in the list. Each step searches
// from the front.
Module* ModuleList::after(Module* m) const {
  if (m == nullptr) return modules_.empty() ? nullptr : modules_.front();
  auto it = std::find(modules_.begin(), modules_.end(), m);
  if (it == modules_.end() || ++it == modules_.end()) return nullptr;
  return *it;
}

void ModuleList::load_all() {
  for (Module* m : modules_) m->load_functions();
}

void ModuleList::plant_entry_breakpoints() {
  for (Module* m : modules_) m->plant_entry_breakpoints();
}

void ModuleList::plant_class_functions(ClassDescriptor* cls) {
  for (Module* m : modules_)
    if (!m->excluded()) m->plant_class_functions(cls);
}

void ModuleList::finish_functions() {
  for (Module* m : modules_)
    for (Function* f : m->functions) f->finish();
}

Function* ModuleList::function_at(std::uint16_t segment_number, std::uint32_t address) {
  for (Module* m : modules_)
    if (Function* f = m->function_at(segment_number, address)) return f;
  return nullptr;
}

Function* ModuleList::function_containing(std::uint16_t segment_number, std::uint32_t address) {
  return function_at(segment_number, address);
}

bool ModuleList::find_source_line(std::uint16_t segment_number, std::uint32_t offset, SourceFile*& file,
                                  LineEntry*& entry) {
  for (Module* m : modules_)
    if (m->find_source_line(segment_number, offset, file, entry)) return true;
  // A module that failed may have left its file behind, so both results are cleared.
  file = nullptr;
  entry = nullptr;
  return false;
}

bool ModuleList::find_file_line(const char* file_name, std::uint32_t line, Module*& module, SourceFile*& file,
                                LineEntry*& entry) {
  for (Module* m : modules_) {
    if (m->find_file_line(file_name, line, file, entry)) {
      module = m;
      return true;
    }
  }
  return false;
}

// A symbol whose address_ is 0 does not end the search: if the first module has x at 0 and the
// second has it at 0x4000, the second one is returned. If all are 0, the last match supplies the
// type. The type points into the symbol and lives no longer than it does.
bool ModuleList::find_data_symbol(const char* name, GPtr& address, DType*& type) {
  address = GPtr();
  type = nullptr;
  for (Module* m : modules_) {
    DataSymbol* s = m->data_symbols.find(name);
    if (s == nullptr) continue;
    address = s->address();
    type = &s->type;
    if (s->address_ != 0) return true;
  }
  return type != nullptr;
}

const char* ModuleList::data_name_at(std::uint32_t address) {
  for (Module* m : modules_)
    if (const char* name = m->data_symbols.name_at(address)) return name;
  return nullptr;
}

// Picks the module whose segment starts nearest below the address: with starts 0x1000 and 0x3000,
// address 0x3500 gives the second. The segment's length is not looked at, so the result alone does
// not prove that the module covers the address. Modules with no segment at that index are reported
// and passed over.
Module* ModuleList::module_for_address(std::uint16_t segment_index, std::uint32_t address) {
  Module* best = nullptr;
  std::uint32_t best_offset = 0;
  for (Module* m : modules_) {
    const ModuleSegment* s = m->segment_at(segment_index);
    if (s == nullptr) {
      FAULT(kFaultNoSegment, m->name.c_str());
      continue;
    }
    if (s->offset == 0 || s->offset >= address) continue;
    if (best == nullptr || s->offset > best_offset) {
      best = m;
      best_offset = s->offset;
    }
  }
  return best;
}

void ModuleList::set_excluded(const std::vector<std::string>& ids, bool exclude) {
  for (const std::string& id : ids) {
    Module* m = module_of_id(id.c_str());
    if (m == nullptr) {
      FAULT(kFaultTranslate, id.c_str());
      // One bad id is reported and the remaining ids still take effect.
      continue;
    }
    if (exclude)
      m->flags |= kModExcluded;
    else
      m->flags &= ~kModExcluded;
  }
}

void ModuleList::list_modules(ReplyWriter& out, bool with_functions) {
  for (Module* m : modules_) {
    if (out.full()) break;
    if (unlisted(m)) continue;
    if (with_functions && m->functions.count() == 0) continue;
    // The last field is 1 for an included module and 0 for an excluded one, so an included
    // MAIN.OBJ with id 0x1a gives "1a;MAIN.OBJ;1;".
    out.record("%lx;%s;%d;", static_cast<unsigned long>(m->id()), m->name.c_str(), m->excluded() ? 0 : 1);
  }
  out.tail("0");
}

void ModuleList::list_functions(ReplyWriter& out) {
  for (Module* m : modules_) {
    if (out.full()) break;
    if (m->excluded() || unlisted(m) || m->functions.empty()) continue;
    m->functions.list_globals(out);
  }
  out.tail("0");
}

void ModuleList::list_files(ReplyWriter& out) {
  // One table serves all modules, so a file shared by several is listed once, with the id of its
  // first record.
  SourceFileTable seen;
  for (Module* m : modules_) {
    for (auto& f : m->source_files) {
      if (out.full()) return;
      if (seen.add(f.get())) out.record("%lx;%s;", static_cast<unsigned long>(f->id()), f->name.c_str());
    }
  }
}

void ModuleList::list_global_declarations(ReplyWriter& out) {
  for (Module* m : modules_) m->data_symbols.write_declarations(out);
  out.tail("0;");
}

void ModuleList::format_globals(ReplyWriter& out, ValueFormatter& formatter) {
  for (Module* m : modules_) {
    if (out.full()) break;
    formatter.format_data_list(out, m->data_symbols);
  }
}

// --- ModuleTable ---------------------------------------------------------------------

ModuleTable::ModuleTable(ProgramModel& model, std::int32_t buckets)
    : model_(model), table_(compare_name_keys, buckets, hash_name_key) {}

int ModuleTable::insert(Module* m) { return table_.insert_unique(static_cast<NameKey*>(m)); }

Module* ModuleTable::find(const char* name) {
  NameKey probe(name);
  void* item = table_.find(&probe);
  // The items are stored as NameKey pointers, so the way back from void* must pass through NameKey
  // before the cast down to Module.
  return item ? static_cast<Module*>(static_cast<NameKey*>(item)) : nullptr;
}

void ModuleTable::remove(Module* m) {
  // The find is more than a test: remove_found acts on the item it located. Comparing the pointers
  // keeps a different module of the same name in the table.
  if (m != nullptr && find(m->name.c_str()) == m) table_.remove_found();
}

// The result is a separate vector, which lets clear_filters drop modules from the table while it
// walks them.
std::vector<Module*> ModuleTable::all() { return items_of<Module, NameKey>(table_); }

void ModuleTable::filter_exclude(Module* m, bool exclude) {
  if (exclude)
    m->flags |= kModExcluded;
  else
    m->flags &= ~kModExcluded;
}

void ModuleTable::filter_list_match(ReplyWriter& out, Module* m) {
  if (unlisted(m)) return;
  out.record("%lx;%s;", static_cast<unsigned long>(m->id()), m->name.c_str());
}

std::vector<std::string> ModuleTable::filter_names(const std::vector<std::string>& ids) {
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    // Ids are looked up in this table's own model, whereas set_excluded asks the current one.
    Module* m = model_.module_ids().parse(id.c_str());
    if (m == nullptr) {
      FAULT(kFaultTranslate, id.c_str());
      continue;
    }
    names.push_back(m->name);
  }
  return names;
}

void ModuleTable::filter_missing(const char* text) { FAULT(kFaultMre, text); }

void ModuleTable::filter_drop(Module* m) {
  // This comes first because remove reads the module's name, which destroy frees.
  remove(m);
  model_.module_list().destroy(m);
}

void ModuleTable::filter_clear_exclusions() {
  for (Module* m : all()) m->flags &= ~kModExcluded;
}

// Mode 1 lists included and excluded modules with their state; mode 2 lists those excluded without
// a matching pattern, mode 3 those excluded that a pattern covers. If A and B are excluded and
// only A matches a pattern, mode 2 gives B and mode 3 gives A.
void ModuleTable::list_modules(ReplyWriter& out, int mode) {
  for (Module* m : all()) {
    if (out.full()) break;
    if (unlisted(m)) continue;
    if (mode == 1) {
      out.record("%lx;%s;%d;", static_cast<unsigned long>(m->id()), m->name.c_str(), m->excluded() ? 0 : 1);
      continue;
    }
    if (!m->excluded()) continue;
    bool covered = patterns_.first_matching(m->name.c_str()) != nullptr;
    if ((mode == 2 && !covered) || (mode == 3 && covered))
      out.record("%lx;%s;", static_cast<unsigned long>(m->id()), m->name.c_str());
  }
  out.tail("0");
}
