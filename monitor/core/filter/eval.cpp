// Evaluation of filter expressions: operands filled into value sets through
// their qualifier chains, relations between the sets, and the combinators.
#include <cstring>
#include <unordered_set>

#include "monitor/core/filter/action.h"
#include "monitor/core/filter/expr.h"
#include "monitor/core/filter/filterset.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/objects.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "qexpr";
constexpr FaultRecord kFaultUnexpectedType{212, "Unexpected type of %d"};
constexpr FaultRecord kFaultTypeIs{288, "type is %d"};
constexpr FaultRecord kFaultGreaterType{431, "> check on type %d"};
constexpr FaultRecord kFaultLessType{452, "< check on type %d"};
constexpr FaultRecord kFaultQstring{398, "%s is a qstring"};
constexpr FaultRecord kFaultSize{611, "size == %d"};
// The trace of a member read, a line for each step.
constexpr FaultRecord kTraceName{560, "name %s"};
constexpr FaultRecord kTraceClass{561, "class %s"};
constexpr FaultRecord kTraceDtype{566, "dtype == %s"};
constexpr FaultRecord kTraceStringSet{571, "string replace_set"};
constexpr FaultRecord kTraceIntegerSet{574, "integer replace_set"};
constexpr FaultRecord kTraceObs{579, "obs %s"};
constexpr FaultRecord kTraceObject{580, "obs->object %s"};
constexpr FaultRecord kTraceRmPtr{586, "gptr rm ptr %s"};
constexpr FaultRecord kTraceStringValue{597, "string value %s"};
constexpr FaultRecord kTraceDtypeSize{603, "dtype size %d"};
constexpr FaultRecord kTraceGptrType{604, "gptr type %d"};
constexpr FaultRecord kTraceIntegerValue{619, "integer value %s"};

// Walks up parents, and down bases, stop at a cycle or at this depth; a
// walk over bases that meet again (diamonds repeat their bases) stops after
// this many classes.
constexpr std::size_t kMaxWalk = 4096;
constexpr std::size_t kMaxBaseVisits = 100000;

using E = QSet::Element;

// What a qualifier tells fill about the rest of the chain: kFail gives up the operand and makes
// the relation 0, kGoOn hands the new set to the next code, and kEnd stops with the set as the
// operand's final values.
enum class Step { kFail, kGoOn, kEnd };

// The qualifier's input types as bits of 1 << type.
constexpr std::uint32_t bit(QSet::Type t) { return 1u << t; }
constexpr std::uint32_t kAnyType = 0xffffffff;

const char* name_of(const Observer* o) { return o->naming().name.c_str(); }

// The loop reads the old elements between begin_replace and finish_replace, so it counts on the
// set keeping its old count and order until then. The other qualifiers that use begin_replace work
// the same way.
Step matched(QSet& s, const std::string&) {
  s.begin_replace(QSet::kIntegers);
  for (std::size_t i = 0; i < s.count(); ++i) s.add(QSet::of_int(QSet::to<Filter>(s.element(i))->match_count));
  s.finish_replace();
  return Step::kEnd;
}

// One object without a parent fails the whole operand, even when others in the set have one.
// Otherwise each object gives way to its parent, and the chain can go on from there.
Step parent(QSet& s, const std::string&) {
  s.begin_replace(QSet::kObjects);
  for (std::size_t i = 0; i < s.count(); ++i) {
    Observer* p = QSet::to<Observer>(s.element(i))->parent();
    if (p == nullptr) return Step::kFail;
    s.add(QSet::of(p));
  }
  s.finish_replace();
  return Step::kGoOn;
}

// An object can have many ancestors or none, so the results are appended apart from the old
// elements until switch_arrays puts them in place. The object itself is left out and its nearest
// parent comes first. A root object adds nothing, which is no failure here.
Step ancestor(QSet& s, const std::string&) {
  s.begin_new(QSet::kObjects);
  for (std::size_t i = 0; i < s.count(); ++i) {
    std::unordered_set<const Observer*> seen;
    for (Observer* p = QSet::to<Observer>(s.element(i))->parent(); p != nullptr && seen.size() < kMaxWalk;
         p = p->parent()) {
      // A parent met twice on this walk means a cycle, and the walk ends before adding it again.
      if (!seen.insert(p).second) break;
      s.append(QSet::of(p));
    }
  }
  s.switch_arrays();
  return Step::kGoOn;
}

