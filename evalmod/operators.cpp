/*
 * Applies operators, casts and calls to operands that are already evaluated. apply_binary looks up
 * the operator's row, turns a left name into its value if the row asks for that, and runs the
 * row's function. That function returns false for operand classes it does not take, and
 * apply_binary then writes the refusal; it returns true with out still null when the failure has
 * been reported elsewhere. Whatever needs the debugged program's types goes through a ValueRecord,
 * passed to the type interface by far address and turned back into a Value by value_from_record.
 */
#include "evalmod/operators.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/monitor16/exptypeif.h"

namespace {

using Fn = bool (*)(Session& s, BinaryOp op, const Value& l, const Value& r, ValuePtr& out);

// Numbers made by operators wrap in 32 bits, as the debugged program's do.
std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }
// Arithmetic is done unsigned because signed overflow is undefined in C++: 2147483647 + 1 becomes
// 0x80000000, which wrap gives back as -2147483648.
std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }

ValuePtr make_int(std::int32_t v) { return std::make_unique<IntValue>(v); }
ValuePtr make_double(double v) { return std::make_unique<DoubleValue>(v); }
ValuePtr make_bool(bool v) { return make_int(v ? 1 : 0); }

// An address travels as a signed long in a Value, so -16 stands for 0xFFFFFFF0.
std::uint32_t address_of(const Value& v) { return u(v.as_long()); }

// S(P): the size the type interface gives for the record of pointer P.
std::uint32_t size_of_pointer(const Value& p) {
  ValueRecord record;
  init_record(record);
  record.kind = kKindPointer;
  record.type = p.type_handle();
  record.value.addr = address_of(p);
  // The far address is that of a local record, so it is good for this call only.
  return EXPTYPEIF_SIZE_OF_TYPE(far_from(&record));
}

bool is_int(const Value& v) { return v.is(ValueCode::Int); }
bool is_double(const Value& v) { return v.is(ValueCode::Double); }
bool is_ptr(const Value& v) { return v.is(ValueCode::Ptr); }
bool is_int_or_ptr(const Value& v) { return is_int(v) || is_ptr(v); }

std::string decimal(const Value& v) { return std::to_string(v.as_long()); }

bool member(Session& s, BinaryOp, const Value& l, const Value& r, ValuePtr& out) {
  // The member must arrive as a name, not as its value; "." and "->" share this function and both
  // need an address on the left.
  if (!l.is_address() || !r.is(ValueCode::Name)) return false;
  ValueRecord record;
  init_record(record);
  EXPTYPEIF_GET_MEMBER(address_of(l), l.type_handle(), far_from(r.text()), far_from(&record));
  out = value_from_record(s, record, r.text());
  // True even when out is null: the operand classes were accepted, and a second text about them
  // would be wrong.
  return true;
}

// Nothing is written to the debugged program: the result is the new value.
bool assign(Session&, BinaryOp, const Value& l, const Value& r, ValuePtr& out) {
  if (!l.is(ValueCode::Name)) return false;
  if (is_int(r)) {
    out = make_int(r.as_long());
  } else if (is_double(r)) {
    out = make_double(r.as_double());
  } else if (is_ptr(r)) {
    // The pointer keeps the text and type handle of the right side, so the result can still be
    // dereferenced or indexed as that type.
    out = make_pointer(r.text(), address_of(r), r.type_handle());
  } else {
    return false;
  }
  return true;
}

bool add(Session&, BinaryOp, const Value& l, const Value& r, ValuePtr& out) {
  if (is_int(l) && is_int(r)) {
    out = make_int(wrap(u(l.as_long()) + u(r.as_long())));
  } else if (is_int(l) && is_double(r)) {
    out = make_double(l.as_double() + r.as_double());
  } else if (is_int(l) && is_ptr(r)) {
    // The number counts elements, not bytes. With elements of 4 bytes, 3 + a pointer to 1000 gives
    // 1012, and -1 wraps to the right address, 996.
    out = make_pointer(r.text(), address_of(r) + u(l.as_long()) * size_of_pointer(r), r.type_handle());
  } else if (is_double(l) && !is_ptr(r)) {
    out = make_double(l.as_double() + r.as_double());
  } else if (is_ptr(l) && is_int(r)) {
    out = make_pointer(l.text(), address_of(l) + u(r.as_long()) * size_of_pointer(l), l.type_handle());
  } else {
    return false;
  }
  return true;
}

