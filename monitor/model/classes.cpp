/*
 * Answers questions about the program's classes: where a member path lies in an object, which
 * pointers an object holds, which functions it inherits, how deep it derives and contains, and
 * whether it is excluded. ClassTable finds descriptors by name, hands their members to the model
 * and writes the listings; an owning table also deletes them. Recursive walks through bases share
 * a ClassWalk, whose path and visit count end cycles in the class graph. Derivation and
 * containment are cached with -1 for not yet computed, so the listings compute them first. Lookups
 * in virtual bases depend on the offsets set by place_virtual_bases().
 */
#include "monitor/model/classes.h"

#include <algorithm>

#include "monitor/model/autos.h"
#include "monitor/model/function.h"
#include "monitor/model/model.h"
#include "monitor/model/reply.h"
#include "monitor/model/services.h"
#include "monitor/model/valuefmt.h"
#include "monitor/inferior/target_access.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "classes";
constexpr FaultRecord kFaultBcClass{301, "bc class 0 %s %s"};
constexpr FaultRecord kFaultCantFind{352, "can't find %s"};
constexpr FaultRecord kFaultSameType{361, "class member %s has same type as class %s"};
constexpr FaultRecord kFaultExceeded{455, "Class List Exceeded Max Size"};
constexpr FaultRecord kFaultMre{602, "mre %s not found"};
constexpr FaultRecord kFaultVbc{688, "class %s vbc == 0"};
constexpr FaultRecord kFaultLocalMove{731, "member %s of a value held by the monitor"};
constexpr FaultRecord kFaultCycle{744, "class %s is among its own bases"};

// Class graphs come from the program's debugging information: a walk that
// goes deeper than this is in a cycle.
constexpr int kMaxClassDepth = 64;

bool on_path(const std::vector<const ClassDescriptor*>& path, const ClassDescriptor* c) {
  return std::find(path.begin(), path.end(), c) != path.end();
}

// One class of a walk entered: false (and nothing entered) for a class that
// is on the way down already, or when the walk is too deep or too long.
class Enter {
 public:
  Enter(ClassWalk& walk, const ClassDescriptor* c) : walk_(walk) {
    // The visit is counted last, so a class refused as null, cyclic or too deep costs none.
    // Leaving a class does not give its visit back: path.size() bounds the current depth, visits
    // the total work, which a graph with many shared bases could otherwise multiply.
    entered_ = c != nullptr && !walk.on_path(c) && walk.path.size() < ClassWalk::kMaxDepth &&
               ++walk.visits <= ClassWalk::kMaxVisits;
    if (entered_) walk.path.push_back(c);
  }
  ~Enter() {
    // A refused Enter pushed nothing and must pop nothing, or the caller's class would leave the
    // path.
    if (entered_) walk_.path.pop_back();
  }
  explicit operator bool() const { return entered_; }

 private:
  ClassWalk& walk_;
  bool entered_;
};

// Offsets apply to addresses in the program; a value held by the monitor has none, so the move is
// reported and the pointer left as it was. A negative delta works through unsigned wraparound:
// 0x1000 with -4 gives 0xFFC.
void move_by(GPtr& where, std::int32_t delta, const char* what) {
  if (where.is_local()) {
    FAULT(kFaultLocalMove, what);
    return;
  }
  where.move_to(where.abs_address() + static_cast<std::uint32_t>(delta));
}

// The part of a function's full name from its first ':' on (the whole name
// when it has none).
std::string member_signature(Function* f) {
  std::string full = f->full_name();
  // Dropping the class name makes functions of different classes comparable: "A::draw(int)" and
  // "B::draw(int)" both give "::draw(int)".
  std::size_t colon = full.find(':');
  return colon == std::string::npos ? full : full.substr(colon);
}

bool is_pointer_kind(int kind) { return kind == kKindNearPointer || kind == kKindFarPointer; }

}  // namespace

bool ClassWalk::on_path(const ClassDescriptor* c) const { return ::on_path(path, c); }

// --- MemberVariable -----------------------------------------------------------------

MemberVariable::MemberVariable(const char* n, std::uint32_t o, int marker)
    : name(n ? n : ""), offset(o), static_marker(marker) {}

MemberVariable::~MemberVariable() {
  // model_ is null for a member that was not adopted, and then there is no id to give back.
  if (model_ != nullptr) model_->member_ids().remove(id_);
}

