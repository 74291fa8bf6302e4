/*
 * Builds a table of type records from the types subsection and answers questions about them.
 * read_subsection picks a constructor by leaf and appends one object per record, so a record's
 * position gives its index; records refer to each other by index and are looked up only when
 * asked. Questions enter through TypeTable, which calls the record or falls back to the primitive
 * types, and many records pass the question on through the table with a growing depth.
 * build_classes runs its two steps over the records already read.
 */
#include "monitor/cvreader/ssttype.h"

#include <algorithm>

#include "monitor/cvreader/sstnames.h"
#include "monitor/reader/primitive.h"
#include "monitor/reader/typekind.h"
#include "util/fault.h"
#include "util/format.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "ssttype";
constexpr FaultRecord kFaultNumeric{212, "Unable to process type %x count %d last_type %x last_element %x"};
constexpr FaultRecord kFaultUnexpectedCall{301, "Unexpected call, object %s"};
constexpr FaultRecord kFaultUnexpectedSize{347, "Unexpected call, object %s str %s"};
constexpr FaultRecord kFaultUnexpectedParams{362, "Unexpected call, object %s decl %s"};
constexpr FaultRecord kFaultPtrMode{455, "Unexpected ptr_type of %d"};
constexpr FaultRecord kFaultBasedPtr{497, "Based pointer type %d"};
constexpr FaultRecord kFaultPtrType{512, "Unexpected ptr type %d"};
constexpr FaultRecord kFaultTypeCount{1186, "number_of_types == %lx"};
constexpr FaultRecord kFaultBlockSize{1103, "block size %d"};
constexpr FaultRecord kFaultOffsetsOverrun{1194, "type offsets of %lu records overrun their subsection; %lu read"};
constexpr FaultRecord kFaultRecordOutside{1221, "type record %lu at %lx outside its subsection"};
constexpr FaultRecord kFaultUnknownLeaf{1240, "Unexpected type record %ld type of %x current_offset %lx data %s"};

std::string pointer_text(const void* p) { return format_pointer(p); }

// Numeric leaves of the kinds that carry no integer: their sizes, so that
// what follows them is still read right. 0 marks a length-prefixed text.
struct NumericSize {
  std::uint16_t leaf;
  std::uint16_t size;
};
constexpr NumericSize kOtherNumerics[] = {
    {0x8005, 4},  {0x8006, 8},  {0x8007, 10}, {0x8008, 16}, {0x8009, 8}, {0x800a, 8},
    {0x800b, 6},  {0x800c, 8},  {0x800d, 16}, {0x800e, 20}, {0x800f, 32}, {0x8010, 0},
};

// --- leaf dispatch -------------------------------------------------------------

using Factory = std::unique_ptr<BaseType> (*)(std::uint16_t, std::uint16_t, ByteCursor&,
                                              const TypeReadContext&);

// Gives every record class the same function signature, so kLeaves can hold them; a class named in
// CV_LEAF_KINDS needs a constructor with these four parameters.
template <class T>
std::unique_ptr<BaseType> make(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                               const TypeReadContext& context) {
  return std::make_unique<T>(length, leaf, body, context);
}

struct LeafEntry {
  std::uint16_t leaf;
  Factory factory;
};

constexpr LeafEntry kLeaves[] = {
#define CV_LEAF_ENTRY(value, name, cls) {value, &make<cls>},
    CV_LEAF_KINDS(CV_LEAF_ENTRY)
#undef CV_LEAF_ENTRY
};

Factory factory_of(std::uint16_t leaf) {
  for (const LeafEntry& entry : kLeaves) {
    if (entry.leaf == leaf) return entry.factory;
  }
  // Null tells read_subsection to report the leaf and fall back to BlankType.
  return nullptr;
}

}  // namespace

// --- reading helpers -----------------------------------------------------------

std::uint32_t TypeReadContext::index(std::uint32_t raw) const {
  // Indexes below kFirstRecordIndex are primitive types and stay as they are. Others shift by the
  // table's base: with base 5, kFirstRecordIndex + 2 becomes kFirstRecordIndex + 7. Without a
  // table nothing shifts.
  return raw >= cv::kFirstRecordIndex && table != nullptr ? raw + table->base() : raw;
}