bool subtract(Session&, BinaryOp, const Value& l, const Value& r, ValuePtr& out) {
  if (is_int(l) && is_int(r)) {
    out = make_int(wrap(u(l.as_long()) - u(r.as_long())));
  } else if ((is_int(l) && is_double(r)) || (is_double(l) && r.is_number())) {
    out = make_double(l.as_double() - r.as_double());
  } else if (is_int(l) && is_ptr(r)) {
    // Here too the number is scaled by the element size before the address is taken from it.
    out = make_pointer(r.text(), u(l.as_long()) * size_of_pointer(r) - address_of(r), r.type_handle());
  } else if (is_ptr(l) && is_int(r)) {
    out = make_pointer(l.text(), address_of(l) - u(r.as_long()) * size_of_pointer(l), l.type_handle());
  } else {
    // Two pointers end up here: their difference is refused.
    return false;
  }
  return true;
}

bool multiply(Session&, BinaryOp, const Value& l, const Value& r, ValuePtr& out) {
  if (is_int(l) && is_int(r)) {
    out = make_int(wrap(u(l.as_long()) * u(r.as_long())));
  } else if (l.is_number() && r.is_number()) {
    out = make_double(l.as_double() * r.as_double());
  } else {
    return false;
  }
  return true;
}

bool divide(Session& s, BinaryOp op, const Value& l, const Value& r, ValuePtr& out) {
  if (!l.is_number()) return false;
  // Tested before the class of the right operand, so a zero gets this text whatever its class.
  if (r.as_double() == 0.0) {
    error_cannot(s, "divide by 0");
    // True with out null: the text is written, and false would add a refusal to it.
    return true;
  }
  if (!r.is_number()) return false;
  if (op == BinaryOp::kDiv) {
    // Division gives a double even for two integers: 7 / 2 is 3.5.
    out = make_double(l.as_double() / r.as_double());
    return true;
  }
  std::int32_t dividend = l.as_long();
  std::int32_t divisor = r.as_long();
  // The remainder works on longs, and a fraction that passed the test above may be 0 as a long.
  if (divisor == 0) {
    error_cannot(s, "divide by 0");
  } else {
    out = make_int(divisor == -1 ? 0 : dividend % divisor);  // INT_MIN % -1 overflows
  }
  return true;
}

bool shift(Session&, BinaryOp op, const Value& l, const Value& r, ValuePtr& out) {
  if (!is_int(l) || !is_int_or_ptr(r)) return false;
  // Only the low 16 bits count: 65537 shifts by 1, and -1 becomes 65535, which shifts everything
  // out.
  unsigned count = u(r.as_long()) & 0xFFFFu;
  std::int32_t v = l.as_long();
  if (op == BinaryOp::kShl) {
    out = make_int(count >= 32 ? 0 : wrap(u(v) << count));
  } else {
    // C++ leaves shifts of 32 or more undefined, so their outcome is spelled out: the sign fills
    // the word, and -8 >> 40 gives -1.
    out = make_int(count >= 32 ? (v < 0 ? -1 : 0) : v >> count);
  }
  return true;
}

// Equality: 1 when equal, 0 when not, -1 when the combination is not one.
int equal(const Value& l, const Value& r) {
  // Integers and pointers compare as 32-bit longs; a double on either side moves the comparison to
  // doubles.
  if (is_int_or_ptr(l) && is_int_or_ptr(r)) return l.as_long() == r.as_long();
  if ((is_int_or_ptr(l) && is_double(r)) || (is_double(l) && (r.is_number() || is_ptr(r)))) {
    return l.as_double() == r.as_double();
  }
  // A pattern is matched against the decimal digits, so 42 is tried as the text "42". The pattern
  // may stand on either side.
  if (is_int(l) && r.is(ValueCode::Re)) return r.match_text(decimal(l).c_str());
  if (l.is(ValueCode::String) && r.is(ValueCode::String)) return std::strcmp(l.text(), r.text()) == 0;
  if (l.is(ValueCode::String) && r.is(ValueCode::Re)) return r.match_text(l.text());
  if (l.is(ValueCode::Re) && is_int(r)) return l.match_text(decimal(r).c_str());
  if (l.is(ValueCode::Re) && r.is(ValueCode::String)) return l.match_text(r.text());
  return -1;
}

bool equality(Session&, BinaryOp op, const Value& l, const Value& r, ValuePtr& out) {
  int e = equal(l, r);
  // The -1 must be caught here, since "!=" would otherwise turn a refused pair into an answer.
  if (e < 0) return false;
  out = make_bool(op == BinaryOp::kEq ? e == 1 : e == 0);
  return true;
}

// The default stands for ">", the one operator left among the four rows that lead here.
template <typename T>
bool ordered(BinaryOp op, T a, T b) {
  switch (op) {
    case BinaryOp::kLe: return a <= b;
    case BinaryOp::kGe: return a >= b;
    case BinaryOp::kLt: return a < b;
    default: return a > b;
  }
}

