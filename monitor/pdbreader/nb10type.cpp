/*
 * Answers questions about CodeView type records straight from their bytes: size, kind, declaration
 * text, name, bit-field position and parameter count. TypeTable::add gives each record the next
 * index from 0x1000 on and keeps a pointer to its bytes, so those bytes must outlive the table. A
 * public question starts a TypeAnswers at depth 0, which gets a bounded view from at_index, picks
 * the kind with entry_of and, where one record refers to another, asks again one level deeper.
 * Indices below 0x1000 or past the last record go to the primitive functions instead. Only
 * classname stores anything between questions, namely the texts whose pointers it hands out.
 */
#include "monitor/pdbreader/nb10type.h"

#include <algorithm>

#include "monitor/model/model.h"
#include "monitor/reader/primitive.h"
#include "monitor/reader/typekind.h"
#include "util/fault.h"
#include "util/format.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "nb10type";
constexpr FaultRecord kFaultUnexpectedCall{96, "Unexpected call, object %s"};
constexpr FaultRecord kFaultUnexpectedParams{121, "Unexpected call object %s decl %s"};
constexpr FaultRecord kFaultBasedPtr{247, "Based pointer type %d"};
constexpr FaultRecord kFaultPtrType{262, "Unexpected ptr type %d"};
constexpr FaultRecord kFaultStructClassp{428, "StructType::classp couldnt seek class"};
constexpr FaultRecord kFaultClassClassp{471, "ClassType::classp couldnt seek class"};
constexpr FaultRecord kFaultTooDeep{1012, "type %lx: questions nested deeper than %d"};

// What every record kind answers; the kinds differ in the table below.
enum class Kind : std::uint8_t {
  kPrimitive,  // an index below 0x1000, or past the records read
  kBlank,
  kModifier,
  kPointer,
  kArray,
  kClass,
  kStruct,
  kUnion,
  kEnum,
  kProcedure,
  kMemberFunction,
  kVftShape,
  kArgList,
  kList,
  kDerived,
  kBitField,
  kMethodList,
};

struct KindEntry {
  std::uint16_t leaf;
  Kind kind;
  const char* name;
};

// Matched by leaf alone; two leaves share the list kind. The names appear in the listing that
// print writes.
constexpr KindEntry kKinds[] = {
    {0x0001, Kind::kModifier, "ModifierType"},     {0x0002, Kind::kPointer, "PointerType"},
    {0x0003, Kind::kArray, "ArrayType"},           {0x0004, Kind::kClass, "ClassType"},
    {0x0005, Kind::kStruct, "StructType"},         {0x0006, Kind::kUnion, "UnionType"},
    {0x0007, Kind::kEnum, "EnumType"},             {0x0008, Kind::kProcedure, "ProcedureType"},
    {0x0009, Kind::kMemberFunction, "MemberFunctionType"},
    {0x000a, Kind::kVftShape, "VFTShape"},         {0x0201, Kind::kArgList, "ArgList"},
    {0x0203, Kind::kList, "ListType"},             {0x0204, Kind::kList, "ListType"},
    {0x0205, Kind::kDerived, "DerivedTypes"},      {0x0206, Kind::kBitField, "BitFieldType"},
    {0x0207, Kind::kMethodList, "MethodList"},
};

// Stands for both a view without a record and a leaf that kKinds does not list, so entry_of has an
// entry to return in either case.
const KindEntry kBlankEntry{0, Kind::kBlank, "BlankType"};

const KindEntry& entry_of(const TypeView& view) {
  if (!view.valid()) return kBlankEntry;
  for (const KindEntry& e : kKinds)
    if (e.leaf == view.leaf) return e;
  return kBlankEntry;
}