void MemberVariable::set_storage(DataSymbol* symbol) {
  storage_ = symbol;
  // The marker is 0 for an ordinary member, 1 for a static one without storage and 2 for a static
  // one with storage. Passing null therefore still makes the member static.
  static_marker = symbol != nullptr ? 2 : 1;
}

// The marker picks the form. Just the detailed form of an ordinary member shows the offset, in
// hexadecimal: offset 20 prints as 14.
void MemberVariable::write_declaration(ReplyWriter& out, bool detailed) {
  const char* type_text = type.text_or("NoType!");
  const char* member_name = name.empty() ? "NoName!" : name.c_str();
  unsigned long id = id_;
  int protect = static_cast<int>(protection);
  if (static_marker == 1)
    out.record("%lx;static %s %s (uninitialised);%d;", id, type_text, member_name, protect);
  else if (static_marker != 0)
    out.record("%lx;static %s %s;%d;", id, type_text, member_name, protect);
  else if (detailed)
    out.record("%lx;%s %s %x;%d;", id, type_text, member_name, static_cast<unsigned>(offset), protect);
  else
    out.record("%lx;%s %s;%d;", id, type_text, member_name, protect);
}

void MemberVariable::format_value(ReplyWriter& out, GPtr& object, ValueFormatter& formatter) {
  if (!out.record("%s;%s;", type.text_or("NoType!"), name.empty() ? "NoName!" : name.c_str())) return;
  // A copy, so that the caller's pointer still refers to the whole object when the next member is
  // formatted.
  GPtr where = object;
  if (storage_ != nullptr)
    where = storage_->address();
  else
    move_by(where, static_cast<std::int32_t>(offset), name.c_str());
  formatter.format_value(out, type, where);
  out.record(";");
}

// --- ClassDescriptor -----------------------------------------------------------------

ClassDescriptor::ClassDescriptor(const char* n, std::uint32_t s, std::uint32_t index)
    : NameKey(n ? n : ""), type_index(index), size(s) {
  if (name == "Dorv") flags = kClassDorv;
  // The type refers back to this descriptor, which lets resolve_plain() return a base part as a
  // value of class type.
  type.set_classp(this);
}

ClassDescriptor::~ClassDescriptor() = default;

// Takes ownership of the member. If the class is not in a model yet, adoption waits until
// ClassTable::insert().
void ClassDescriptor::add_member_variable(MemberVariable* member) {
  members.emplace_back(member);
  if (model_ != nullptr) model_->adopt(member);
}

// The function is listed but not owned: the vector holds plain pointers.
void ClassDescriptor::add_member_function(Function* f) {
  member_functions.push_back(f);
  if (model_ != nullptr) model_->adopt(f);
}

void ClassDescriptor::remove_member_function(Function* f) {
  member_functions.erase(std::remove(member_functions.begin(), member_functions.end(), f), member_functions.end());
  // The cached destructor would otherwise go on pointing at a function that is no longer in the
  // class.
  if (destructor_ == f) {
    destructor_ = nullptr;
    destructor_asked_ = false;
  }
}

DType* ClassDescriptor::resolve_member(const char* path, GPtr& object, bool& is_static) {
  is_static = false;
  ClassWalk walk;
  // The class itself is put on the path first, so a cycle in its bases that leads back here is
  // refused.
  Enter self(walk, this);
  return resolve_in(path != nullptr ? path : "", object, is_static, walk);
}

// Looks by name at the members, then the direct non-virtual bases, then the virtual bases; the
// first match wins, so a member hides a base of the same name. Members inside bases are not
// searched here; the "?::" form does that.
DType* ClassDescriptor::resolve_plain(const std::string& member, GPtr& object, bool& is_static) {
  for (auto& m : members) {
    if (m->name != member) continue;
    // A null type with is_static set means that the member exists but has no storage, unlike a
    // null with is_static false, which means not found.
    if (m->static_marker == 1) {
      is_static = true;
      return nullptr;
    }
    if (m->storage() != nullptr) {
      is_static = true;
      object.set_address(m->storage()->address_);
      return &m->type;
    }
    move_by(object, static_cast<std::int32_t>(m->offset), member.c_str());
    return &m->type;
  }
  for (auto& b : bases) {
    // Virtual bases are passed over here because their place comes from virtual_bases, whose
    // offsets are computed separately.
    if (b->is_virtual || b->cls == nullptr || b->cls->name != member) continue;
    move_by(object, b->offset, member.c_str());
    return &b->cls->type;
  }
  for (auto& v : virtual_bases) {
    if (v->cls == nullptr || v->cls->name != member) continue;
    move_by(object, static_cast<std::int32_t>(v->offset), member.c_str());
    return &v->cls->type;
  }
  return nullptr;
}