std::uint32_t read_numeric(ByteCursor& cursor, const TypeReadContext& context) {
  std::uint16_t v = cursor.get_u16();
  // A small value stands for itself; from LF_NUMERIC on, the word names the form of the value that
  // follows. So 0x0010 reads as 16 in two bytes, while an LF_ULONG takes six bytes in all.
  if (v < cv::LF_NUMERIC) return v;
  switch (v) {
    case cv::LF_CHAR:
      return cursor.get_u8();
    case cv::LF_SHORT:
    case cv::LF_USHORT:
      return cursor.get_u16();
    case cv::LF_LONG:
    case cv::LF_ULONG:
      return cursor.get_u32();
    default:
      break;
  }
  FAULT(kFaultNumeric, unsigned{v}, static_cast<int>(context.record), unsigned{context.leaf},
           unsigned{context.last_element});
  for (const NumericSize& other : kOtherNumerics) {
    if (other.leaf != v) continue;
    if (other.size == 0) {
      cursor.skip(cursor.get_u16());
    } else {
      cursor.skip(other.size);
    }
    return 0;
  }
  // The size is unknown: nothing after it can be trusted.
  cursor.skip(cursor.remaining());
  cursor.set_error();
  return 0;
}

// --- BaseType ---------------------------------------------------------------------

void BaseType::create_class(std::uint32_t) {}
void BaseType::complete_class() {}

void BaseType::decl(std::string& out, int) const {
  out += string_printf("UnexpectedEnd(Type_%lx)", static_cast<unsigned long>(leaf_));
}

int BaseType::ptype(int) const { return kKindNone; }

// The defaults that raise a fault stand for questions this kind of record has no answer to; the
// neutral value lets the caller carry on.
int BaseType::startbit() const {
  FAULT(kFaultUnexpectedCall, pointer_text(this).c_str());
  return 0;
}

int BaseType::numberbits() const {
  FAULT(kFaultUnexpectedCall, pointer_text(this).c_str());
  return 0;
}

const char* BaseType::classname(int) const {
  FAULT(kFaultUnexpectedCall, pointer_text(this).c_str());
  return "";
}

const char* BaseType::enum_name(std::int32_t) const {
  FAULT(kFaultUnexpectedCall, pointer_text(this).c_str());
  return "NotAnEnum";
}

ClassDescriptor* BaseType::classp() const {
  FAULT(kFaultUnexpectedCall, pointer_text(this).c_str());
  return nullptr;
}

unsigned BaseType::size(int depth) const {
  std::string text;
  // The caller's depth is passed on, so a record that leads back to itself still stops at the
  // limit.
  decl(text, depth);
  if (text.size() > 127) text.resize(127);
  FAULT(kFaultUnexpectedSize, pointer_text(this).c_str(), text.c_str());
  return 0;
}

// 0 means that no type follows, which FunctionStartSym::process tests for.
std::uint32_t BaseType::next_type_index(int) const { return 0; }

int BaseType::num_params() const {
  std::string text;
  decl(text, 0);
  FAULT(kFaultUnexpectedParams, pointer_text(this).c_str(), text.c_str());
  return 0;
}

void BaseType::print() const {
  std::string text;
  decl(text, 0);
  winout_printf("\nleaf %x length %u %s", unsigned{leaf_}, unsigned{length_}, text.c_str());
}

void BaseType::pprint(std::uint32_t type_index) const {
  winout_printf("\n%lx:", static_cast<unsigned long>(type_index));
  print();
}

// --- BlankType --------------------------------------------------------------------

BlankType::BlankType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                     const TypeReadContext&)
    : BaseType(length, leaf), body_(body.pos(), body.end()) {
  // body_ was set from the unread bytes in the initialiser; moving the cursor before that would
  // leave it empty.
  body.skip(body.remaining());
}

void BlankType::decl(std::string& out, int) const { out += "Unknown"; }
int BlankType::ptype(int) const { return kKindBlank; }

// --- ModifierType -----------------------------------------------------------------

ModifierType::ModifierType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                           const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table) {
  attribute_ = body.get_u16();
  modified_ = context.read_index(body);
}

void ModifierType::decl(std::string& out, int depth) const {
  // Const wins if both bits are set: 3 gives "const " alone. The kind, size and class name come
  // from the modified type.
  if (attribute_ & 0x1) {
    out += "const ";
  } else if (attribute_ & 0x2) {
    out += "volatile ";
  }
  table_->decl(modified_, out, depth);
}

int ModifierType::ptype(int depth) const { return table_->ptype(modified_, depth); }
unsigned ModifierType::size(int depth) const { return table_->size(modified_, depth); }
std::uint32_t ModifierType::next_type_index(int depth) const {
  return table_->next_type_index(modified_, depth);
}
const char* ModifierType::classname(int depth) const { return table_->classname(modified_, depth); }