// Numeric leaves without an integer value: their sizes, so that what
// follows them is still read right. 0 marks a length-prefixed text.
struct NumericSize {
  std::uint16_t leaf;
  std::uint16_t size;
};
constexpr NumericSize kOtherNumerics[] = {
    {0x8005, 4},  {0x8006, 8},  {0x8007, 10}, {0x8008, 16}, {0x8009, 8}, {0x800a, 8},
    {0x800b, 6},  {0x800c, 8},  {0x800d, 16}, {0x800e, 20}, {0x800f, 32}, {0x8010, 0},
};

// Offsets in these helpers count from the length field: 0 is the length, 2 the leaf, and the body
// starts at 4.
std::uint16_t u16_at(const TypeView& v, std::size_t offset) { return v.at(offset).get_u16(); }
std::uint8_t u8_at(const TypeView& v, std::size_t offset) { return v.at(offset).get_u8(); }

// A counted name at offset: one length byte and the characters there are.
std::string name_at(const TypeView& v, std::size_t offset) {
  ByteCursor c = v.at(offset);
  std::size_t n = c.get_u8();
  return c.get_string(std::min(n, c.remaining()));
}

// The name that follows a numeric leaf at offset.
std::string name_after_numeric(const TypeView& v, std::size_t offset) {
  ByteCursor c = v.at(offset);
  // The name's place depends on how the number was stored. With the number at 14, a plain value of
  // 16 takes 2 bytes and the name starts at 16; a value behind code 0x8004 takes 6 and the name
  // starts at 20.
  Numeric n = read_numeric(c);
  return name_at(v, offset + n.size);
}

std::uint32_t numeric_at(const TypeView& v, std::size_t offset) {
  ByteCursor c = v.at(offset);
  return read_numeric(c).value;
}

// The structure's and class's size is kept in 16 signed bits.
std::int16_t aggregate_size(const TypeView& v) { return static_cast<std::int16_t>(numeric_at(v, 14)); }

// The object in the fault messages is the address of the kind's table entry, so it tells kinds
// apart, not records.
std::string object_text(const KindEntry& e) { return format_pointer(&e); }

}  // namespace

ByteCursor TypeView::at(std::size_t offset) const {
  // An offset equal to size is let through and gives an empty cursor; only one beyond the end
  // counts as outside.
  if (record == nullptr || offset > size) return ByteCursor().take(1);
  return ByteCursor(record + offset, size - offset);
}

// Reads a 16-bit code that is either the value itself, when below 0x8000, or says which form the
// value after it has. The returned size includes the code, and a code that cannot be read gives
// value 0 and size 0.
Numeric read_numeric(ByteCursor& cursor) {
  std::size_t start = cursor.offset();
  Numeric n;
  std::uint16_t v = cursor.get_u16();
  if (cursor.error()) return n;
  switch (v) {
    // The signed forms are sign-extended to 32 bits: a byte of 0xff becomes 0xffffffff.
    case 0x8000: n.value = static_cast<std::uint32_t>(cursor.get_i8()); break;
    case 0x8001: n.value = static_cast<std::uint32_t>(cursor.get_i16()); break;
    case 0x8002: n.value = cursor.get_u16(); break;
    case 0x8003:
    case 0x8004: n.value = cursor.get_u32(); break;
    default:
      if (v < 0x8000) {
        n.value = v;
        break;
      }
      // Any other code is no integer: 0, and nothing taken but what its
      // size says.
      cursor.seek(start);
      // The cursor is back at the code here, so a code missing from the table takes 0 bytes. Code
      // 0x8005 takes 2 + 4 = 6; code 0x8010 carries its own 16-bit length, so a text of 5
      // characters takes 2 + 2 + 5 = 9.
      for (const NumericSize& other : kOtherNumerics) {
        if (other.leaf != v) continue;
        cursor.skip(2);
        cursor.skip(other.size != 0 ? other.size : cursor.get_u16());
      }
      break;
  }
  n.size = cursor.offset() - start;
  return n;
}

// --- the table --------------------------------------------------------------------