// Handles one step of the path and recurses for the rest. "::" is looked for before ".", so
// "B::m.x" first selects base B and then resolves "m.x" inside it. The object pointer is changed
// just on success, because the attempts below work on copies.
DType* ClassDescriptor::resolve_in(const std::string& path, GPtr& object, bool& is_static, ClassWalk& walk) {
  std::size_t scope = path.find("::");
  if (scope != std::string::npos) {
    std::string qualifier = path.substr(0, scope);
    std::string rest = path.substr(scope + 2);
    if (qualifier.empty() || rest.empty()) {
      model_error("System: Invalid Class Member");
      return nullptr;
    }
    // For "?::x" the plain "x" is tried in this class first, and then each base gets the whole
    // "?::x" again, so the nearest class on the way down is tried before its own bases. A named
    // qualifier is compared with the bases listed in this class and is not searched for deeper
    // down.
    bool any = qualifier == "?";
    if (any) {
      GPtr here = object;
      bool st = false;
      if (DType* t = resolve_in(rest, here, st, walk)) {
        object = here;
        is_static = st;
        return t;
      }
    }
    // In a base, "?" keeps looking through that base's own bases.
    const std::string& inner = any ? path : rest;
    for (auto& b : bases) {
      if (b->is_virtual || b->cls == nullptr || (!any && b->cls->name != qualifier)) continue;
      Enter base(walk, b->cls);
      // A refused base is skipped and the search goes on with the next one. The entry lasts until
      // the end of the loop body, so the base is on the path while its own part is resolved.
      if (!base) continue;
      GPtr part = object;
      move_by(part, b->offset, b->name.c_str());
      bool st = false;
      if (DType* t = b->cls->resolve_in(inner, part, st, walk)) {
        object = part;  // moved by the base's offset, or set to a static member's storage
        is_static = st;
        return t;
      }
    }
    for (auto& v : virtual_bases) {
      if (v->cls == nullptr || (!any && v->cls->name != qualifier)) continue;
      Enter base(walk, v->cls);
      if (!base) continue;
      GPtr part = object;
      move_by(part, static_cast<std::int32_t>(v->offset), v->cls->name.c_str());
      bool st = false;
      if (DType* t = v->cls->resolve_in(inner, part, st, walk)) {
        object = part;
        is_static = st;
        return t;
      }
    }
    return nullptr;
  }
  std::size_t dot = path.find('.');
  if (dot != std::string::npos) {
    std::string head = path.substr(0, dot);
    std::string rest = path.substr(dot + 1);
    for (auto& m : members) {
      if (m->name != head) continue;
      // The part before the dot must have a class descriptor; the search stops here otherwise,
      // without trying the bases for another member of that name.
      ClassDescriptor* inner = m->type.classp();
      if (inner == nullptr) return nullptr;
      GPtr part = object;
      // A static member lies at its own storage, so the object's address plays no part in the rest
      // of the path.
      if (m->storage() != nullptr)
        part.set_address(m->storage()->address_);
      else
        move_by(part, static_cast<std::int32_t>(m->offset), head.c_str());
      bool st = false;
      // Stepping into a member does not go through Enter, since the same class may rightly occur
      // again further along the path. The visit is counted by hand to keep the total bounded.
      if (++walk.visits > ClassWalk::kMaxVisits) return nullptr;
      DType* t = inner->resolve_in(rest, part, st, walk);
      if (t != nullptr) {
        object = part;
        is_static = st;
      }
      return t;
    }
    return nullptr;
  }
  return resolve_plain(path, object, is_static);
}

// Finds the member that starts exactly at the offset; an offset inside a member does not match.
MemberVariable* ClassDescriptor::member_at_offset(std::int32_t base_offset, std::int32_t offset) {
  ClassWalk walk;
  return member_at(base_offset, offset, walk);
}

