/*
 * Turns values into display text, call arguments and results by passing a ValueRecord to and from
 * the type interface. display and fill_record copy a value into a record tagged with its kind, and
 * value_from_record builds a value from a record that came back. Display text travels through the
 * session's message buffer into its output, while a value that cannot be passed or called adds an
 * error text and yields false or null. Records created here go through init_record before their
 * fields are set.
 */
#include "evalmod/value.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "monitor/model/pattern.h"
#include "platform/monitor16/exptypeif.h"
#include "util/format.h"

namespace {

// The buffer is emptied first, so an interface call that writes nothing adds no text, and its last
// byte is set to NUL, so the conversion to a string stops within the 512 bytes.
void display_record(Session& s, ValueRecord& record) {
  char* message = s.message();
  message[0] = '\0';
  EXPTYPEIF_DISPLAY(far_from(message), far_from(&record));
  message[Session::kBufferSize - 1] = '\0';
  s.output(message);
}

}  // namespace

const char* Value::type_name() const {
  // Indexed by the number of the ValueCode, so both lists must keep the same order: List is 6 and
  // gives "'list'". Type, the last code, has an empty name.
  static const char* const kNames[] = {"'int'", "'double'", "'ptr'",  "'struct'", "'name'",
                                       "'string'", "'list'", "'RE'", ""};
  return kNames[static_cast<int>(code_)];
}

// The default for values that cannot be arguments, such as names and lists: the record stays
// untouched and the caller gets false.
bool Value::fill_record(Session& s, ValueRecord&) const {
  error_cannot_evaluate(s, "parameter", type_name());
  return false;
}

ValuePtr Value::call(Session& s, DllList&, const Value*) const {
  error_cannot(s, "call a function without specifying a name or an address");
  return nullptr;
}