Step offspring(QSet&, const std::string&) {
  FAULT(kFaultTypeIs, static_cast<int>(Rqual::kOffspring));
  return Step::kEnd;
}

Step class_of(QSet& s, const std::string&) {
  // The input type is taken before begin_replace names the new one, since it decides how the
  // elements are cast below.
  const bool objects = s.type() == QSet::kObjects;
  s.begin_replace(QSet::kClasses);
  for (std::size_t i = 0; i < s.count(); ++i) {
    ClassDescriptor* c = nullptr;
    if (objects) {
      c = QSet::to<Observer>(s.element(i))->cls();
    } else {
      // A message yields the class of its function. A missing function, or one without a class,
      // leaves null, and then the operand fails as a whole.
      const Function* f = QSet::to<const mdesc>(s.element(i))->function;
      c = f != nullptr ? f->klass : nullptr;
    }
    if (c == nullptr) return Step::kFail;
    s.add(QSet::of(c));
  }
  s.finish_replace();
  return Step::kGoOn;
}

Step previous(QSet& s, const std::string&) {
  MessageStack& stack = s.message().run().stack();
  s.begin_replace(QSet::kMessages);
  for (std::size_t i = 0; i < s.count(); ++i) {
    // The index is negative for a message that is not on the stack. With 5 messages and at = 2 the
    // difference is 3, so the message at 3 is taken; at = 3 leaves a difference of 2 and fails,
    // because 4 is the bottom.
    const int at = stack.index_of(QSet::to<const mdesc>(s.element(i)));
    // The message below must not be the bottom's pseudo message.
    if (at < 0 || stack.count() - static_cast<std::size_t>(at) < 3) return Step::kFail;
    s.add(QSet::of(stack.get(static_cast<std::size_t>(at) + 1)));
  }
  s.finish_replace();
  return Step::kGoOn;
}

Step id(QSet& s, const std::string&) {
  const bool objects = s.type() == QSet::kObjects;
  s.begin_replace(QSet::kIdentities);
  for (std::size_t i = 0; i < s.count(); ++i) {
    const E e = s.element(i);
    // An object is identified by its address(), a class or message by the element value it already
    // has, so only objects change here.
    s.add(objects ? static_cast<E>(QSet::to<Observer>(e)->address()) : e);
  }
  s.finish_replace();
  return Step::kEnd;
}

// The field is a template argument so that each use in kQualifiers is a plain function with the
// signature that apply expects.
template <std::int32_t ObjectName::*Field>
Step object_number(QSet& s, const std::string&) {
  s.begin_replace(QSet::kIntegers);
  for (std::size_t i = 0; i < s.count(); ++i) s.add(QSet::of_int(QSet::to<Observer>(s.element(i))->naming().*Field));
  s.finish_replace();
  return Step::kEnd;
}

// Each base's own bases come before it; the plain bases before the virtual
// ones.
struct BaseWalk {
  std::vector<const ClassDescriptor*> path;
  std::size_t visits = 0;
};

// Leaves c itself out. If D has the plain bases B and C, and both have A, the result is A, B, A,
// C. path holds the classes from the start down to c, so a base found on it is a cycle and is
// skipped, while one met again on another branch is repeated.
void all_bases(QSet& s, const ClassDescriptor* c, BaseWalk& walk) {
  // This return comes before the push, so push_back and pop_back stay paired.
  if (walk.path.size() >= kMaxWalk) return;
  walk.path.push_back(c);
  auto visit = [&](const ClassDescriptor* base) {
    if (base == nullptr || walk.visits >= kMaxBaseVisits) return;
    for (const ClassDescriptor* on : walk.path) {
      if (on == base) return;
    }
    ++walk.visits;
    all_bases(s, base, walk);
    s.append(QSet::of(base));
  };
  for (const auto& b : c->bases) {
    if (!b->is_virtual) visit(b->cls);
  }
  for (const auto& v : c->virtual_bases) visit(v->cls);
  walk.path.pop_back();
}