MemberVariable* ClassDescriptor::member_at(std::int32_t base_offset, std::int32_t offset, ClassWalk& walk) {
  Enter here(walk, this);
  if (!here) return nullptr;
  for (auto& m : members)
    if (!m->is_static() && base_offset + static_cast<std::int32_t>(m->offset) == offset) return m.get();
  for (auto& b : bases) {
    if (b->is_virtual || b->cls == nullptr) continue;
    // base_offset is where the current part starts in the whole object. With a base at 8 that has
    // a member at 4, looking for 12 calls member_at(8, 12), and 8 + 4 matches.
    if (MemberVariable* m = b->cls->member_at(base_offset + b->offset, offset, walk)) return m;
  }
  for (auto& v : virtual_bases) {
    if (v->cls == nullptr) continue;
    if (MemberVariable* m = v->cls->member_at(base_offset + static_cast<std::int32_t>(v->offset), offset, walk))
      return m;
  }
  return nullptr;
}

VirtualBaseClass* ClassDescriptor::find_virtual_base(const char* base_name) {
  for (auto& v : virtual_bases)
    if (v->cls != nullptr && v->cls->name == base_name) return v.get();
  return nullptr;
}

Function* ClassDescriptor::first_constructor() {
  for (Function* f : member_functions)
    if (f->is_constructor()) return f;
  return nullptr;
}

std::vector<Function*> ClassDescriptor::constructors() {
  std::vector<Function*> out;
  for (Function* f : member_functions)
    if (f->is_constructor()) out.push_back(f);
  return out;
}

Function* ClassDescriptor::destructor() {
  // Just a destructor that was found is kept. While there is none, each call searches again, so
  // one added later is still noticed.
  if (!destructor_asked_ || destructor_ == nullptr) {
    destructor_asked_ = true;
    destructor_ = nullptr;
    for (Function* f : member_functions) {
      if (f->is_destructor()) {
        destructor_ = f;
        break;
      }
    }
  }
  return destructor_;
}

// Both answers are remembered in flags, and later changes to the constructors do not reset them,
// so the first call should come after the constructors are known. A class without constructors
// answers false.
bool ClassDescriptor::constructors_have_code() {
  if (flags & kClassCtorsHaveCode) return true;
  if (flags & kClassCtorsNotAllCode) return false;
  bool any = false;
  bool all_code = true;
  for (Function* f : member_functions) {
    if (!f->is_constructor()) continue;
    any = true;
    if (f->flags & kFnDeclaredOnly) all_code = false;
  }
  bool yes = any && all_code;
  flags |= yes ? kClassCtorsHaveCode : kClassCtorsNotAllCode;
  return yes;
}

bool ClassDescriptor::has_excluded_member_functions() {
  for (Function* f : member_functions)
    if (f->flags & kFnExcluded) return true;
  return false;
}

Function* ClassDescriptor::find_member_function(const char* prefix) {
  std::size_t n = std::char_traits<char>::length(prefix);
  for (Function* f : member_functions)
    if (f->name.compare(0, n, prefix) == 0) return f;
  return nullptr;
}

// Follows virtual and non-virtual bases alike, at any depth. A class does not count as derived
// from itself unless its bases lead back to it.
bool ClassDescriptor::is_derived_from(const ClassDescriptor* base) {
  std::vector<const ClassDescriptor*> seen;
  std::vector<const ClassDescriptor*> todo{this};
  while (!todo.empty()) {
    const ClassDescriptor* c = todo.back();
    todo.pop_back();
    // A base shared by several paths, or a cycle, is expanded once; this is what ends the loop.
    if (on_path(seen, c)) continue;
    seen.push_back(c);
    for (auto& b : c->bases) {
      if (b->cls == nullptr) continue;
      if (b->cls == base) return true;
      todo.push_back(b->cls);
    }
  }
  return false;
}

