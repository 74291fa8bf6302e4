/*
 * Answers type and value questions from constant tables of variables and objects, and logs each
 * question as text. An exported function turns its 32-bit far arguments into host pointers, logs
 * the call, and only then looks up the name or address; those that fill a record do so through
 * set. When a lookup finds nothing the record stays as it came in, which is how a caller can tell.
 * Type handles are plain numbers that are composed and split by arithmetic, so casts, sizes and
 * conversions need no type table.
 */
#include "platform/monitor16/exptypeif.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "evalmod/records.h"
#include "util/dllist.h"
#include "util/format.h"

namespace {

constexpr std::uint32_t kTypeC = 0x20;
// The low byte of a handle is the base type and the rest counts pointer steps: C is 0x20, C * is
// 0x120 and C ** is 0x220.
constexpr std::uint32_t kPointerStep = 0x100;
constexpr std::uint32_t kSizeC = 16;

constexpr std::uint32_t base_type(int kind) { return 0x10u + static_cast<std::uint32_t>(kind); }

// The type is the handle of the variable itself; ADDRESS_OF_NAME adds the pointer step. For a
// structure the value is its address, not its contents.
struct Variable {
  const char* name;
  std::int16_t kind;
  std::uint32_t type;
  std::uint32_t address;
  RecordValue value;
};

// These helpers set one member of a cleared value. The kind stored beside it decides which member
// is read later, so the two must agree: int and short use i16, long uses i32.
RecordValue int_value(std::int32_t v) {
  RecordValue value{};
  value.i32 = v;
  return value;
}
RecordValue i16_value(std::int16_t v) {
  RecordValue value{};
  value.i16 = v;
  return value;
}
RecordValue i8_value(std::int8_t v) {
  RecordValue value{};
  value.i8 = v;
  return value;
}
RecordValue float_value(float v) {
  RecordValue value{};
  value.f = v;
  return value;
}
RecordValue double_value(double v) {
  RecordValue value{};
  value.d = v;
  return value;
}
RecordValue address_value(std::uint32_t v) {
  RecordValue value{};
  value.addr = v;
  return value;
}

// The value of obj equals its own address, so it can go straight to GET_MEMBER as the address. The
// entry odd has no type and a kind beyond the known ones, which leads it into the default
// branches.
const Variable kVariables[] = {
    {"i", kKindInt, base_type(kKindInt), 0x4000, i16_value(-7)},
    {"l", kKindLong, base_type(kKindLong), 0x4004, int_value(100000)},
    {"s", kKindShort, base_type(kKindShort), 0x4008, i16_value(300)},
    {"c", kKindChar, base_type(kKindChar), 0x400c, i8_value('A')},
    {"f", kKindFloat, base_type(kKindFloat), 0x4010, float_value(1.5f)},
    {"d", kKindDouble, base_type(kKindDouble), 0x4018, double_value(2.25)},
    {"p", kKindPointer, kTypeC + kPointerStep, 0x4020, address_value(0x5000)},
    {"obj", kKindStruct, kTypeC, 0x5000, address_value(0x5000)},
    {"text", kKindPointer, base_type(kKindChar) + kPointerStep, 0x4024, address_value(0x6000)},
    {"this", kKindPointer, kTypeC + kPointerStep, 0x4028, address_value(0x5000)},
    {"odd", 9, 0, 0x402c, int_value(0)},
};

// Addresses here are numbers in the model, used as lookup keys and not as host pointers. A next of
// 0 matches no object and so ends the chain.
struct ObjectC {
  std::uint32_t address;
  std::int32_t x;
  double y;
  std::uint32_t next;
};

const ObjectC kObjects[] = {
    {0x5000, 11, 0.5, 0x5010},
    {0x5010, 22, -1.0, 0},
};

constexpr std::uint32_t kTextAddress = 0x6000;
constexpr const char* kTargetText = "hello";

std::vector<std::string>& calls() {
  // A local static exists from the first use on, whatever the order in which other files' globals
  // are initialized.
  static std::vector<std::string> log;
  return log;
}

ValueRecord* record_at(std::uint32_t far) { return static_cast<ValueRecord*>(far_to(far)); }

std::string quoted(std::uint32_t far) {
  const char* text = far_text(far);
  // The bare word null marks a missing text, so it differs from a text that reads "null", which
  // has quotes.
  return text ? "\"" + std::string(text) + "\"" : std::string("null");
}

std::string describe(const ValueRecord* r) {
  if (r == nullptr) return "null";
  std::string value;
  switch (r->kind) {
    case kKindInt:
    case kKindShort: value = std::to_string(r->value.i16); break;
    case kKindLong: value = std::to_string(r->value.i32); break;
    case kKindChar: value = std::to_string(r->value.i8); break;
    case kKindFloat: value = string_printf("%g", r->value.f); break;
    case kKindDouble: value = string_printf("%g", r->value.d); break;
    case kKindPointer:
    case kKindStruct:
      // With flag 0 the address is a far pointer to real text and is followed; otherwise it may be
      // a model address such as 0x5000, which must only be printed.
      value = r->flag == 0 ? quoted(r->value.addr) : "0x" + format_hex32(r->value.addr);
      break;
    default: value = "-"; break;
  }
  return string_printf("{%d %s %d %s}", r->kind, format_hex32(r->type).c_str(), r->flag, value.c_str());
}

std::string describe_steps(const DllList* list) {
  if (list == nullptr) return "null";
  std::string text = "[";
  // The list closes on its head, so coming back to the head ends the walk.
  for (DllItem* item = dll_first(list->head()); item != list->head(); item = item->next) {
    const TypeStep* step = static_cast<const TypeStep*>(item->data);
    if (text.size() > 1) text += ", ";
    text += std::to_string(step->kind);
    // The class name is read for structure steps only. The steps of C * are logged as [7 "C", 6].
    if (step->kind == kKindStruct) text += " " + quoted(step->class_name);
  }
  return text + "]";
}

std::string describe_records(const DllList* list) {
  if (list == nullptr) return "null";
  std::string text = "[";
  for (DllItem* item = dll_first(list->head()); item != list->head(); item = item->next) {
    if (text.size() > 1) text += ", ";
    text += describe(static_cast<const ValueRecord*>(item->data));
  }
  return text + "]";
}

void log_call(std::string text) { calls().push_back(std::move(text)); }

const Variable* find_variable(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Variable& v : kVariables) {
    if (std::strcmp(v.name, name) == 0) return &v;
  }
  return nullptr;
}