Step baseclass(QSet& s, const std::string&) {
  s.begin_new(QSet::kClasses);
  for (std::size_t i = 0; i < s.count(); ++i) {
    // Each class gets a fresh walk, so the visits of one do not use up the limit of the next.
    BaseWalk walk;
    all_bases(s, QSet::to<const ClassDescriptor>(s.element(i)), walk);
  }
  s.switch_arrays();
  return Step::kGoOn;
}

Step ibaseclass(QSet& s, const std::string&) {
  s.begin_new(QSet::kClasses);
  for (std::size_t i = 0; i < s.count(); ++i) {
    const auto* c = QSet::to<const ClassDescriptor>(s.element(i));
    // Takes one level only. Virtual bases are passed over here and come from virtual_bases below,
    // after the plain ones.
    for (const auto& b : c->bases) {
      if (!b->is_virtual && b->cls != nullptr) s.append(QSet::of(b->cls));
    }
    for (const auto& v : c->virtual_bases) {
      if (v->cls != nullptr) s.append(QSet::of(v->cls));
    }
  }
  s.switch_arrays();
  return Step::kGoOn;
}

Step type(QSet& s, const std::string&) {
  s.begin_replace(QSet::kStrings);
  for (std::size_t i = 0; i < s.count(); ++i) {
    const Function* f = QSet::to<const mdesc>(s.element(i))->function;
    // The word for whatever is neither constructor nor destructor, a message without a function
    // included.
    const char* word = "ORD";
    if (f != nullptr && f->is_constructor())
      word = "CTOR";
    else if (f != nullptr && f->is_destructor())
      word = "DTOR";
    s.add(QSet::of(word));
  }
  s.finish_replace();
  return Step::kEnd;
}

Step name(QSet& s, const std::string&) {
  const QSet::Type from = s.type();
  // Function names become kQstrings, which lets texts_equal drop the part before the first "::"
  // when the other side is a plain string. Names of objects, classes and filters are kStrings and
  // are compared uncut.
  s.begin_replace(from == QSet::kMessages ? QSet::kQstrings : QSet::kStrings);
  for (std::size_t i = 0; i < s.count(); ++i) {
    const E e = s.element(i);
    const char* text = nullptr;
    switch (from) {
      case QSet::kObjects: text = name_of(QSet::to<Observer>(e)); break;
      case QSet::kClasses: text = QSet::to<ClassDescriptor>(e)->name.c_str(); break;
      case QSet::kFilters: text = QSet::to<Filter>(e)->name.c_str(); break;
      default: {
        Function* f = QSet::to<const mdesc>(e)->function;
        // Without a function the text is null. It still enters the set, and texts_equal lets it
        // match nothing.
        text = f != nullptr ? f->um_name() : nullptr;
      }
    }
    s.add(QSet::of(text));
  }
  s.finish_replace();
  return Step::kEnd;
}

Step memory(QSet& s, const std::string&) {
  static constexpr const char* kWords[] = {nullptr, "HEAP", "AUTO", "STATIC", "AGGR", "TEMP"};
  s.begin_replace(QSet::kStrings);
  for (std::size_t i = 0; i < s.count(); ++i) {
    const std::int32_t t = QSet::to<Observer>(s.element(i))->naming().creation_type;
    // A creation type outside 1 to 5 adds no word and must not index kWords. The set can therefore
    // shrink or end up empty, and an empty set makes the relation 0.
    if (t >= 1 && t <= 5) s.add(QSet::of(kWords[t]));
  }
  s.finish_replace();
  return Step::kEnd;
}