void TypeTable::add(const std::uint8_t* record, std::size_t available) {
  Entry entry{nullptr, 0};
  // Four bytes are needed to read the length and the leaf. The length field does not count itself,
  // so a length of 14 means 16 bytes, cut to what is available.
  if (record != nullptr && available >= 4) {
    std::size_t length = record[0] | record[1] << 8;
    if (length >= 2) entry = Entry{record, std::min(length + 2, available)};
  }
  std::uint32_t index = kFirstTypeIndex + static_cast<std::uint32_t>(entries_.size());
  // An undelivered record still takes its slot; without it every later record would answer to the
  // wrong index.
  entries_.push_back(entry);
  if (entry.record != nullptr) {
    std::uint16_t leaf = static_cast<std::uint16_t>(record[2] | record[3] << 8);
    // Classes and structures are also listed by index, with no descriptor attached yet; unions are
    // not listed.
    if (leaf == 0x0004 || leaf == 0x0005) aggregates_.push_back(Aggregate{nullptr, index});
  }
}

TypeView TypeTable::at_index(std::uint32_t index) const {
  TypeView view;
  // Drops the database number in the top 8 bits, so a value made by handle works here as well as a
  // bare index.
  index &= 0xffffff;
  view.index = index;
  if (index < kFirstTypeIndex || index - kFirstTypeIndex >= entries_.size()) return view;
  const Entry& e = entries_[index - kFirstTypeIndex];
  if (e.record == nullptr) {
    view.leaf = 0xffff;  // an undelivered record: answered as blank
    return view;
  }
  view.record = e.record;
  // Can be smaller than length + 2 when add had to cut the record. Reads are bounded by this size,
  // not by the record's own length field.
  view.size = e.size;
  view.length = static_cast<std::uint16_t>(e.record[0] | e.record[1] << 8);
  view.leaf = static_cast<std::uint16_t>(e.record[2] | e.record[3] << 8);
  return view;
}

// The answers, each with the depth of the question that led to it.
struct TypeAnswers {
  const TypeTable& t;

  // An index past the last record counts as primitive too. An undelivered record inside the table
  // does not: it passes this test and is then answered as blank.
  static bool is_primitive(std::uint32_t index, const TypeTable& table) {
    index &= 0xffffff;
    return index < kFirstTypeIndex || index - kFirstTypeIndex >= table.entries_.size();
  }
  bool too_deep(std::uint32_t index, int depth) const {
    // Depths 0 to 64 are answered and 65 is refused. This is what ends a chain of records that
    // leads back to itself, so each nested question must pass depth + 1.
    if (depth <= TypeTable::kMaxDepth) return false;
    FAULT(kFaultTooDeep, static_cast<unsigned long>(index), TypeTable::kMaxDepth);
    return true;
  }

  unsigned size(std::uint32_t index, int depth) const {
    if (is_primitive(index, t)) return primitive_size(index & 0xffff);
    if (too_deep(index, depth)) return 0;
    TypeView v = t.at_index(index);
    const KindEntry& e = entry_of(v);
    switch (e.kind) {
      case Kind::kModifier: return size(u16_at(v, 6), depth + 1);
      case Kind::kPointer: {
        // The low five bits of the attribute give the pointer type, and with it the width: 2 bytes
        // for type 0, 4 for 1, 2 and 10, 6 for 11. The pointee is not asked.
        unsigned type = u16_at(v, 4) & 0x1f;
        switch (type) {
          case 0: return 2;
          case 1:
          case 2:
          case 10: return 4;
          case 11: return 6;
          default: pointer_fault(type); return 0;
        }
      }
      // An array record stores its length in bytes, not in elements; decl does the division.
      case Kind::kArray: return numeric_at(v, 8);
      case Kind::kStruct: {
        std::int16_t s = aggregate_size(v);
        return s == 0 ? static_cast<unsigned>(v.length - 2) : static_cast<unsigned>(static_cast<std::int32_t>(s));
      }
      case Kind::kClass: return static_cast<unsigned>(static_cast<std::int32_t>(aggregate_size(v)));
      case Kind::kUnion: return numeric_at(v, 10);
      case Kind::kEnum: return 4;
      case Kind::kProcedure:
      // A function answers with the size of its return type, the index at offset 4.
      case Kind::kMemberFunction: return size(u16_at(v, 4), depth + 1);
      case Kind::kBitField: return static_cast<unsigned>(v.length - 2);
      default: return v.length;
    }
  }