bool ordering(Session&, BinaryOp op, const Value& l, const Value& r, ValuePtr& out) {
  if (is_int_or_ptr(l) && is_int_or_ptr(r)) {
    out = make_bool(ordered(op, l.as_long(), r.as_long()));
  } else if ((is_int_or_ptr(l) && is_double(r)) || (is_double(l) && (r.is_number() || is_ptr(r)))) {
    out = make_bool(ordered(op, l.as_double(), r.as_double()));
  } else if (l.is(ValueCode::String) && r.is(ValueCode::String)) {
    // The sign of strcmp is ordered against 0: for "ab" < "b" it is negative, so the answer is 1.
    out = make_bool(ordered(op, std::strcmp(l.text(), r.text()), 0));
  } else {
    return false;
  }
  return true;
}

std::uint32_t bitwise(BinaryOp op, std::uint32_t a, std::uint32_t b) {
  switch (op) {
    case BinaryOp::kBitAnd: return a & b;
    case BinaryOp::kBitXor: return a ^ b;
    default: return a | b;
  }
}

bool bits(Session&, BinaryOp op, const Value& l, const Value& r, ValuePtr& out) {
  if (is_int(l) && is_int(r)) {
    out = make_int(wrap(bitwise(op, u(l.as_long()), u(r.as_long()))));
  } else if (is_int(l) && is_ptr(r)) {
    // The result stays a pointer of the same type: 0x1007 & 0xFFF0 gives a pointer to 0x1000.
    out = make_pointer(r.text(), bitwise(op, u(l.as_long()), address_of(r)), r.type_handle());
  } else if (is_ptr(l) && is_int_or_ptr(r)) {
    out = make_pointer(l.text(), bitwise(op, address_of(l), u(r.as_long())), l.type_handle());
  } else {
    return false;
  }
  return true;
}

// Both operands have been evaluated by the time this runs, so a failing right side fails the whole
// expression even when the left side would decide it.
bool logical(Session&, BinaryOp op, const Value& l, const Value& r, ValuePtr& out) {
  if (!is_int(l) || !is_int(r)) return false;
  bool a = l.as_long() != 0;
  bool b = r.as_long() != 0;
  out = make_bool(op == BinaryOp::kAnd ? a && b : a || b);
  return true;
}

struct BinaryRow {
  BinaryOp op;
  const char* word;
  bool resolves_name;  // a name as left operand stands for its value
  Fn fn;
};

// The rows must stand in the order of BinaryOp, because row uses the enum value as the index; the
// op field is not consulted.
const BinaryRow kBinary[] = {
    {BinaryOp::kDot, ".", false, member},        {BinaryOp::kArrow, "->", false, member},
    {BinaryOp::kAssign, "=", false, assign},     {BinaryOp::kAdd, "+", true, add},
    {BinaryOp::kSub, "-", true, subtract},       {BinaryOp::kMul, "*", true, multiply},
    {BinaryOp::kDiv, "/", true, divide},         {BinaryOp::kMod, "%", true, divide},
    {BinaryOp::kShl, "<<", true, shift},         {BinaryOp::kShr, ">>", true, shift},
    {BinaryOp::kEq, "==", false, equality},      {BinaryOp::kNe, "!=", false, equality},
    {BinaryOp::kLe, "<=", false, ordering},      {BinaryOp::kGe, ">=", false, ordering},
    {BinaryOp::kLt, "<", false, ordering},       {BinaryOp::kGt, ">", false, ordering},
    {BinaryOp::kBitAnd, "&", true, bits},        {BinaryOp::kBitXor, "^", true, bits},
    {BinaryOp::kBitOr, "|", true, bits},         {BinaryOp::kAnd, "&&", false, logical},
    {BinaryOp::kOr, "||", false, logical},
};

const BinaryRow& row(BinaryOp op) { return kBinary[static_cast<int>(op)]; }

// Indexed by UnaryOp, so the order must follow that enum.
const char* const kUnaryWords[] = {"*", "&", "-", "!", "sizeof", "~"};

ValuePtr size_of_record(ValueRecord& record) {
  return make_int(wrap(EXPTYPEIF_SIZE_OF_TYPE(far_from(&record))));
}

}  // namespace

const char* binary_word(BinaryOp op) { return row(op).word; }

ValuePtr resolve_name(Session& s, const char* name) {
  ValueRecord record;
  // The record goes out with kind undefined and comes back so for an unknown name, which is how
  // the failure is noticed.
  init_record(record);
  EXPTYPEIF_GET_VALUE(s.context(), far_from(name), far_from(&record));
  return value_from_record(s, record, name);
}

ValuePtr apply_binary(Session& s, BinaryOp op, const Value& left, const Value& right) {
  const BinaryRow& r = row(op);
  if (r.resolves_name && left.is(ValueCode::Name)) {
    ValuePtr value = resolve_name(s, left.text());
    // The second pass uses the same row with the value in place of the name. In a += 2 this is
    // where a is read.
    return value ? apply_binary(s, op, *value, right) : nullptr;
  }
  ValuePtr out;
  if (!r.fn(s, op, left, right, out)) error_cannot_evaluate(s, left.type_name(), r.word, right.type_name());
  return out;
}