// --- PointerType ------------------------------------------------------------------

PointerType::PointerType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                         const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table) {
  attribute_ = body.get_u16();
  pointee_ = context.index(body.get_u16());
  unsigned mode = pointer_mode();
  // Only modes 2 and 3, the pointers to members, store a class index after the pointee. A mode of
  // 4 or more is reported, yet the record is kept and decl adds no symbol for it.
  if (mode == 2 || mode == 3) class_type_ = context.index(body.get_u16());
  if (mode >= 4) FAULT(kFaultPtrMode, static_cast<int>(mode));
}

void PointerType::decl(std::string& out, int depth) const {
  // The text runs from the outside in: an attribute with the const bit, type 10 and mode 0 gives
  // "const near32 * " and then the pointee's text.
  if (attribute_ & 0x400) {
    out += "const ";
  } else if (attribute_ & 0x200) {
    out += "volatile ";
  }
  unsigned type = pointer_type();
  switch (type) {
    case 0: out += "near "; break;
    case 1: out += "far "; break;
    case 2: out += "huge "; break;
    case 10: out += "near32 "; break;
    case 11: out += "far32 "; break;
    default:
      // Types 3 to 9 are based pointers and add a text with their fault; those above 11 add none.
      if (type <= 9) {
        FAULT(kFaultBasedPtr, static_cast<int>(type));
        out += "based";
      } else {
        FAULT(kFaultPtrType, static_cast<int>(type));
      }
      break;
  }
  switch (pointer_mode()) {
    case 0: out += "* "; break;
    case 1: out += "& "; break;
    case 2:
    case 3: {
      // The name is null for a primitive or absent type and past the depth limit.
      const char* name = table_->classname(class_type_, depth);
      out += name ? name : "";
      out += "::* ";
      break;
    }
    default: break;
  }
  table_->decl(pointee_, out, depth);
}

// Based pointers and unknown pointer types have no defined kind or size:
// they answer as "no type".
int PointerType::ptype(int) const {
  switch (pointer_type()) {
    case 0: return kKindNearPointer;
    case 1: return kKindFarPointer;
    case 2: return kKindHugePointer;
    // Both 32-bit types answer as far pointers; size tells them apart, 4 bytes against 6.
    case 10: return kKindFarPointer;
    case 11: return kKindFarPointer;
    default: return kKindNone;
  }
}

unsigned PointerType::size(int) const {
  switch (pointer_type()) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 4;
    case 10: return 4;
    case 11: return 6;
    default: return 0;
  }
}

std::uint32_t PointerType::next_type_index(int) const { return pointee_; }

// --- ArrayType --------------------------------------------------------------------

ArrayType::ArrayType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                     const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table) {
  element_ = context.read_index(body);
  index_type_ = context.read_index(body);
  body.skip(4);
  total_size_ = read_numeric(body, context);
  read_numeric(body, context);
}

void ArrayType::decl(std::string& out, int depth) const {
  // The element's text comes first, so nested arrays show the inner count before the outer. For 24
  // bytes made of 12-byte elements, each of three 4-byte items, the text ends in "[3][2]".
  table_->decl(element_, out, depth);
  unsigned element_size = table_->size(element_, depth);
  // An element of size 0 gives no count.
  if (element_size == 0) {
    out += "[]";
    return;
  }
  out += string_printf("[%lu]", static_cast<unsigned long>(total_size_ / element_size));
}

int ArrayType::ptype(int) const { return kKindArray; }
unsigned ArrayType::size(int) const { return total_size_; }
std::uint32_t ArrayType::next_type_index(int) const { return element_; }

// --- AggrType, ClassType, StructType ----------------------------------------------

AggrType::AggrType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                   const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table), names_(context.names) {
  member_count_ = body.get_u16();
  // Field and derivation lists are kept as indexes, since the records they name may come later in
  // the subsection.
  field_list_ = context.read_index(body);
  property_ = body.get_u16();
  derivation_list_ = context.read_index(body);
  body.skip(8);
  name_index_ = body.get_u32();
  size_ = read_numeric(body, context);
}

int AggrType::ptype(int) const { return kKindClass; }
unsigned AggrType::size(int) const { return size_; }
const char* AggrType::classname(int) const { return display_name_.c_str(); }
ClassDescriptor* AggrType::classp() const { return class_; }