std::int32_t truncate_double(double value) {
  if (std::isnan(value)) return 0;
  // The bounds lie one past the 32-bit range because the cast drops the fraction: 2147483647.5
  // still becomes 2147483647 and -2147483648.5 becomes -2147483648, while casting a value from
  // outside would be undefined behaviour.
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// --- numbers ---------------------------------------------------------------

void IntValue::display(Session& s) const {
  ValueRecord record;
  init_record(record);
  record.kind = subkind_;
  // The member that is filled follows the kind, and narrowing keeps the low bits: 65535 with
  // kKindInt is shown as -1.
  switch (subkind_) {
    case kKindInt:
    case kKindShort: record.value.i16 = static_cast<std::int16_t>(value_); break;
    case kKindChar: record.value.i8 = static_cast<std::int8_t>(value_); break;
    default: record.value.i32 = value_; break;
  }
  display_record(s, record);
}

bool IntValue::fill_record(Session&, ValueRecord& record) const {
  record.kind = kKindLong;
  record.value.i32 = value_;
  return true;
}

std::int32_t DoubleValue::as_long() const { return truncate_double(value_); }

void DoubleValue::display(Session& s) const {
  ValueRecord record;
  init_record(record);
  record.kind = subkind_;
  if (subkind_ == kKindFloat) {
    record.value.f = static_cast<float>(value_);
  } else {
    record.value.d = value_;
  }
  display_record(s, record);
}

bool DoubleValue::fill_record(Session&, ValueRecord& record) const {
  record.kind = kKindDouble;
  record.value.d = value_;
  return true;
}

// --- objects of the debugged program ----------------------------------------

ValuePtr make_pointer(const char* name, std::uint32_t address, std::uint32_t type) {
  return std::make_unique<AddressValue>(ValueCode::Ptr, name, address, type);
}

ValuePtr make_struct(const char* name, std::uint32_t address, std::uint32_t type) {
  return std::make_unique<AddressValue>(ValueCode::Struct, name, address, type);
}

// A structure counts as 0.0 here, although as_long gives the address for both codes.
double AddressValue::as_double() const { return is(ValueCode::Ptr) ? static_cast<double>(address_) : 0.0; }

void AddressValue::display(Session& s) const {
  ValueRecord record;
  init_record(record);
  record.kind = is(ValueCode::Ptr) ? kKindPointer : kKindStruct;
  record.type = type_;
  record.value.addr = address_;
  display_record(s, record);
}

bool AddressValue::fill_record(Session& s, ValueRecord& record) const {
  if (!is(ValueCode::Ptr)) return Value::fill_record(s, record);
  record.kind = kKindPointer;
  record.type = type_;
  record.value.addr = address_;
  return true;
}

// --- names, strings, patterns, types -----------------------------------------

void NameValue::display(Session& s) const { s.output(string_printf("'%s'", name_.c_str())); }

ValuePtr NameValue::call(Session& s, DllList& arguments, const Value* object) const {
  ValueRecord record;
  init_record(record);
  // With an object, its address and type handle go along to select the member function; without
  // one the function is looked up by name alone.
  if (object != nullptr) {
    EXPTYPEIF_CALL_MEMBER_FUNCTION(static_cast<std::uint32_t>(object->as_long()), object->type_handle(),
                                   far_from(name_.c_str()), far_from(&arguments), far_from(&record));
  } else {
    EXPTYPEIF_CALL_FUNCTION_BN(far_from(name_.c_str()), far_from(&arguments), far_from(&record));
  }
  return value_from_record(s, record, name_.c_str());
}

void StringValue::display(Session& s) const {
  ValueRecord record;
  init_record(record);
  fill_record(s, record);
  display_record(s, record);
}

// The flag tells the type interface that the address is one of the
// evaluator's texts, not one of the debugged program.
bool StringValue::fill_record(Session&, ValueRecord& record) const {
  std::uint32_t type = generate_cast_type(kKindChar, nullptr, 1);
  record.type = type;
  record.kind = static_cast<std::int16_t>(EXPTYPEIF_CONVERT(type));
  record.flag = 0;
  // The address is that of text_'s buffer, so this value has to live as long as the record is in
  // use.
  record.value.addr = far_from(text_.c_str());
  return true;
}

ReValue::ReValue(std::string pattern) : Value(ValueCode::Re), pattern_(std::move(pattern)) {}
ReValue::~ReValue() = default;

void ReValue::display(Session& s) const { s.output(string_printf("RE(%s)", pattern_.c_str())); }

int ReValue::match_text(const char* text) const {
  // The subject ends at its first NUL, CR or LF; a runaway does not match.
  Pattern matcher(pattern_, text ? text : "", -1);
  return matcher.match_first() ? 1 : 0;
}

bool TypeValue::fill_record(Session&, ValueRecord& record) const {
  record.kind = kind_;
  return true;
}

// --- records and steps ---------------------------------------------------------

ValuePtr value_from_record(Session& s, const ValueRecord& record, const char* name) {
  switch (record.kind) {
    case kKindInt:
    case kKindShort: return std::make_unique<IntValue>(record.value.i16, record.kind);
    case kKindLong: return std::make_unique<IntValue>(record.value.i32, record.kind);
    case kKindChar: return std::make_unique<IntValue>(record.value.i8, record.kind);
    case kKindFloat: return std::make_unique<DoubleValue>(record.value.f, kKindFloat);
    case kKindDouble: return std::make_unique<DoubleValue>(record.value.d, kKindDouble);
    case kKindPointer: return make_pointer(name, record.value.addr, record.type);
    case kKindStruct: return make_struct(name, record.value.addr, record.type);
    case kKindUndefined: error_not_defined(s, name ? name : ""); return nullptr;
    default: return nullptr;
  }
}

std::uint32_t generate_cast_type(std::int16_t kind, const char* class_name, int pointer_steps) {
  // A negative count adds nothing: -1 gives one step, 2 gives three. The vector has its full size
  // from the start because the steps are linked by address and growth would move them.
  std::vector<TypeStep> steps(static_cast<std::size_t>(1 + (pointer_steps > 0 ? pointer_steps : 0)));
  DllList list;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    TypeStep& step = steps[i];
    step = TypeStep{};
    step.self = far_from(&step);
    // The first step is the base type and the rest are pointers, so kKindChar with a count of 1
    // reads char, pointer.
    step.kind = i == 0 ? kind : static_cast<std::int16_t>(kKindPointer);
    if (i == 0 && kind == kKindStruct) step.class_name = far_from(class_name);
    if (i > 0) {
      step.prev = steps[i - 1].self;
      steps[i - 1].next = step.self;
    }
    dll_mk_append(list.head(), &step);
  }
  return EXPTYPEIF_GENERATE_CAST_TYPES(far_from(&list));
}
