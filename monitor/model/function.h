// Functions of the debugged program and the function table.
//
// Creation (the symbol readers), after the model exists (ensure_program_model):
//   Function* f = new Function;          // flags 0x200
//   f->name = "<name>@<type index hex>"; // the stored name: the table's key
//   f->offset = ...; f->section = ...; f->length = ...;
//   f->fixed_entry_offset = ...; f->code_end = ...; f->return_type.set_index(...);
//   if (program_model()->functions().insert(f) != 0) { delete f; }  // a duplicate
//   else { f->set_module(m); m->functions.append(f); }
//   member functions: cls->add_member_function(f) and the method flags;
//   declared-only ones (flag 0x80) only go into their class.
// A function joins its model when it goes into the model's function table or
// into a class of the model's class table (ProgramModel::adopt): it gets its
// id there, class "[Global]" if it has none, and the model owns it from then
// on. Delete one only before it is listed (the destructor takes it out of
// whatever lists it is in anyway).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/model/autos.h"
#include "monitor/model/dtype.h"
#include "monitor/model/keys.h"
#include "monitor/model/nameindex.h"
#include "monitor/model/namefilter.h"
#include "util/hashtab.h"
#include "util/pool.h"

class Breakpoint;
class ClassDescriptor;
struct LineEntry;
class Module;
class NTFrame;
class ProgramModel;
class ReplyWriter;
class SourceFile;

// Function flags.
enum FunctionFlag : std::uint32_t {
  kFnMethod = 0x1,
  kFnStatic = 0x2,
  kFnConstructor = 0x4,
  kFnDestructor = 0x8,
  kFnExported = 0x10,
  kFnStaticInit = 0x20,
  kFnVirtual = 0x40,
  kFnDeclaredOnly = 0x80,
  kFnInitial = 0x200,
  kFnExcluded = 0x400,
  kFnEntryPlanted = 0x1000,
  kFnReturnsHidden = 0x2000,
  kFnWinMain = 0x4000,
  kFnStopEntry = 0x8000,
  kFnStopExit = 0x10000,
  kFnPlaceholder = 0x20000,
  kFnOverrideExcluded = 0x40000,
  kFnLoaded = 0x800000,
  kFnLeaf = 0x4000000,
};

// Breakpoint types.
enum BreakpointType : int {
  kBpEntry = 2,
  kBpReturn = 4,
  kBpLine = 5,
  kBpReturnLine = 7,
};

// Room for a returned value shaped by its type (Function::return_value).
struct ReturnValue {
  unsigned char bytes[8] = {};
};

class Function : public NameKey, public PooledRecord<Function> {  // NameKey::name is the stored name
 public:
  Function();
  // A placeholder of the filter database: a name with no function behind it.
  static Function* placeholder(const char* stored_name);
  ~Function();
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  std::uint32_t id() const { return id_; }
  const std::string& stored_name() const { return name; }

  // --- reader calls
  // A variable with a positive frame offset is a parameter; any other goes
  // into the outermost block (made on first use over the function's code).
  void add_auto(Auto* a);
  void set_module(Module* m) { module = m; }
  void set_block(Block* b) { outermost.reset(b); }

  // --- names
  const char* um_name();
  const char* full_name();
  Auto* this_auto();

  // --- load and entry breakpoints (per run, after relocation)
  void load(std::uint16_t segment, std::uint32_t base);
  bool should_plant_entry();
  Breakpoint* plant_entry_breakpoint(std::uint16_t segment, std::uint32_t base);
  // Where the entry breakpoint goes: after the fixed entry offset when the
  // debugging information gives one inside the function, else where the
  // module's convention puts the end of the prologue.
  std::uint32_t entry_address(std::uint16_t segment, std::uint32_t base);
  // Whether an entry breakpoint is planted at all (not for a function of 3
  // bytes or less without a fixed entry offset).
  bool has_entry_breakpoint() const;
  Breakpoint* plant_breakpoint(int type, std::uint32_t address);
  void plant_if_needed();
  void plant_if_not_constructor();
  void finish();

  // --- exclusion and stops
  bool is_excluded() const;
  bool is_filtered() const;
  void set_stop(bool entry, bool on);
  bool stops() const { return (flags & (kFnStopEntry | kFnStopExit)) != 0; }
  void clear_setpoints();
  void add_setpoint(Breakpoint* bp);
  // A set point that goes away on its own (its breakpoint was deleted).
  void forget_setpoint(Breakpoint* bp);
  const std::vector<Breakpoint*>& setpoints() const { return setpoints_; }
  int exp_code() const { return (flags & kFnExported) ? 22 : 0; }

  // --- source and frames
  bool contains_offset(std::uint32_t address) const;
  bool source_location(SourceFile*& file, LineEntry*& entry);
  bool find_class_in_source(std::string& file, int& line);
  std::unique_ptr<AutoList> visible_autos(std::uint32_t code_address);
  bool variable_name_at(std::uint32_t code_address, std::uint32_t target, NTFrame& frame,
                        std::string& out);
  std::uint32_t this_value(std::uint32_t frame_pointer, NTFrame& frame);
  std::uint32_t this_value_at(NTFrame& frame, std::uint16_t segment);
  std::uint32_t body_this_value(NTFrame& frame, std::uint16_t segment);
  // The value a returning call left in EAX (a float or double: in ST(0)),
  // shaped by the return type; none when ST(0) cannot be read.
  bool return_value(GPtr& out, NTFrame& frame, ReturnValue& buffer);