void ClassType::decl(std::string& out, int) const { out += "<class " + display_name_ + ">"; }
void StructType::decl(std::string& out, int) const { out += "<class " + display_name_ + ">"; }

// --- UnionType --------------------------------------------------------------------

UnionType::UnionType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                     const TypeReadContext& context)
    : BaseType(length, leaf), names_(context.names) {
  member_count_ = body.get_u16();
  field_list_ = context.read_index(body);
  property_ = body.get_u16();
  body.skip(4);
  name_index_ = body.get_u32();
  size_ = read_numeric(body, context);
}

// Copies the name out once. Until this step has run, decl gives "<union >" and classname an empty
// text.
void UnionType::create_class(std::uint32_t) { name_ = lookup_name(names_, name_index_); }
void UnionType::decl(std::string& out, int) const { out += "<union " + name_ + ">"; }
int UnionType::ptype(int) const { return kKindClass; }
unsigned UnionType::size(int) const { return size_; }
const char* UnionType::classname(int) const { return name_.c_str(); }

// --- EnumType ---------------------------------------------------------------------

EnumType::EnumType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                   const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table), names_(context.names) {
  member_count_ = body.get_u16();
  body.skip(4);
  field_list_ = context.read_index(body);
  body.skip(4);
  name_index_ = body.get_u32();
}

void EnumType::decl(std::string& out, int) const {
  out += "enum ";
  // Looked up at each call, so names_ has to outlive the record. Without a names subsection this
  // adds nothing and raises a fault.
  out += lookup_name(names_, name_index_);
}

int EnumType::ptype(int) const { return kKindEnum; }
unsigned EnumType::size(int) const { return 4; }

const char* EnumType::enum_name(std::int32_t value) const {
  // A field list that is absent or not a list gives null, not the "NotAnEnum" of BaseType, so
  // callers have to allow for both.
  const BaseType* list = table_->at_index(field_list_);
  const ListType* fields = list ? list->as_list() : nullptr;
  return fields ? fields->enum_name(value) : nullptr;
}

// --- ProcedureType, MemberFunctionType ----------------------------------------------

ProcedureType::ProcedureType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                             const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table) {
  return_type_ = context.read_index(body);
  calling_convention_ = body.get_u8();
  body.skip(1);
  parameter_count_ = body.get_u16();
  argument_list_ = context.read_index(body);
}

// A procedure keeps a kind of its own; its text, size and class name are those of the return type.
void ProcedureType::decl(std::string& out, int depth) const { table_->decl(return_type_, out, depth); }
int ProcedureType::ptype(int) const { return kKindProcedure; }
unsigned ProcedureType::size(int depth) const { return table_->size(return_type_, depth); }
std::uint32_t ProcedureType::next_type_index(int) const { return return_type_; }
const char* ProcedureType::classname(int depth) const {
  return table_->classname(return_type_, depth);
}
int ProcedureType::num_params() const { return parameter_count_; }

MemberFunctionType::MemberFunctionType(std::uint16_t length, std::uint16_t leaf,
                                       ByteCursor& body, const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table) {
  return_type_ = context.read_index(body);
  class_type_ = context.read_index(body);
  this_type_ = context.read_index(body);
  calling_convention_ = body.get_u8();
  body.skip(1);
  parameter_count_ = body.get_u16();
  argument_list_ = context.read_index(body);
  this_adjustment_ = body.get_u32();
}

void MemberFunctionType::decl(std::string& out, int depth) const {
  table_->decl(return_type_, out, depth);
}
// Here even the kind and the next type are the return type's own: for a member function that
// returns a pointer, ptype gives the pointer's kind and next_type_index the pointee.
int MemberFunctionType::ptype(int depth) const { return table_->ptype(return_type_, depth); }
unsigned MemberFunctionType::size(int depth) const { return table_->size(return_type_, depth); }
std::uint32_t MemberFunctionType::next_type_index(int depth) const {
  return table_->next_type_index(return_type_, depth);
}
const char* MemberFunctionType::classname(int depth) const {
  return table_->classname(return_type_, depth);
}
// The stored count leaves out "this": two declared arguments give 3.
int MemberFunctionType::num_params() const { return parameter_count_ + 1; }

// --- VFTShape, ArgList, DerivedTypes, BitFieldType ----------------------------------

VFTShape::VFTShape(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                   const TypeReadContext&)
    : BaseType(length, leaf) {
  count_ = body.get_u16();
}