// The member's value in the object at address: a text kept by the set, or
// an integer.
E member_value(QSet& s, DType& t, GPtr& at, bool strings) {
  TargetAccess& target = s.message().run().target();
  FAULT(kTraceRmPtr, format_pointer(at.abs_address()).c_str());
  if (strings) {
    // A char pointer member holds the address of its text, so that address is read first: a far
    // one as a pointer, a near one as an unsigned short. For a char array the text starts at the
    // member itself.
    std::uint32_t text = at.abs_address();
    const int kind = t.ptype();
    FAULT(kTraceGptrType, kind);
    if (kind == kKindFarPointer)
      text = target.read_pointer(text);
    else if (kind == kKindNearPointer)
      text = target.read_unsigned_short(text);
    // The element is only a pointer to the text, so the text must outlive this call; keep_text
    // leaves it with the set.
    const char* value = s.keep_text(target.read_string(text));
    FAULT(kTraceStringValue, value);
    return QSet::of(value);
  }
  const unsigned size = t.size();
  FAULT(kTraceDtypeSize, static_cast<int>(size));
  // The int8_t cast below keeps the sign, so a byte 0xFF gives -1 and not 255. A size other than
  // 1, 2 or 4 is reported and the value stays 0.
  std::int32_t value = 0;
  switch (size) {
    case 1: value = static_cast<std::int8_t>(target.read_byte(at.abs_address())); break;
    case 2: value = target.read_short(at.abs_address()); break;
    case 4: value = target.read_long(at.abs_address()); break;
    default: FAULT(kFaultSize, static_cast<int>(size));
  }
  FAULT(kTraceIntegerValue, format_hex32(static_cast<std::uint32_t>(value)).c_str());
  return QSet::of_int(value);
}

Step member(QSet& s, const std::string& path) {
  // ancestor can leave an empty set, and the next step needs a first element.
  if (s.count() == 0) return Step::kFail;
  // The first object is resolved ahead of the loop because its member decides for the whole set
  // whether texts or integers are collected, and begin_replace needs that type. A failure here
  // fails the operand, while a later object is just skipped.
  Observer* first = QSet::to<Observer>(s.element(0));
  ClassDescriptor* c = first->cls();
  FAULT(kTraceName, path.c_str());
  if (c == nullptr) return Step::kFail;
  FAULT(kTraceClass, c->name.c_str());
  GPtr at;
  at.set_address(first->address());
  bool is_static = false;
  DType* t = c->resolve_member(path.c_str(), at, is_static);
  FAULT(kTraceDtype, format_pointer(t).c_str());
  if (t == nullptr) return Step::kFail;
  const bool strings = t->is_char_pointer() || t->is_char_array();
  FAULT(strings ? kTraceStringSet : kTraceIntegerSet);
  s.begin_replace(strings ? QSet::kStrings : QSet::kIntegers);
  for (std::size_t i = 0; i < s.count(); ++i) {
    Observer* o = QSet::to<Observer>(s.element(i));
    FAULT(kTraceObs, format_pointer(o).c_str());
    FAULT(kTraceObject, format_pointer(&o->naming()).c_str());
    ClassDescriptor* oc = o->cls();
    if (oc == nullptr) continue;
    GPtr member_at;
    // The lookup starts at the object's address and member_value reads wherever the pointer stands
    // afterwards, so each object needs a pointer of its own.
    member_at.set_address(o->address());
    DType* ot = oc->resolve_member(path.c_str(), member_at, is_static);
    // A later object whose class lacks the member gives no value.
    if (ot == nullptr) continue;
    s.add(member_value(s, *ot, member_at, strings));
  }
  s.finish_replace();
  return Step::kEnd;
}

// accepts must name no type that apply cannot cast, because fill tests it before the call and the
// functions trust the set's type.
struct QualRow {
  Rqual code;
  const char* word;
  std::uint32_t accepts;  // bits of the input set types
  Step (*apply)(QSet& set, const std::string& member);
};

// Rows are found by code, so their order is free, but a code should stand here once, as the first
// match wins. Of these functions only member uses the path that apply is given.
constexpr QualRow kQualifiers[] = {
    {Rqual::kMatched, "matched", bit(QSet::kFilters), matched},
    {Rqual::kParent, "parent", bit(QSet::kObjects), parent},
    {Rqual::kAncestor, "ancestor", bit(QSet::kObjects), ancestor},
    {Rqual::kOffspring, "offspring", kAnyType, offspring},
    {Rqual::kClass, "class", bit(QSet::kObjects) | bit(QSet::kMessages), class_of},
    {Rqual::kMethod, "previous", bit(QSet::kMessages), previous},
    {Rqual::kId, "id", bit(QSet::kObjects) | bit(QSet::kClasses) | bit(QSet::kMessages), id},
    {Rqual::kCreationNumber, "instance", bit(QSet::kObjects), object_number<&ObjectName::instance>},
    {Rqual::kCreationLevel, "clevel", bit(QSet::kObjects), object_number<&ObjectName::level>},
    {Rqual::kBaseclass, "baseclass", bit(QSet::kClasses), baseclass},
    {Rqual::kType, "type", bit(QSet::kMessages), type},
    {Rqual::kName, "name",
     bit(QSet::kObjects) | bit(QSet::kClasses) | bit(QSet::kFilters) | bit(QSet::kMessages), name},
    {Rqual::kMemory, "memory", bit(QSet::kObjects), memory},
    {Rqual::kIbaseclass, "ibaseclass", bit(QSet::kClasses), ibaseclass},
    {Rqual::kMember, "member", bit(QSet::kObjects), member},
};

