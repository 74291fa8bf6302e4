// Classes and structs of the debugged program: bases, virtual bases, data
// members and member functions, and the class table by name.
//
// Creation (the class builders), after the model exists:
//   ClassDescriptor* c = new ClassDescriptor(name, size, type_index);
//   if (program_model()->classes().insert(c) != 0) { /* defined twice */ delete c; }
//   c->raw_name = ...; c->flags |= kClassStruct; c->non_virtual_size = ...; c->base_size = ...;
//   BaseClass* b = new BaseClass(base_name, is_virtual); b->offset = ...;
//   b->protection = ...; b->cls = ...; c->add_base(b);
//   c->add_virtual_base(new VirtualBaseClass(base_class));  (and b->virtual_base)
//   MemberVariable* m = new MemberVariable(name, offset, 0); m->type.set_index(...);
//   c->add_member_variable(m);
//   c->add_member_function(f);
// The table owns the classes it holds; a class owns its bases, virtual
// bases and member variables. A class in the model's table brings its
// member variables and functions into the model (their ids), those it has
// and those added later.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/model/dtype.h"
#include "monitor/model/keys.h"
#include "monitor/model/nameindex.h"
#include "monitor/model/namefilter.h"
#include "monitor/inferior/gptr.h"
#include "util/hashtab.h"
#include "util/pool.h"

class DataSymbol;
class Function;
class ProgramModel;
class ReplyWriter;
class ValueFormatter;

enum ClassFlag : std::uint32_t {
  kClassExcluded = 0x1,
  kClassDorv = 0x2,
  kClassStruct = 0x4,
  kClassWhollyExcluded = 0x8,
  kClassPseudo = 0x10,
  kClassDefinedTwice = 0x40,
  kClassPlaceholder = 0x80,
  kClassCtorsNotAllCode = 0x2000,
  kClassCtorsHaveCode = 0x4000,
};

class ClassDescriptor;

// A walk over a class graph read from the program: the classes on the way
// down (a class already on it is not entered again, so cycles end) and a
// bound on the classes visited (so wide graphs end too).
struct ClassWalk {
  static constexpr std::size_t kMaxDepth = 64;
  static constexpr std::uint32_t kMaxVisits = 100000;
  std::vector<const ClassDescriptor*> path;
  std::uint32_t visits = 0;
  bool on_path(const ClassDescriptor* c) const;
};

class MemberVariable : public PooledRecord<MemberVariable> {
 public:
  // static_marker: 0 not static, 1 static without storage; a static member
  // with storage gets its symbol through set_storage.
  MemberVariable(const char* name, std::uint32_t offset, int static_marker = 0);
  ~MemberVariable();
  MemberVariable(const MemberVariable&) = delete;
  MemberVariable& operator=(const MemberVariable&) = delete;

  std::uint32_t id() const { return id_; }
  void set_storage(DataSymbol* symbol);
  bool is_static() const { return static_marker != 0; }
  DataSymbol* storage() const { return storage_; }

  void write_declaration(ReplyWriter& out, bool detailed);
  void format_value(ReplyWriter& out, GPtr& object, ValueFormatter& formatter);

  std::string name;
  std::uint32_t offset;
  std::uint32_t protection = 0;
  int static_marker;  // 0, 1, or 2 when storage() holds the symbol
  DType type;

 private:
  friend class ProgramModel;
  DataSymbol* storage_ = nullptr;
  ProgramModel* model_ = nullptr;  // the model that gave the id
  std::uint32_t id_ = 0;
};

class VirtualBaseClass {
 public:
  explicit VirtualBaseClass(ClassDescriptor* cls) : cls(cls) {}
  std::uint32_t offset = 0;  // from the start of the complete object
  ClassDescriptor* cls;
};

class BaseClass {
 public:
  BaseClass(const char* name, int is_virtual) : name(name ? name : ""), is_virtual(is_virtual) {}
  std::string name;
  std::uint32_t protection = 0;
  int is_virtual;
  std::int32_t offset = -1;
  ClassDescriptor* cls = nullptr;
  VirtualBaseClass* virtual_base = nullptr;
};

// Receives the pointer members of an object (the core decides which point
// at known objects). part_address is the address of the class part (the
// object itself or one of its bases) that holds the member.
class PointerMemberSink {
 public:
  virtual ~PointerMemberSink() = default;
  // True when the pointer was taken as a reference.
  virtual bool pointer_member(std::uint32_t part_address, MemberVariable& member, std::uint32_t value) = 0;
};

class ClassDescriptor : public NameKey, public PooledRecord<ClassDescriptor> {  // NameKey::name is the class name
 public:
  ClassDescriptor(const char* name, std::uint32_t size, std::uint32_t type_index);
  ~ClassDescriptor();
  ClassDescriptor(const ClassDescriptor&) = delete;
  ClassDescriptor& operator=(const ClassDescriptor&) = delete;

  void add_base(BaseClass* base) { bases.emplace_back(base); }
  void add_virtual_base(VirtualBaseClass* base) { virtual_bases.emplace_back(base); }
  // Members of a class in the model's table join the model.
  void add_member_variable(MemberVariable* member);
  void add_member_function(Function* f);
  void remove_member_function(Function* f);
  void complete() {}