void VFTShape::decl(std::string& out, int) const { out += "VFT"; }

namespace {
std::vector<std::uint32_t> read_index_list(ByteCursor& body, const TypeReadContext& context) {
  std::uint16_t count = body.get_u16();
  // A count beyond the record is cut without a fault: 10 claimed with 12 bytes left gives 3
  // indexes.
  std::size_t fit = std::min<std::size_t>(count, body.remaining() / 4);
  std::vector<std::uint32_t> types;
  types.reserve(fit);
  for (std::size_t i = 0; i < fit; ++i) types.push_back(context.read_index(body));
  return types;
}
}  // namespace

ArgList::ArgList(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                 const TypeReadContext& context)
    : BaseType(length, leaf), types_(read_index_list(body, context)) {}

DerivedTypes::DerivedTypes(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                           const TypeReadContext& context)
    : BaseType(length, leaf), types_(read_index_list(body, context)) {}

BitFieldType::BitFieldType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                           const TypeReadContext& context)
    : BaseType(length, leaf) {
  // The width is a numeric of varying length, so it must be read before type_ and start_ can be
  // found; those two keep only their low byte.
  bits_ = read_numeric(body, context);
  type_ = static_cast<std::uint8_t>(body.get_u16() & 0xff);
  start_ = static_cast<std::uint8_t>(body.get_u16() & 0xff);
}

void BitFieldType::decl(std::string& out, int) const {
  out += string_printf("<unsigned int:%lu>", static_cast<unsigned long>(bits_));
}
int BitFieldType::ptype(int) const { return kKindBitField; }
// In bits: a 3-bit field answers 3.
unsigned BitFieldType::size(int) const { return bits_; }
int BitFieldType::startbit() const { return start_; }
int BitFieldType::numberbits() const { return static_cast<int>(bits_); }

// --- TypeTable --------------------------------------------------------------------

void TypeTable::add(std::unique_ptr<BaseType> record) {
  // count() is the position the record is about to get, so this has to come before the push_back.
  if (record->builds_class()) class_records_.push_back(count());
  records_.push_back(std::move(record));
}

BaseType* TypeTable::at_index(std::uint32_t index) const {
  // An index is its position plus kFirstRecordIndex, so kFirstRecordIndex + 3 finds records_[3].
  // Null covers both primitive indexes and those past the end, and the questions below then go to
  // the primitive functions or return their default.
  if (index < cv::kFirstRecordIndex) return nullptr;
  std::uint32_t position = index - cv::kFirstRecordIndex;
  return position < records_.size() ? records_[position].get() : nullptr;
}

void TypeTable::decl(std::uint32_t index, std::string& out, int depth) const {
  // A damaged file can hold a type that refers to itself. Each pass through the table adds one to
  // the depth, so such a chain ends at kMaxTypeDepth with the text gathered so far.
  if (depth > kMaxTypeDepth) return;
  if (const BaseType* record = at_index(index)) {
    record->decl(out, depth + 1);
  } else {
    primitive_decl(index, out);
  }
}

int TypeTable::ptype(std::uint32_t index, int depth) const {
  if (depth > kMaxTypeDepth) return kKindNone;
  const BaseType* record = at_index(index);
  return record ? record->ptype(depth + 1) : primitive_ptype(index);
}

unsigned TypeTable::size(std::uint32_t index, int depth) const {
  if (depth > kMaxTypeDepth) return 0;
  const BaseType* record = at_index(index);
  return record ? record->size(depth + 1) : primitive_size(index);
}

std::uint32_t TypeTable::next_type_index(std::uint32_t index, int depth) const {
  if (depth > kMaxTypeDepth) return 0;
  const BaseType* record = at_index(index);
  return record ? record->next_type_index(depth + 1) : primitive_next_type_index(index);
}

const char* TypeTable::classname(std::uint32_t index, int depth) const {
  if (depth > kMaxTypeDepth) return nullptr;
  const BaseType* record = at_index(index);
  // Null means there is no record; BaseType's default for a record without a class name is "" with
  // a fault.
  return record ? record->classname(depth + 1) : nullptr;
}

const char* TypeTable::enum_name(std::uint32_t index, std::int32_t value) const {
  const BaseType* record = at_index(index);
  return record ? record->enum_name(value) : nullptr;
}

ClassDescriptor* TypeTable::classp(std::uint32_t index) const {
  const BaseType* record = at_index(index);
  return record ? record->classp() : nullptr;
}