// A case that does not take the operand's class breaks out of the switch to the shared refusal at
// the end; the others return directly.
ValuePtr apply_unary(Session& s, UnaryOp op, const Value& v) {
  ValueRecord record;
  init_record(record);
  switch (op) {
    case UnaryOp::kDeref:
      if (!is_ptr(v)) break;
      EXPTYPEIF_DEREFERENCE(address_of(v), v.type_handle(), far_from(&record));
      return value_from_record(s, record, v.text());
    case UnaryOp::kAddressOf:
      // The operand has to be a name, since a value no longer tells where it came from.
      if (!v.is(ValueCode::Name)) break;
      EXPTYPEIF_ADDRESS_OF_NAME(s.context(), far_from(v.text()), far_from(&record));
      return value_from_record(s, record, v.text());
    case UnaryOp::kNegate:
      // Subtracting from an unsigned 0 keeps the smallest number defined: -2147483648 negates to
      // itself.
      if (is_int(v)) return make_int(wrap(0u - u(v.as_long())));
      if (is_double(v)) return make_double(-v.as_double());
      break;
    case UnaryOp::kNot:
      if (is_int(v)) return make_bool(v.as_long() == 0);
      break;
    case UnaryOp::kComplement:
      if (is_int(v)) return make_int(~v.as_long());
      break;
    case UnaryOp::kSizeof:
      if (is_int(v)) return make_int(4);
      if (is_double(v)) return make_int(8);
      if (is_ptr(v)) {
        v.fill_record(s, record);
        return size_of_record(record);
      }
      if (v.is(ValueCode::Type)) {
        v.fill_record(s, record);
        return size_of_record(record);
      }
      break;
  }
  error_cannot_evaluate(s, kUnaryWords[static_cast<int>(op)], v.type_name());
  return nullptr;
}

// Without a declarator the kind is used as it stands and the handle stays 0. With one, even of
// zero steps, a type is generated first and the interface gives the kind for its handle.
ValuePtr apply_cast(Session& s, const TypeValue& type, const Value& v) {
  std::int16_t kind = type.kind();
  std::uint32_t handle = 0;
  if (type.pointer_steps() >= 0) {
    handle = generate_cast_type(kind, type.class_name(), type.pointer_steps());
    kind = static_cast<std::int16_t>(EXPTYPEIF_CONVERT(handle));
  }
  // Relies on the four integer kinds being numbered 0 to 3 in RecordKind. The IntValue keeps the
  // kind, so a cast to char stays marked as one.
  if (kind >= kKindInt && kind <= kKindChar && (is_int_or_ptr(v) || is_double(v))) {
    return std::make_unique<IntValue>(v.as_long(), kind);
  }
  if ((kind == kKindFloat || kind == kKindDouble) && (is_int_or_ptr(v) || is_double(v))) {
    return make_double(v.as_double());
  }
  if (kind == kKindPointer || kind == kKindStruct) {
    if (is_int_or_ptr(v) || is_double(v)) return make_pointer(type.class_name(), address_of(v), handle);
    if (v.is(ValueCode::String)) return make_pointer(type.class_name(), far_from(v.text()), handle);
  }
  error_cannot_evaluate(s, "cast", v.type_name());
  return nullptr;
}

ValuePtr apply_call(Session& s, const ListValue& arguments, const Value& callee, const Value* object) {
  const auto& cells = arguments.cells();
  // A member call needs an address as its object. The refusal lists the argument types joined by
  // commas, leaving out null cells.
  if (object != nullptr && !object->is_address()) {
    std::string types;
    for (const ValuePtr& cell : cells) {
      if (!cell) continue;
      if (!types.empty()) types += ",";
      types += cell->type_name();
    }
    s.error(std::string("Cannot evaluate ") + callee.type_name() + " (" + types + ")");
    return nullptr;
  }
  std::vector<ValueRecord> records;
  // The records must not move once made: self, next, prev and the list hold their addresses.
  // Reserving one place per cell rules out a reallocation in the loop.
  records.reserve(cells.size());
  DllList list;
  for (const ValuePtr& cell : cells) {
    if (!cell) continue;
    records.emplace_back();
    ValueRecord& record = records.back();
    init_record(record);
    // A single argument that cannot be put into a record cancels the call before anything is run.
    if (!cell->fill_record(s, record)) return nullptr;
    if (records.size() > 1) {
      ValueRecord& before = records[records.size() - 2];
      // Neighbours are linked by their self addresses, so init_record must have run on both.
      before.next = record.self;
      record.prev = before.self;
    }
    dll_mk_append(list.head(), &record);
  }
  // The records and the list are locals: they last until this call returns and no longer.
  return callee.call(s, list, object);
}