void ClassDescriptor::walk_pointers(std::uint32_t object, PointerMemberSink& sink, bool stop_at_first, bool outer,
                                    ClassWalk& walk) {
  Enter here(walk, this);
  if (!here) return;
  TargetAccess& target = current_target();
  for (auto& m : members) {
    if (m->is_static()) continue;
    int kind = m->type.ptype();
    if (!is_pointer_kind(kind)) continue;
    std::uint32_t at = object + m->offset;
    // The width read must fit the pointer kind: a near pointer is an unsigned short, and reading a
    // whole word would mix in the bytes that follow it.
    std::uint32_t value = kind == kKindNearPointer ? target.read_unsigned_short(at) : target.read_word(at);
    // The sink gets the address of the class part that declares the member, not that of the outer
    // object. A true result ends this class's members at most; the bases are still walked.
    if (sink.pointer_member(object, *m, value) && stop_at_first) break;
  }
  for (auto& b : bases) {
    if (b->is_virtual || b->cls == nullptr) continue;
    b->cls->walk_pointers(object + static_cast<std::uint32_t>(b->offset), sink, stop_at_first, false, walk);
  }
  // A virtual base's offset is counted in a complete object of the class that lists it. A base
  // part is not one, so nested parts leave their virtual bases alone.
  if (!outer) return;
  for (auto& v : virtual_bases) {
    if (v->cls == nullptr) continue;
    v->cls->walk_pointers(object + v->offset, sink, stop_at_first, false, walk);
  }
}

// Takes at most one accepted pointer from each class part, whereas collect_this_refs() offers the
// sink all of them.
void ClassDescriptor::collect_object_refs(std::uint32_t object, PointerMemberSink& sink) {
  ClassWalk walk;
  walk_pointers(object, sink, true, true, walk);
}

void ClassDescriptor::collect_this_refs(std::uint32_t object, PointerMemberSink& sink) {
  ClassWalk walk;
  walk_pointers(object, sink, false, true, walk);
}