const ObjectC* find_object(std::uint32_t address, std::uint32_t type) {
  // Both C and C * are accepted, so obj.x and p->x take the same path; a C ** (0x220) finds
  // nothing. The address must be the exact start of an object: 0x5004 matches none.
  if (type != kTypeC && type != kTypeC + kPointerStep) return nullptr;
  for (const ObjectC& o : kObjects) {
    if (o.address == address) return &o;
  }
  return nullptr;
}

void set(ValueRecord* r, std::int16_t kind, std::uint32_t type, RecordValue value) {
  // The flag is left as the caller set it, so the caller's choice between text and address
  // survives the call. A null record is ignored.
  if (r == nullptr) return;
  r->kind = kind;
  r->type = type;
  r->value = value;
}

// The number in an argument record, whatever its kind.
double argument_number(const ValueRecord* r) {
  // A double holds every 32-bit integer exactly, so one return type serves all kinds. The record
  // must not be null.
  switch (r->kind) {
    case kKindInt:
    case kKindShort: return r->value.i16;
    case kKindLong: return r->value.i32;
    case kKindChar: return r->value.i8;
    case kKindFloat: return r->value.f;
    case kKindDouble: return r->value.d;
    default: return r->value.addr;
  }
}

std::vector<const ValueRecord*> arguments_of(const DllList* list) {
  // The result points into the caller's records and is valid only while they live. A null list
  // counts as no arguments.
  std::vector<const ValueRecord*> args;
  if (list == nullptr) return args;
  for (DllItem* item = dll_first(list->head()); item != list->head(); item = item->next) {
    args.push_back(static_cast<const ValueRecord*>(item->data));
  }
  return args;
}