  // --- lists
  void format_list_entry(ReplyWriter& out);
  void print();

  // Which debug format names this function (its module's executable's).
  int debug_format() const;
  bool is_constructor() const { return (flags & kFnConstructor) != 0; }
  bool is_destructor() const { return (flags & kFnDestructor) != 0; }

  std::uint32_t absolute_start = 0;
  std::uint32_t entry = 0;  // the entry address
  std::uint16_t segment = 0;
  std::uint16_t section = 0;
  std::uint32_t offset = 0;
  std::uint16_t length = 0;
  std::uint32_t fixed_entry_offset = 0;
  std::uint32_t code_end = 0;
  DType return_type;
  std::uint32_t return_size = 0;
  AutoList parameters;
  Auto* object_holder = nullptr;
  std::unique_ptr<Block> outermost;
  Module* module = nullptr;
  ClassDescriptor* klass = nullptr;
  std::uint8_t near_far = 0;
  std::uint32_t flags = kFnInitial;
  std::uint32_t protection = 0;

 private:
  friend class ProgramModel;
  std::uint32_t effective_fixed_offset() const;

  ProgramModel* model_ = nullptr;  // the model that gave the id
  std::uint32_t id_ = 0;
  Auto* this_param_ = nullptr;
  bool this_param_asked_ = false;
  Auto* body_this_ = nullptr;
  bool body_this_asked_ = false;
  std::unique_ptr<std::string> display_name_;
  std::unique_ptr<std::string> full_name_;
  std::vector<Breakpoint*> setpoints_;
};

// One module's functions in the order the reader added them (not owned).
class FunctionList {
 public:
  void append(Function* f) { functions_.push_back(f); }
  void remove(Function* f);
  std::size_t count() const { return functions_.size(); }
  bool empty() const { return functions_.empty(); }
  Function* at(std::size_t i) const { return functions_[i]; }
  auto begin() const { return functions_.begin(); }
  auto end() const { return functions_.end(); }

  // The list records of the functions (declared-only ones too when all),
  // while the text is shorter than limit.
  void list(ReplyWriter& out, std::size_t limit, bool all) const;
  // Global functions: "%lx;%s;0;%d;".
  void list_globals(ReplyWriter& out) const;

 private:
  std::vector<Function*> functions_;
};

class FunctionTable : public NameFilter<FunctionTable, Function> {
 public:
  FunctionTable(ProgramModel& model, std::int32_t buckets);
  FunctionTable(const FunctionTable&) = delete;
  FunctionTable& operator=(const FunctionTable&) = delete;

  // 0 inserted (f joins the model), 2 a function of that stored name is
  // there.
  int insert(Function* f);
  Function* find(const char* stored_name);
  // Takes f out of the table (it stays alive).
  void remove(Function* f);
  bool contains(Function* f);
  std::vector<Function*> all();

  // Patterns (NameFilter) are matched against display names.
  void exclude(Function* f, bool exclude);
  void set_excluded(const std::vector<std::string>& ids, bool exclude);
  void set_all_excluded(bool exclude);
  bool has_stops();
  bool global_has_excluded();
  long count_matching(const char* text);
  void write_list(std::FILE* stream, const char* text);
  void list_stops(ReplyWriter& out);
  void list_excluded(ReplyWriter& out, int mode);
  void clear_entry_flags();

  void write_fdb(std::FILE* stream);
  void read_fdb(std::FILE* stream);
  void write_stops_fdb(std::FILE* stream);
  void read_stops_fdb(std::FILE* stream);

  // The functions in the order of the walks.
  HashTable& table();

 private:
  friend class NameFilter<FunctionTable, Function>;
  static constexpr bool kFoldCase = false;
  const char* filter_name(Function* f) { return f->um_name(); }
  bool filter_excluded(Function* f) { return (f->flags & kFnExcluded) != 0; }
  void filter_exclude(Function* f, bool ex) { exclude(f, ex); }
  void filter_list_match(ReplyWriter& out, Function* f);
  std::vector<std::string> filter_names(const std::vector<std::string>& ids);
  void filter_missing(const char* text);
  bool filter_placeholder(Function* f) { return (f->flags & kFnPlaceholder) != 0; }
  void filter_drop(Function* f);
  void filter_clear_exclusions();

  ProgramModel& model_;
  // The order of the walks: buckets of the configured count. The
  // functions of a load go in when a walk first needs them, in the order
  // they were inserted (a load inserts tens of thousands, and a walk may
  // never come).
  HashTable table_;
  std::vector<Function*> unwalked_;
  // The same functions by stored name, for the look-ups (a bucket's list
  // grows with the program). A function's name does not change while it
  // is in the table.
  NameIndex<Function> index_;
};

// The stored name's display text as the function of that name would have
// it (for names read from a filter database).
std::string display_name_of_stored(const char* stored_name);