int TypeTable::num_params(std::uint32_t index) const {
  const BaseType* record = at_index(index);
  return record ? record->num_params() : 0;
}

int TypeTable::startbit(std::uint32_t index) const {
  const BaseType* record = at_index(index);
  // -1 means there is no record, which differs from the 0 of BaseType's default.
  return record ? record->startbit() : -1;
}

int TypeTable::numberbits(std::uint32_t index) const {
  const BaseType* record = at_index(index);
  return record ? record->numberbits() : -1;
}

// The other records' class steps do nothing.
void TypeTable::build_classes() {
  // Two passes, so that every class has had its create step before any is completed, and
  // complete_class can reach one that comes later in the table.
  for (std::uint32_t i : class_records_) records_[i]->create_class(i + cv::kFirstRecordIndex);
  for (std::uint32_t i : class_records_) records_[i]->complete_class();
}

void TypeTable::print() const {
  for (std::uint32_t i = 0; i < count(); ++i) records_[i]->pprint(i + cv::kFirstRecordIndex);
}

void TypeTable::read_subsection(const DataArea& area, const SstNames* names) {
  ByteCursor cursor = area.cursor();
  cursor.get_u32();  // flags
  std::uint32_t n = cursor.get_u32();
  // This only reports; reading goes on.
  if (n >= 0xFFFF) FAULT(kFaultTypeCount, static_cast<unsigned long>(n));

  std::uint32_t held = n;
  if (n > 0x18FFFF) {
    FAULT(kFaultBlockSize, static_cast<int>(n / 4096));
    // Keeps 399 full blocks of 4096 and the remainder, so held stays at or below 0x18FFFF. For n =
    // 1700000 that is 1634304 + 160 = 1634464.
    held = 399 * 4096 + n % 4096;
  }
  // The offsets really present set the limit, so the vector and the reserve below cannot grow
  // beyond what the area's size allows.
  std::size_t fit = cursor.remaining() / 4;
  if (held > fit) {
    FAULT(kFaultOffsetsOverrun, static_cast<unsigned long>(n), static_cast<unsigned long>(fit));
    held = static_cast<std::uint32_t>(fit);
  }
  std::vector<std::uint32_t> offsets(held);
  for (std::uint32_t& offset : offsets) offset = cursor.get_u32();
  // A first offset of 0 would point at the flags, so it means that offsets count from the end of
  // the offset table. The stored count n is used, not held: for n = 3 the origin is 8 + 12 = 20,
  // and an offset of 12 gives 32. Otherwise offsets count from the start of the subsection. 64
  // bits keep the sum from wrapping.
  std::uint64_t origin = (held > 0 && offsets[0] == 0) ? 8 + 4 * std::uint64_t{n} : 0;

  TypeReadContext context;
  context.table = this;
  context.names = names;
  records_.reserve(records_.size() + held);
  for (std::uint32_t k = 0; k < held; ++k) {
    // Set anew for each record, so a fault in read_numeric names the record it happened in.
    context.record = k;
    context.leaf = 0;
    context.last_element = 0;
    std::uint64_t at = origin + offsets[k];
    ByteCursor record = area.cursor();
    std::uint16_t length = 0;
    // length stays 0 if the offset is outside, so the test below catches that too. The stored
    // length counts the leaf but not itself, which is why fewer than 2 cannot be a record.
    if (at <= area.size() && record.seek(static_cast<std::size_t>(at))) length = record.get_u16();
    if (record.error() || length < 2 || record.remaining() < length) {
      FAULT(kFaultRecordOutside, static_cast<unsigned long>(k), static_cast<unsigned long>(at));
      ByteCursor empty;
      // The blank record takes the position of the bad one; without it every later record would
      // answer to an index one too low.
      add(std::make_unique<BlankType>(0, 0, empty, context));
      continue;
    }
    // Each constructor is held to the bytes of its own record, so a bad count inside cannot reach
    // into the next.
    ByteCursor body = record.take(length);
    std::uint16_t leaf = body.get_u16();
    context.leaf = leaf;
    Factory factory = factory_of(leaf);
    if (factory == nullptr) {
      FAULT(kFaultUnknownLeaf, static_cast<long>(k), unsigned{leaf}, static_cast<unsigned long>(at),
               pointer_text(area.data()).c_str());
      // An unknown leaf also keeps its place, here with its own length, leaf and bytes.
      factory = &make<BlankType>;
    }
    add(factory(length, leaf, body, context));
  }
}