  int ptype(std::uint32_t index, int depth) const {
    if (is_primitive(index, t)) return primitive_ptype(index & 0xffff);
    if (too_deep(index, depth)) return kKindBlank;
    TypeView v = t.at_index(index);
    switch (entry_of(v).kind) {
      case Kind::kBlank: return kKindBlank;
      case Kind::kModifier: return ptype(u16_at(v, 6), depth + 1);
      case Kind::kPointer: {
        unsigned type = u16_at(v, 4) & 0x1f;
        switch (type) {
          case 0: return kKindNearPointer;
          case 1:
          case 10:
          case 11: return kKindFarPointer;
          case 2: return kKindHugePointer;
          default: pointer_fault(type); return kKindNone;
        }
      }
      case Kind::kArray: return kKindArray;
      case Kind::kClass:
      case Kind::kStruct:
      case Kind::kUnion: return kKindClass;
      case Kind::kEnum: return kKindEnum;
      case Kind::kProcedure: return kKindProcedure;
      // A member function answers with the kind of its return type, where a plain procedure is a
      // kind of its own. next makes the same distinction, so the two answers describe the same
      // type.
      case Kind::kMemberFunction: return ptype(u16_at(v, 4), depth + 1);
      case Kind::kBitField: return kKindBitField;
      default: return kKindNone;
    }
  }

  // Appends to out and never clears it, so nested calls build one text from left to right; a
  // caller wanting only this type passes an empty string.
  void decl(std::uint32_t index, std::string& out, int depth) const {
    if (is_primitive(index, t)) {
      primitive_decl(index & 0xffff, out);
      return;
    }
    if (too_deep(index, depth)) return;
    TypeView v = t.at_index(index);
    switch (entry_of(v).kind) {
      case Kind::kBlank: out += "Unknown"; return;
      case Kind::kModifier: {
        std::uint16_t attribute = u16_at(v, 4);
        // Only one word is written: with both bits set, const wins.
        if (attribute & 0x1)
          out += "const ";
        else if (attribute & 0x2)
          out += "volatile ";
        decl(u16_at(v, 6), out, depth + 1);
        return;
      }
      case Kind::kPointer: pointer_decl(v, out, depth); return;
      case Kind::kArray: {
        std::uint16_t element = u16_at(v, 4);
        std::uint32_t length = numeric_at(v, 8);
        decl(element, out, depth + 1);
        unsigned element_size = size(element, depth + 1);
        // The element count is the byte length over the element size: 40 bytes of 4-byte elements
        // give [10]. If the element size is 0 there is nothing to divide by, and the byte length
        // is shown in parentheses.
        if (element_size == 0)
          out += string_printf("(%d)", static_cast<int>(length));
        else
          out += string_printf("[%d]", static_cast<int>(length / element_size));
        return;
      }
      case Kind::kClass:
      // In a class or structure the size sits at 14 and the name follows it; in a union the size
      // is at 10. An enum has its name at the fixed offset 12.
      case Kind::kStruct: out += "<class " + name_after_numeric(v, 14) + ">"; return;
      case Kind::kUnion: out += "<union " + name_after_numeric(v, 10) + ">"; return;
      case Kind::kEnum: out += "enum " + name_at(v, 12); return;
      case Kind::kProcedure:
      case Kind::kMemberFunction: decl(u16_at(v, 4), out, depth + 1); return;
      case Kind::kBitField: out += string_printf("<unsigned int:%d>", int{u8_at(v, 4)}); return;
      case Kind::kVftShape: out += "VFT"; return;
      default: return;
    }
  }