const QualRow* row_of(Rqual code) {
  for (const QualRow& row : kQualifiers) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// A qualified name compared with a plain one: the part after its first
// "::".
const char* unqualified(const char* text) {
  // "A::f" gives "f" and "A::B::f" gives "B::f". A text without "::" is reported and used whole.
  const char* colons = std::strstr(text, "::");
  if (colons == nullptr) {
    FAULT(kFaultQstring, text);
    return text;
  }
  return colons + 2;
}

bool texts_equal(const char* left, const char* right, QSet::Type left_type, QSet::Type right_type) {
  // A missing name matches nothing.
  if (left == nullptr || right == nullptr) return false;
  // Only a pair of different types is cut: the function name "A::f" matches the string "f", while
  // two qualified names must agree in full.
  if (right_type == QSet::kStrings && left_type == QSet::kQstrings) left = unqualified(left);
  if (right_type == QSet::kQstrings && left_type == QSet::kStrings) right = unqualified(right);
  return std::strcmp(left, right) == 0;
}

// One matching pair is enough: {1, 2} against {2, 3} gives 1, and an empty side gives 0. The right
// type alone picks the comparison, since RelationNode has already put both types through
// comparable. Values other than texts are compared as raw elements.
int equal(const QSet& l, const QSet& r) {
  const bool texts = r.type() == QSet::kStrings || r.type() == QSet::kQstrings;
  for (std::size_t i = 0; i < l.count(); ++i) {
    for (std::size_t j = 0; j < r.count(); ++j) {
      const bool same = texts ? texts_equal(QSet::to<const char>(l.element(i)), QSet::to<const char>(r.element(j)),
                                            l.type(), r.type())
                              : l.element(i) == r.element(j);
      if (same) return 1;
    }
  }
  return 0;
}

// Serves both > and <, and again one pair is enough. {3, 8} against {5} is therefore greater,
// through 8, and also less, through 3.
int greater(const QSet& l, const QSet& r, bool less) {
  if (l.type() != QSet::kIntegers) {
    if (less)
      FAULT(kFaultLessType, static_cast<int>(l.type()));
    else
      FAULT(kFaultGreaterType, static_cast<int>(l.type()));
    return 0;
  }
  for (std::size_t i = 0; i < l.count(); ++i) {
    for (std::size_t j = 0; j < r.count(); ++j) {
      const std::int32_t a = QSet::to_int(l.element(i));
      const std::int32_t b = QSet::to_int(r.element(j));
      if (less ? a < b : a > b) return 1;
    }
  }
  return 0;
}

}  // namespace

const char* rqual_word(Rqual code) {
  const QualRow* row = row_of(code);
  return row != nullptr ? row->word : "?";
}

// Binds a filter operand to the filter its name stands for; fill refuses the operand until that is
// done. A failed lookup sets message and leaves checked false, so a later check tries again, while
// a success is not looked up a second time.
int Qexpr::check(Filterset& set, std::string& message) {
  if (checked) return 1;
  if (kind == kExpression && object.kind == Robject::kFilter) {
    object.filter = set.find_filter(object.filter_name);
    if (object.filter == nullptr) {
      message = string_printf("filter %s not specified", object.filter_name.c_str());
      return 0;
    }
  }
  checked = true;
  return 1;
}