  // Resolves a member path ("b", "A::b", "?::b", "x.y") from the object
  // that object points at: the member's type (null when none), the GPtr
  // moved to the member, is_static for a static member.
  DType* resolve_member(const char* path, GPtr& object, bool& is_static);
  MemberVariable* member_at_offset(std::int32_t base_offset, std::int32_t offset);
  VirtualBaseClass* find_virtual_base(const char* name);
  Function* first_constructor();
  std::vector<Function*> constructors();
  Function* destructor();
  bool constructors_have_code();
  bool has_excluded_member_functions();
  Function* find_member_function(const char* stored_name_prefix);
  // Whether base is among this class's bases, at any depth.
  bool is_derived_from(const ClassDescriptor* base);

  void collect_object_refs(std::uint32_t object, PointerMemberSink& sink);
  void collect_this_refs(std::uint32_t object, PointerMemberSink& sink);

  void list_member_functions(ReplyWriter& out, bool with_bases);
  void list_data_members(ReplyWriter& out);
  void update_wholly_excluded();

  bool excluded() const { return (flags & kClassExcluded) != 0; }
  bool is_pseudo() const { return (flags & kClassPseudo) != 0; }

  std::uint32_t first_object_mark = 0;
  std::uint32_t type_index;
  DType type;
  std::uint32_t instances = 0;
  std::uint32_t flags = 0;
  std::int32_t derivation = -1;
  std::int32_t containment = -1;
  std::uint32_t size;
  std::int32_t non_virtual_size = -1;
  std::int32_t base_size = -1;
  std::vector<std::unique_ptr<BaseClass>> bases;
  std::vector<std::unique_ptr<VirtualBaseClass>> virtual_bases;
  std::vector<Function*> member_functions;
  std::vector<std::unique_ptr<MemberVariable>> members;
  std::string raw_name;

 private:
  friend class ClassTable;
  DType* resolve_in(const std::string& path, GPtr& object, bool& is_static, ClassWalk& walk);
  DType* resolve_plain(const std::string& name, GPtr& object, bool& is_static);
  MemberVariable* member_at(std::int32_t base_offset, std::int32_t offset, ClassWalk& walk);
  bool wholly_excluded(int depth, ClassWalk& walk);
  void walk_pointers(std::uint32_t object, PointerMemberSink& sink, bool stop_at_first, bool outer,
                     ClassWalk& walk);
  void collect_functions(std::vector<Function*>& out, bool base_part);
  void collect_base_functions(std::vector<Function*>& out, ClassWalk& walk);
  std::int32_t derive(ClassWalk& walk);

  ProgramModel* model_ = nullptr;  // set when the model's table takes the class
  Function* destructor_ = nullptr;
  bool destructor_asked_ = false;
};

class ClassTable : public NameFilter<ClassTable, ClassDescriptor> {
 public:
  // The table of model and its "[Global]" pseudo class.
  ClassTable(ProgramModel* model, std::int32_t buckets);
  ~ClassTable();
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;

  // 0: inserted, and owned by the table from now on; 2: a class of that name
  // is there (the caller keeps its class).
  int insert(ClassDescriptor* cls);
  ClassDescriptor* find(const char* name);
  // Takes cls out and destroys it.
  void destroy(ClassDescriptor* cls);
  std::vector<ClassDescriptor*> all();  // table order
  ClassDescriptor* global_class() const { return global_; }

  std::uint32_t flag_word = 0;  // 0x1: structs are listed ("ShowStructs")
  bool show_structs() const { return (flag_word & 1) != 0; }

  void place_virtual_bases();
  void compute_derivation();
  void compute_containment();
  void reset_object_counts();

  void list_classes(ReplyWriter& out, int mode);
  void list_hierarchy(ReplyWriter& out);
  void list_lhierarchy(ReplyWriter& out, const char* class_name);
  void list_containment(ReplyWriter& out);

  // Patterns (NameFilter) are matched against class names;
  // remove_res_covering takes class names.
  void set_excluded(const std::vector<std::string>& names, bool exclude);
  void update_wholly_excluded();
  void exclude_overriders(Function* f, bool exclude);

  void write_fdb(std::FILE* stream);
  void read_fdb(std::FILE* stream);

 private:
  friend class NameFilter<ClassTable, ClassDescriptor>;
  static constexpr bool kFoldCase = false;
  const char* filter_name(ClassDescriptor* c) { return c->name.c_str(); }
  bool filter_excluded(ClassDescriptor* c) { return c->excluded(); }
  void filter_exclude(ClassDescriptor* c, bool exclude);
  void filter_list_match(ReplyWriter& out, ClassDescriptor* c);
  std::vector<std::string> filter_names(const std::vector<std::string>& names) { return names; }
  void filter_missing(const char* text);
  bool filter_placeholder(ClassDescriptor* c) { return (c->flags & kClassPlaceholder) != 0; }
  void filter_drop(ClassDescriptor* c) { destroy(c); }
  void filter_clear_exclusions();

  // A table of classes it does not own (list_lhierarchy's).
  struct Borrowed {};
  ClassTable(std::int32_t buckets, Borrowed);
  bool listed(ClassDescriptor* cls);
  void write_hierarchy(ReplyWriter& out, const std::vector<ClassDescriptor*>& classes);

  HashTable table_;  // the order of the walks
  NameIndex<ClassDescriptor> index_;  // the look-ups
  std::vector<ClassDescriptor*> owned_;
  ProgramModel* model_ = nullptr;  // null for a borrowed table
  ClassDescriptor* global_ = nullptr;
  bool owns_ = true;
};