std::uint32_t size_of_type(std::uint32_t type, int kind) {
  // Indexed by record kind, from int to structure; used directly when the record has no type.
  static const std::uint32_t kKindSize[] = {2, 4, 2, 1, 4, 8, 4, 0};
  if (type == 0) return kind >= 0 && kind <= kKindStruct ? kKindSize[kind] : 0;
  if (type >= 2 * kPointerStep) return 4;  // points to a pointer
  // Dropping the pointer step gives the size of the target: char * is 0x113, base 0x13, size 1,
  // and C * is 0x120, base 0x20, size 16.
  std::uint32_t base = type % kPointerStep;
  if (base == kTypeC) return kSizeC;
  if (base >= base_type(kKindInt) && base <= base_type(kKindDouble)) return kKindSize[base - base_type(0)];
  return 0;
}

}  // namespace

// The reference is to the live log, so later calls and a clear show through it; copy it to keep a
// snapshot.
const std::vector<std::string>& monitor16_calls() { return calls(); }
void monitor16_clear_calls() { calls().clear(); }

extern "C" {

std::uint32_t EXPTYPEIF_CALL EXPTYPEIF_CLASSLIST() {
  // Built on the first call and kept for the life of the process, since callers hold a far pointer
  // to it.
  static DllList* classes = [] {
    DllList* list = new DllList();
    list->append(new ListString("C"));
    list->append(new ListString("Shape"));
    return list;
  }();
  log_call("CLASSLIST()");
  // The list is shared between calls, so its position is reset for a caller that steps through it
  // from the start.
  classes->rewind();
  return far_from(classes);
}

void EXPTYPEIF_CALL EXPTYPEIF_GET_VALUE(std::uint32_t context, std::uint32_t name, std::uint32_t record) {
  ValueRecord* r = record_at(record);
  // Logged before the lookup, so the text shows the record as it was passed in, not the answer.
  // The context is logged but has no effect on the result.
  log_call(string_printf("GET_VALUE(%s, %s, %s)", format_hex32(context).c_str(), quoted(name).c_str(),
                         describe(r).c_str()));
  if (const Variable* v = find_variable(far_text(name))) set(r, v->kind, v->type, v->value);
}

void EXPTYPEIF_CALL EXPTYPEIF_ADDRESS_OF_NAME(std::uint32_t context, std::uint32_t name,
                                              std::uint32_t record) {
  ValueRecord* r = record_at(record);
  log_call(string_printf("ADDRESS_OF_NAME(%s, %s, %s)", format_hex32(context).c_str(),
                         quoted(name).c_str(), describe(r).c_str()));
  // For p the answer has type 0x220 and address 0x4020; for i it has type 0x110 and address
  // 0x4000.
  if (const Variable* v = find_variable(far_text(name))) {
    set(r, kKindPointer, v->type + kPointerStep, address_value(v->address));
  }
}

void EXPTYPEIF_CALL EXPTYPEIF_GET_MEMBER(std::uint32_t address, std::uint32_t type, std::uint32_t member,
                                         std::uint32_t record) {
  ValueRecord* r = record_at(record);
  log_call(string_printf("GET_MEMBER(%s, %s, %s, %s)", format_hex32(address).c_str(),
                         format_hex32(type).c_str(), quoted(member).c_str(), describe(r).c_str()));
  const ObjectC* o = find_object(address, type);
  const char* m = far_text(member);
  // An unknown object, a null name or a member outside the three below leaves the record
  // untouched.
  if (o == nullptr || m == nullptr) return;
  if (std::strcmp(m, "x") == 0) set(r, kKindLong, base_type(kKindLong), int_value(o->x));
  if (std::strcmp(m, "y") == 0) set(r, kKindDouble, base_type(kKindDouble), double_value(o->y));
  if (std::strcmp(m, "next") == 0) set(r, kKindPointer, kTypeC + kPointerStep, address_value(o->next));
}

void EXPTYPEIF_CALL EXPTYPEIF_DEREFERENCE(std::uint32_t address, std::uint32_t type, std::uint32_t record) {
  ValueRecord* r = record_at(record);
  log_call(string_printf("DEREFERENCE(%s, %s, %s)", format_hex32(address).c_str(), format_hex32(type).c_str(),
                         describe(r).c_str()));
  // A dereferenced C yields the address again as a structure, ready for GET_MEMBER. For char * the
  // range includes the terminator: 0x6001 gives 'e', 0x6005 gives 0, and 0x6006 changes nothing.
  if (type == kTypeC + kPointerStep && find_object(address, kTypeC)) {
    set(r, kKindStruct, kTypeC, address_value(address));
  } else if (type == base_type(kKindChar) + kPointerStep && address >= kTextAddress &&
             address <= kTextAddress + std::strlen(kTargetText)) {
    set(r, kKindChar, base_type(kKindChar), i8_value(kTargetText[address - kTextAddress]));
  }
}

void EXPTYPEIF_CALL EXPTYPEIF_CALL_FUNCTION_BN(std::uint32_t name, std::uint32_t arguments,
                                               std::uint32_t record) {
  ValueRecord* r = record_at(record);
  const DllList* list = static_cast<const DllList*>(far_to(arguments));
  log_call(string_printf("CALL_FUNCTION_BN(%s, %s, %s)", quoted(name).c_str(), describe_records(list).c_str(),
                         describe(r).c_str()));
  const char* f = far_text(name);
  std::vector<const ValueRecord*> args = arguments_of(list);
  // Both functions take exactly one argument; any other count leaves the record as it was.
  if (f == nullptr || args.size() != 1) return;
  // The product is formed as a double and cut afterwards, so twice(1.75) is 3. length needs flag
  // 0, because only then is the address a far pointer to text that can be read.
  if (std::strcmp(f, "twice") == 0) {
    set(r, kKindLong, base_type(kKindLong), int_value(static_cast<std::int32_t>(2 * argument_number(args[0]))));
  } else if (std::strcmp(f, "length") == 0 && args[0]->flag == 0 && far_text(args[0]->value.addr)) {
    set(r, kKindLong, base_type(kKindLong),
        int_value(static_cast<std::int32_t>(std::strlen(far_text(args[0]->value.addr)))));
  }
}

void EXPTYPEIF_CALL EXPTYPEIF_CALL_MEMBER_FUNCTION(std::uint32_t address, std::uint32_t type,
                                                   std::uint32_t name, std::uint32_t arguments,
                                                   std::uint32_t record) {
  ValueRecord* r = record_at(record);
  const DllList* list = static_cast<const DllList*>(far_to(arguments));
  log_call(string_printf("CALL_MEMBER_FUNCTION(%s, %s, %s, %s, %s)", format_hex32(address).c_str(),
                         format_hex32(type).c_str(), quoted(name).c_str(), describe_records(list).c_str(),
                         describe(r).c_str()));
  const ObjectC* o = find_object(address, type);
  const char* m = far_text(name);
  std::vector<const ValueRecord*> args = arguments_of(list);
  if (o == nullptr || m == nullptr) return;
  // The argument count is part of the match, so get with an argument or add without one gives no
  // answer. add cuts its argument before the sum: with x 11 and 2.9 the result is 13.
  if (std::strcmp(m, "get") == 0 && args.empty()) {
    set(r, kKindLong, base_type(kKindLong), int_value(o->x));
  } else if (std::strcmp(m, "add") == 0 && args.size() == 1) {
    set(r, kKindLong, base_type(kKindLong), int_value(o->x + static_cast<std::int32_t>(argument_number(args[0]))));
  }
}

void EXPTYPEIF_CALL EXPTYPEIF_DISPLAY(std::uint32_t buffer, std::uint32_t record) {
  const ValueRecord* r = record_at(record);
  log_call(string_printf("DISPLAY(%s)", describe(r).c_str()));
  char* out = static_cast<char*>(far_to(buffer));
  if (out == nullptr) return;
  // The caller's buffer must have room for this many bytes. snprintf cuts longer text and still
  // ends it with a zero.
  constexpr std::size_t kSize = 512;
  if (r == nullptr) {
    std::snprintf(out, kSize, "%s", kDisplayUnknown);
    return;
  }
  switch (r->kind) {
    case kKindInt:
    case kKindShort: std::snprintf(out, kSize, kDisplayInteger, r->value.i16); break;
    case kKindLong: std::snprintf(out, kSize, kDisplayInteger, static_cast<int>(r->value.i32)); break;
    // The character is shown as its number, so 'A' prints 65.
    case kKindChar: std::snprintf(out, kSize, kDisplayInteger, r->value.i8); break;
    case kKindFloat: std::snprintf(out, kSize, kDisplayReal, r->value.f); break;
    case kKindDouble: std::snprintf(out, kSize, kDisplayReal, r->value.d); break;
    case kKindPointer:
      if (r->flag == 0) {
        const char* text = far_text(r->value.addr);
        // A null text prints as empty quotes, while the log shows it as null.
        std::snprintf(out, kSize, kDisplayString, text ? text : "");
      } else {
        // The casts match what %x expects. With a nonzero flag, p prints as "ptr 120 0x00005000".
        std::snprintf(out, kSize, kDisplayPointer, static_cast<unsigned>(r->type),
                      static_cast<unsigned>(r->value.addr));
      }
      break;
    case kKindStruct:
      std::snprintf(out, kSize, kDisplayStruct, static_cast<unsigned>(r->type), static_cast<unsigned>(r->value.addr));
      break;
    default: std::snprintf(out, kSize, "%s", kDisplayUnknown); break;
  }
}

std::uint32_t EXPTYPEIF_CALL EXPTYPEIF_SIZE_OF_TYPE(std::uint32_t record) {
  const ValueRecord* r = record_at(record);
  log_call(string_printf("SIZE_OF_TYPE(%s)", describe(r).c_str()));
  // The type decides when there is one, so p gives 16, the size of C; an untyped pointer record
  // gives 4.
  return r ? size_of_type(r->type, r->kind) : 0;
}

std::uint32_t EXPTYPEIF_CALL EXPTYPEIF_GENERATE_CAST_TYPES(std::uint32_t steps) {
  const DllList* list = static_cast<const DllList*>(far_to(steps));
  log_call(string_printf("GENERATE_CAST_TYPES(%s)", describe_steps(list).c_str()));
  // 0 stands for no type, both here and for each step sequence refused below.
  if (list == nullptr || list->empty()) return 0;
  std::uint32_t type = 0;
  for (DllItem* item = dll_first(list->head()); item != list->head(); item = item->next) {
    const TypeStep* step = static_cast<const TypeStep*>(item->data);
    // The first step must name a base type and the later ones must be pointers. For [7 "C", 6, 6]
    // the handle grows from 0x20 to 0x120 to 0x220.
    if (item == dll_first(list->head())) {
      if (step->kind >= kKindInt && step->kind <= kKindDouble) {
        type = base_type(step->kind);
      } else if (step->kind == kKindStruct && far_text(step->class_name) &&
                 std::strcmp(far_text(step->class_name), "C") == 0) {
        type = kTypeC;
      } else {
        // Shape ends here too: it is in the class list but has no handle.
        return 0;
      }
    } else if (step->kind == kKindPointer) {
      type += kPointerStep;
    } else {
      return 0;
    }
  }
  return type;
}

std::uint16_t EXPTYPEIF_CALL EXPTYPEIF_CONVERT(std::uint32_t type) {
  log_call(string_printf("CONVERT(%s)", format_hex32(type).c_str()));
  // The base must have a known size for the handle to count as a pointer: 0x120 and 0x220 do,
  // while 0x130 falls through to undefined.
  if (type >= kPointerStep && size_of_type(type % kPointerStep, 0) != 0) return kKindPointer;
  if (type == kTypeC) return kKindStruct;
  if (type >= base_type(kKindInt) && type <= base_type(kKindDouble)) {
    // The reverse of base_type: 0x13 gives kind 3.
    return static_cast<std::uint16_t>(type - base_type(kKindInt));
  }
  return kKindUndefined;
}

}  // extern "C"