// An atom gives a single value and has no chain. Any other operand starts from one object, message
// or filter, which the chain then turns into the final set. The set must have been reset with the
// current message, since the operand is taken from there. An empty chain leaves the start value,
// so that two objects can be compared directly.
bool Qexpr::fill(QSet& values) const {
  if (kind == kAtom) {
    switch (atom.kind) {
      case Ratom::kNumber: values.assign(QSet::kIntegers, QSet::of_int(atom.number)); break;
      case Ratom::kString: values.assign(QSet::kStrings, QSet::of(atom.text.c_str())); break;
      case Ratom::kQualified: values.assign(QSet::kQstrings, QSet::of(atom.text.c_str())); break;
    }
    return true;
  }
  const mdesc& m = values.message();
  switch (object.kind) {
    case Robject::kFrom: values.assign(QSet::kObjects, QSet::of(m.source)); break;
    case Robject::kTo: values.assign(QSet::kObjects, QSet::of(m.target)); break;
    case Robject::kMethod: values.assign(QSet::kMessages, QSet::of(&m)); break;
    case Robject::kFilter:
      // An unchecked operand names no filter yet.
      if (object.filter == nullptr) return false;
      values.assign(QSet::kFilters, QSet::of(object.filter));
      break;
  }
  // A call without a source or target object has nothing to qualify.
  if (values.element(0) == 0) return false;
  // Each step works on the type the step before it left. For a source object with the codes kClass
  // and kName the set goes from kObjects to kClasses to kStrings, where name ends the chain.
  for (Rqual code : chain.codes) {
    const QualRow* row = row_of(code);
    if (row == nullptr) return false;
    // This test must precede apply, which casts the elements by the set's type. A kMatched code on
    // an object set stops here, as its row accepts kFilters alone.
    if ((row->accepts & bit(values.type())) == 0) {
      FAULT(kFaultUnexpectedType, static_cast<int>(values.type()));
      return false;
    }
    const Step step = row->apply(values, chain.member);
    if (step == Step::kFail) return false;
    if (step == Step::kEnd) break;
  }
  return true;
}

// The right side is evaluated only when the left one holds. Any nonzero result counts as true, and
// the node itself gives 0 or 1.
int AndNode::evaluate(Filterset& set, const mdesc& message) {
  return left_->evaluate(set, message) != 0 && right_->evaluate(set, message) != 0 ? 1 : 0;
}

// Stops at the first operand that fails, so message keeps the text of that failure.
int AndNode::check(Filterset& set, std::string& message) {
  return left_->check(set, message) != 0 && right_->check(set, message) != 0 ? 1 : 0;
}

int OrNode::evaluate(Filterset& set, const mdesc& message) {
  return left_->evaluate(set, message) != 0 || right_->evaluate(set, message) != 0 ? 1 : 0;
}

// Both sides must pass, although one is enough in evaluate: either may be evaluated later and
// needs its filter bound.
int OrNode::check(Filterset& set, std::string& message) {
  return left_->check(set, message) != 0 && right_->check(set, message) != 0 ? 1 : 0;
}

// A relation whose operand cannot be filled gives 0, so its negation holds. Negating a test on the
// source is thus true for a call that has no source object.
int NotNode::evaluate(Filterset& set, const mdesc& message) { return operand_->evaluate(set, message) != 0 ? 0 : 1; }

// The result is passed on without being negated, since it tells whether the names were found and
// not whether the expression holds.
int NotNode::check(Filterset& set, std::string& message) { return operand_->check(set, message); }

// The two sets belong to the node and are used again for each call, so both are reset before
// either is filled; fill reads the message from them.
int RelationNode::evaluate(Filterset& set, const mdesc& message) {
  left_values_.reset(message, set);
  right_values_.reset(message, set);
  // An operand without values makes the relation 0 whatever its kind, and the right side is not
  // filled when the left one fails.
  if (!left_->fill(left_values_) || !right_->fill(right_values_)) return 0;
  // Both types are known only after the chains have run, so this test cannot move ahead of the
  // fills. It also keeps equal and greater from casting elements of types that do not go together.
  if (!comparable(left_values_.type(), right_values_.type())) return 0;
  switch (kind_) {
    case kEqual: return equal(left_values_, right_values_);
    case kGreater: return greater(left_values_, right_values_, false);
    case kLess: return greater(left_values_, right_values_, true);
  }
  return 0;
}

// Must succeed before evaluate can give a result for a filter operand, because it binds the
// filters on both sides.
int RelationNode::check(Filterset& set, std::string& message) {
  return left_->check(set, message) != 0 && right_->check(set, message) != 0 ? 1 : 0;
}