  // Writes the qualifier, the pointer type, the mark and then the pointee, so the text reads from
  // the pointer inwards. Attribute 0x42a has bit 0x400 (const), low bits 10 (near32) and mode 1 (a
  // reference), which gives "const near32 & " followed by the pointee.
  void pointer_decl(const TypeView& v, std::string& out, int depth) const {
    std::uint16_t attribute = u16_at(v, 4);
    if (attribute & 0x400)
      out += "const ";
    else if (attribute & 0x200)
      out += "volatile ";
    unsigned type = attribute & 0x1f;
    switch (type) {
      case 0: out += "near "; break;
      case 1: out += "far "; break;
      case 2: out += "huge "; break;
      case 10: out += "near32 "; break;
      case 11: out += "far32 "; break;
      default:
        // Types 3 to 9 add a word without a trailing space, so the mark follows directly, as in
        // "based* ". In either case the fault is reported and the pointee is still written.
        if (type <= 9) out += "based";
        pointer_fault(type);
        break;
    }
    switch ((attribute >> 5) & 0x7) {
      case 0: out += "* "; break;
      case 1: out += "& "; break;
      default: break;
    }
    decl(u16_at(v, 6), out, depth + 1);
  }

  static void pointer_fault(unsigned type) {
    if (type >= 3 && type <= 9)
      FAULT(kFaultBasedPtr, static_cast<int>(type));
    else
      FAULT(kFaultPtrType, static_cast<int>(type));
  }

  // Bare.
  std::uint32_t next(std::uint32_t index, int depth) const {
    // The result is bare, and 0 means there is no next type; next_type_index adds the database
    // number.
    if (is_primitive(index, t)) return primitive_next_type_index(index & 0xffff);
    if (too_deep(index, depth)) return 0;
    TypeView v = t.at_index(index);
    switch (entry_of(v).kind) {
      // A modifier is looked through: a const pointer gives the pointee, not the pointer.
      case Kind::kModifier: return next(u16_at(v, 6), depth + 1);
      case Kind::kPointer:
      // A pointer keeps its attribute at 4 and the pointee at 6; an array has its element type at
      // 4.
      case Kind::kArray: return u16_at(v, v.leaf == 0x0002 ? 6 : 4);
      case Kind::kProcedure: return u16_at(v, 4);
      case Kind::kMemberFunction: return next(u16_at(v, 4), depth + 1);
      default: return 0;
    }
  }

  // Null: no text (a primitive); else the index whose own name answers.
  bool name_source(std::uint32_t index, int depth, TypeView& named) const {
    if (is_primitive(index, t) || too_deep(index, depth)) return false;
    TypeView v = t.at_index(index);
    const KindEntry& e = entry_of(v);
    switch (e.kind) {
      // Modifiers and functions pass the question on, so a const class is named by the class
      // record itself and classname stores its text once, under that index.
      case Kind::kModifier: return name_source(u16_at(v, 6), depth + 1, named);
      case Kind::kProcedure:
      case Kind::kMemberFunction: return name_source(u16_at(v, 4), depth + 1, named);
      case Kind::kClass:
      case Kind::kStruct:
      case Kind::kUnion: named = v; return true;
      default:
        // A record with no class name, such as a pointer, still returns true, but with a view that
        // has no record. classname then gives an empty text for it, not null.
        FAULT(kFaultUnexpectedCall, object_text(e).c_str());
        named = TypeView{};
        named.index = v.index;
        return true;
    }
  }

  // Offset 4 holds the width and 5 the start bit, as numberbits and startbit pass them. A record
  // of another kind answers 0 with a fault; an index outside the table answers -1 without one.
  int bits(std::uint32_t index, std::size_t offset) const {
    if (is_primitive(index, t)) return -1;
    TypeView v = t.at_index(index);
    const KindEntry& e = entry_of(v);
    if (e.kind == Kind::kBitField) return u8_at(v, offset);
    FAULT(kFaultUnexpectedCall, object_text(e).c_str());
    return 0;
  }