void ClassDescriptor::collect_functions(std::vector<Function*>& out, bool base_part) {
  for (Function* f : member_functions) {
    // Constructors and destructors of a base are not listed as functions of the derived class.
    if (base_part && (f->is_constructor() || f->is_destructor())) continue;
    // A base reached along two paths would otherwise have its functions listed twice.
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
}

void ClassDescriptor::collect_base_functions(std::vector<Function*>& out, ClassWalk& walk) {
  Enter here(walk, this);
  if (!here) return;
  // Depth first, the direct bases in declaration order.
  for (auto& b : bases) {
    // The path is checked before collect_functions() runs; Enter would refuse a cyclic base too
    // late, after its functions had been added.
    if (b->cls == nullptr || walk.on_path(b->cls)) continue;
    if (b->is_virtual && b->virtual_base == nullptr) {
      FAULT(kFaultVbc, name.c_str());
      continue;
    }
    b->cls->collect_functions(out, true);
    b->cls->collect_base_functions(out, walk);
  }
}

void ClassDescriptor::list_member_functions(ReplyWriter& out, bool with_bases) {
  std::vector<Function*> listed;
  // The class's own functions come first, constructors and destructor included, and then those of
  // the bases.
  collect_functions(listed, false);
  if (with_bases) {
    ClassWalk walk;
    collect_base_functions(listed, walk);
  }
  FunctionList list;
  for (Function* f : listed) list.append(f);
  list.list(out, max_data_size(), true);
  out.tail("0");
}

void ClassDescriptor::list_data_members(ReplyWriter& out) {
  for (auto& m : members) {
    if (out.full()) break;
    m->write_declaration(out, false);
  }
  out.tail("0");
}

// True when the class is excluded and so is each class it holds by value or derives from, at any
// depth. Static members and pointers do not count, as they are no part of the object.
bool ClassDescriptor::wholly_excluded(int depth, ClassWalk& walk) {
  // A held or base class with neither constructor nor destructor does not stand in the way. At
  // depth 0 this does not apply: the class asked about needs its own excluded flag.
  if (depth > 0 && first_constructor() == nullptr && destructor() == nullptr) return true;
  if (!(flags & kClassExcluded)) return false;
  Enter here(walk, this);
  // When the walk hits its limits the answer is no, so a class is not taken for wholly excluded on
  // an unfinished walk.
  if (!here) return false;
  ClassTable* table = model_ != nullptr ? &model_->classes() : nullptr;
  for (auto& m : members) {
    if (m->is_static() || m->type.ptype() != kKindClass) continue;
    const char* class_name = m->type.classname();
    // The class is looked up by name in the table; one that the table does not know makes the
    // answer no.
    ClassDescriptor* c = class_name != nullptr && table != nullptr ? table->find(class_name) : nullptr;
    if (c == nullptr) {
      FAULT(kFaultCantFind, class_name != nullptr ? class_name : "");
      return false;
    }
    if (c == this) {
      FAULT(kFaultSameType, m->name.c_str(), name.c_str());
      continue;
    }
    if (walk.on_path(c)) continue;  // a containment cycle: passed over like the class itself
    if (!c->wholly_excluded(depth + 1, walk)) return false;
  }
  for (auto& b : bases) {
    if (b->is_virtual || b->cls == nullptr || walk.on_path(b->cls)) continue;
    if (!b->cls->wholly_excluded(depth + 1, walk)) return false;
  }
  for (auto& v : virtual_bases) {
    if (v->cls == nullptr || walk.on_path(v->cls)) continue;
    if (!v->cls->wholly_excluded(depth + 1, walk)) return false;
  }
  return true;
}

// Sets or clears the flag each time, so a result from earlier exclusions does not linger.
void ClassDescriptor::update_wholly_excluded() {
  ClassWalk walk;
  if (wholly_excluded(0, walk))
    flags |= kClassWhollyExcluded;
  else
    flags &= ~kClassWhollyExcluded;
}

// The length of the longest chain of bases. With A alone, B deriving from A, and C from both, A
// gets 0, B gets 1 and C gets max(1 + 0, 1 + 1) = 2. The result is stored, so a shared base is
// walked once.
std::int32_t ClassDescriptor::derive(ClassWalk& walk) {
  if (derivation != -1) return derivation;
  // Tested apart from Enter so that a cycle is reported and not just refused. If A and B derive
  // from each other and A is asked first, the inner A yields 0, B stores 1 and A stores 2.
  if (walk.on_path(this)) {
    FAULT(kFaultCycle, name.c_str());
    return 0;  // not stored: the class on the path finishes its own
  }
  Enter here(walk, this);
  if (!here) return 0;
  std::int32_t d = bases.empty() ? 0 : 1;
  for (auto& b : bases) {
    std::int32_t below = 0;
    // An unresolved base still counts as one level.
    if (b->cls == nullptr)
      FAULT(kFaultBcClass, name.c_str(), b->name.empty() ? "NoName" : b->name.c_str());
    else
      below = b->cls->derive(walk);
    d = std::max(d, 1 + below);
  }
  derivation = d;
  return d;
}

// --- ClassTable ------------------------------------------------------------------------

ClassTable::ClassTable(ProgramModel* model, std::int32_t buckets)
    : table_(compare_name_keys, buckets, hash_name_key), model_(model) {
  global_ = new ClassDescriptor("[Global]", 0, 0);
  global_->flags |= kClassPseudo;
  // The compute passes skip pseudo classes, so both depths are set here; they would otherwise stay
  // at -1 for not computed.
  global_->derivation = 0;
  global_->containment = 0;
  insert(global_);
}

// A borrowed table refers to classes that another table owns: it neither deletes them nor hands
// them to a model.
ClassTable::ClassTable(std::int32_t buckets, Borrowed)
    : table_(compare_name_keys, buckets, hash_name_key), owns_(false) {}

ClassTable::~ClassTable() {
  if (owns_)
    for (ClassDescriptor* c : owned_) delete c;
}

// Returns 0 when inserted, 1 for null and 2 when the name is taken; in the last case the caller
// keeps the class.
int ClassTable::insert(ClassDescriptor* cls) {
  if (cls == nullptr) return 1;
  // index_ settles duplicates and serves find(), while table_ is what all() walks. Both must
  // change together, here and in destroy().
  if (!index_.insert(cls)) return 2;
  table_.insert(static_cast<NameKey*>(cls));
  if (!owns_) return 0;
  owned_.push_back(cls);
  // Members added before the class had a model are adopted now; later ones are adopted as they are
  // added.
  if (model_ != nullptr && cls->model_ == nullptr) {
    cls->model_ = model_;
    for (auto& m : cls->members) model_->adopt(m.get());
    for (Function* f : cls->member_functions) model_->adopt(f);
  }
  return 0;
}

ClassDescriptor* ClassTable::find(const char* class_name) {
  return index_.find(class_name);
}

void ClassTable::destroy(ClassDescriptor* cls) {
  // Another class of the same name may hold the entry; in that case the entry stays and just this
  // object goes.
  if (find(cls->name.c_str()) == cls) {
    index_.erase(cls->name);
    if (table_.find(static_cast<NameKey*>(cls)) != nullptr) table_.remove_found();
  }
  owned_.erase(std::remove(owned_.begin(), owned_.end(), cls), owned_.end());
  if (owns_) delete cls;
}

std::vector<ClassDescriptor*> ClassTable::all() { return items_of<ClassDescriptor, NameKey>(table_); }

void ClassTable::place_virtual_bases() {
  for (ClassDescriptor* c : all()) {
    if (c->is_pseudo()) continue;
    // Virtual bases sit at the end of the object, so the offsets are counted back from its size,
    // last base first. With size 24 and virtual bases of 4 and 8 bytes, the second lies at 24 - 8
    // = 16 and the first at 16 - 4 = 12.
    std::int64_t running = c->size;
    for (auto it = c->virtual_bases.rbegin(); it != c->virtual_bases.rend(); ++it) {
      VirtualBaseClass* v = it->get();
      // A base whose size is still unknown cannot be placed.
      if (v->cls == nullptr || v->cls->non_virtual_size < 0) continue;
      running -= v->cls->non_virtual_size;
      v->offset = static_cast<std::uint32_t>(running);
    }
  }
}

void ClassTable::compute_derivation() {
  for (ClassDescriptor* c : all()) {
    if (c->is_pseudo() || c->derivation != -1) continue;
    ClassWalk walk;
    c->derive(walk);
  }
}

// The depth of classes held by value: 0 with no class members, otherwise one more than the deepest
// of them. A class that holds a depth-1 class gets 2.
void ClassTable::compute_containment() {
  std::vector<ClassDescriptor*> in_progress;
  in_progress.reserve(100);
  struct Walk {
    static void contain(ClassDescriptor* c, ClassTable& table, std::vector<ClassDescriptor*>& stack) {
      // Returns without storing, so containment stays -1 and the caller's test for >= 0 passes
      // over the value.
      if (static_cast<int>(stack.size()) > kMaxClassDepth) return;
      stack.push_back(c);
      std::int32_t depth = 0;
      for (auto& m : c->members) {
        if (m->type.ptype() != kKindClass) continue;
        ClassDescriptor* inner = m->type.classp();
        // A class that is already being computed is left out, which ends containment cycles.
        if (inner == nullptr || std::find(stack.begin(), stack.end(), inner) != stack.end()) continue;
        if (inner->containment == -1) contain(inner, table, stack);
        if (inner->containment >= 0) depth = std::max(depth, 1 + inner->containment);
      }
      stack.pop_back();
      c->containment = depth;
    }
  };
  for (ClassDescriptor* c : all()) {
    if (c->is_pseudo() || c->containment != -1) continue;
    Walk::contain(c, *this, in_progress);
  }
}

void ClassTable::reset_object_counts() {
  for (ClassDescriptor* c : all()) {
    c->first_object_mark = 0;
    c->instances = 0;
  }
}

bool ClassTable::listed(ClassDescriptor* c) {
  if (c->flags & kClassPlaceholder) return false;
  if ((c->flags & kClassStruct) && !show_structs()) return false;
  return !c->name.empty();
}

// Mode 1 lists each class with 1 for included or 0 for excluded. Mode 2 lists the excluded classes
// that no pattern matches, and mode 3 those that a pattern matches, excluded or not.
void ClassTable::list_classes(ReplyWriter& out, int mode) {
  for (ClassDescriptor* c : all()) {
    if (out.full()) break;
    if (!listed(c)) continue;
    if (mode == 1) {
      out.record("%s;%d;", c->name.c_str(), c->excluded() ? 0 : 1);
      continue;
    }
    bool covered = patterns_.first_matching(c->name.c_str()) != nullptr;
    if (mode == 2 && c->excluded() && !covered) out.record("%s;", c->name.c_str());
    if (mode == 3 && covered) out.record("%s;", c->name.c_str());
  }
  if (out.full()) out.tail("\nClass List Exceeded Max Size!");
  out.tail("0");
}

// Prints the stored derivation, so callers run compute_derivation() first. Class B, included, at
// depth 1, without excluded functions and with base A at protection 1, gives "[B;1;1;0;A;1;]"
// after a line break.
void ClassTable::write_hierarchy(ReplyWriter& out, const std::vector<ClassDescriptor*>& classes) {
  for (ClassDescriptor* c : classes) {
    if (out.full()) break;
    if (!listed(c)) continue;
    std::string record = "\n[" + c->name + ";" + std::to_string(c->excluded() ? 0 : 1) + ";" +
                         std::to_string(c->derivation) + ";" +
                         std::to_string(c->has_excluded_member_functions() ? 1 : 0) + ";";
    for (auto& b : c->bases) {
      if (b->cls == nullptr) continue;
      record += b->name + ";" + std::to_string(b->protection) + ";";
    }
    record += "]";
    // The record is built in full before it goes out, so the writer gets each class as one piece.
    out.text(record.c_str());
  }
  if (out.full()) FAULT(kFaultExceeded);
  out.tail("0");
}

void ClassTable::list_hierarchy(ReplyWriter& out) {
  compute_derivation();
  write_hierarchy(out, all());
}

// Shows the named class, the classes derived from it and all bases of those, which brings in bases
// that are not related to the named class itself.
void ClassTable::list_lhierarchy(ReplyWriter& out, const char* class_name) {
  ClassDescriptor* named = find(class_name);
  if (named == nullptr) return;
  compute_derivation();
  // Borrowed, because this temporary table must not delete the classes when it goes out of scope.
  ClassTable family(256, Borrowed{});
  family.insert(named);
  for (ClassDescriptor* c : all())
    if (c != named && c->is_derived_from(named)) family.insert(c);
  // Every base of those, at any depth; a class already in the family is
  // not walked again.
  std::vector<ClassDescriptor*> todo = family.all();
  while (!todo.empty()) {
    ClassDescriptor* c = todo.back();
    todo.pop_back();
    for (auto& b : c->bases)
      if (b->cls != nullptr && family.insert(b->cls) == 0) todo.push_back(b->cls);
  }
  family.write_hierarchy(out, family.all());
}

void ClassTable::list_containment(ReplyWriter& out) {
  compute_containment();
  for (ClassDescriptor* c : all()) {
    if (out.full()) break;
    if (!listed(c)) continue;
    std::string record = "\n[" + c->name + ";" + std::to_string(c->excluded() ? 0 : 1) + ";" +
                         std::to_string(c->containment) + ";";
    for (auto& m : c->members) {
      if (m->type.ptype() != kKindClass) continue;
      ClassDescriptor* inner = m->type.classp();
      // A held class is normally less deep than its holder. In a containment cycle it may not be,
      // and it is then left out. Two members of the same class give two entries.
      if (inner == nullptr || inner->containment >= c->containment) continue;
      record += inner->name + ";0;";
    }
    record += "]]";
    out.text(record.c_str());
  }
  if (out.full()) FAULT(kFaultExceeded);
}

void ClassTable::filter_exclude(ClassDescriptor* c, bool exclude) {
  if (exclude)
    c->flags |= kClassExcluded;
  else
    c->flags &= ~(kClassExcluded | kClassWhollyExcluded);
}

void ClassTable::filter_list_match(ReplyWriter& out, ClassDescriptor* c) {
  out.record("%s;", c->name.c_str());
}

void ClassTable::filter_missing(const char* text) { FAULT(kFaultMre, text); }

void ClassTable::filter_clear_exclusions() {
  for (ClassDescriptor* c : all()) c->flags &= ~(kClassExcluded | kClassWhollyExcluded);
}

void ClassTable::set_excluded(const std::vector<std::string>& names, bool exclude) {
  for (const std::string& n : names)
    if (ClassDescriptor* c = find(n.c_str())) filter_exclude(c, exclude);
}

// To be run after a change of exclusions, since a class's result depends on the flags of its bases
// and members.
void ClassTable::update_wholly_excluded() {
  for (ClassDescriptor* c : all()) c->update_wholly_excluded();
}

// Marks the functions in derived classes that have the same signature text as f, whether or not
// they are virtual. The mark is a flag of its own, so a function's direct exclusion is not touched
// when the mark is cleared. A function without a class has nothing to override it.
void ClassTable::exclude_overriders(Function* f, bool exclude) {
  ClassDescriptor* base = f->klass;
  if (base == nullptr) return;
  std::string signature = member_signature(f);
  for (ClassDescriptor* c : all()) {
    if (c == base || !c->is_derived_from(base)) continue;
    for (Function* g : c->member_functions) {
      if (member_signature(g) != signature) continue;
      if (exclude)
        g->flags |= kFnOverrideExcluded;
      else
        g->flags &= ~kFnOverrideExcluded;
      break;
    }
  }
}