  int num_params(std::uint32_t index) const {
    if (is_primitive(index, t)) return 0;
    TypeView v = t.at_index(index);
    const KindEntry& e = entry_of(v);
    if (e.kind == Kind::kProcedure) return u16_at(v, 8);
    // The stored count leaves out the object pointer, so a member function recorded with 2
    // parameters answers 3.
    if (e.kind == Kind::kMemberFunction) return u16_at(v, 12) + 1;
    std::string text;
    // The declaration is built only for the fault message.
    decl(index, text, 0);
    FAULT(kFaultUnexpectedParams, object_text(e).c_str(), text.c_str());
    return 0;
  }
};

unsigned TypeTable::size(std::uint32_t index) const { return TypeAnswers{*this}.size(index, 0); }
int TypeTable::ptype(std::uint32_t index) const { return TypeAnswers{*this}.ptype(index, 0); }
void TypeTable::decl(std::uint32_t index, std::string& out) const { TypeAnswers{*this}.decl(index, out, 0); }
int TypeTable::startbit(std::uint32_t index) const { return TypeAnswers{*this}.bits(index, 5); }
int TypeTable::numberbits(std::uint32_t index) const { return TypeAnswers{*this}.bits(index, 4); }
int TypeTable::num_params(std::uint32_t index) const { return TypeAnswers{*this}.num_params(index); }

std::uint32_t TypeTable::next_type_index(std::uint32_t index) const {
  std::uint32_t next = TypeAnswers{*this}.next(index, 0);
  // Zero has to stay zero, or no next type would look like a handle. Otherwise the number goes on
  // top: index 0x1005 in database 2 becomes 0x2001005.
  return next == 0 ? 0 : handle(next);
}

const char* TypeTable::classname(std::uint32_t index) const {
  TypeView named;
  if (!TypeAnswers{*this}.name_source(index, 0, named)) return nullptr;
  // Callers keep the returned pointers. An unordered_map does not move its elements when it grows,
  // so the texts stay where they are as long as no entry is erased or changed.
  auto it = names_.find(named.index);
  if (it == names_.end()) {
    std::string text;
    if (named.valid()) text = name_after_numeric(named, named.leaf == 0x0006 ? 10 : 14);
    it = names_.emplace(named.index, std::move(text)).first;
  }
  return it->second.c_str();
}

// Looks at this one record only: a modifier of a class is not followed and gives null. The
// descriptor is found by name in the program model, so the class must already be there.
ClassDescriptor* TypeTable::classp(std::uint32_t index) const {
  TypeView v = at_index(index);
  const KindEntry& e = entry_of(v);
  if (e.kind != Kind::kClass && e.kind != Kind::kStruct) {
    // An index outside the table gives null quietly; a fault is reported only for a record of the
    // wrong kind.
    if (v.index >= kFirstTypeIndex && v.index - kFirstTypeIndex < entries_.size())
      FAULT(kFaultUnexpectedCall, object_text(e).c_str());
    return nullptr;
  }
  std::string name = name_after_numeric(v, 14);
  ClassDescriptor* cls = ensure_program_model().classes().find(name.c_str());
  if (cls == nullptr) {
    if (e.kind == Kind::kStruct)
      FAULT(kFaultStructClassp);
    else
      FAULT(kFaultClassClassp);
  }
  return cls;
}

void TypeTable::print() const {
  winout_printf("\nAll Types Table (%lx types)", static_cast<unsigned long>(entries_.size()));
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    std::uint32_t index = kFirstTypeIndex + static_cast<std::uint32_t>(k);
    std::string text;
    decl(index, text);
    // The first column counts from 0, not from the type index: the record with index 0x1000 is
    // shown as 0.
    winout_printf("\n%lx %s %s", static_cast<unsigned long>(k), entry_of(at_index(index)).name, text.c_str());
  }
}
