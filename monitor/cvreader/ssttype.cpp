#include "monitor/cvreader/ssttype.h"

#include <algorithm>
#include <cstdio>

#include "monitor/cvreader/cvfault.h"
#include "monitor/cvreader/sstnames.h"
#include "util/format.h"
#include "util/zfile.h"

namespace {

constexpr const char* kSource = "ssttype";
constexpr CvFault kNumeric{kSource, 212, "Unable to process type %x count %d last_type %x last_element %x"};
constexpr CvFault kUnexpectedCall{kSource, 301, "Unexpected call, object %s"};
constexpr CvFault kUnexpectedSize{kSource, 347, "Unexpected call, object %s str %s"};
constexpr CvFault kUnexpectedParams{kSource, 362, "Unexpected call, object %s decl %s"};
constexpr CvFault kPtrMode{kSource, 455, "Unexpected ptr_type of %d"};
constexpr CvFault kBasedPtr{kSource, 497, "Based pointer type %d"};
constexpr CvFault kPtrType{kSource, 512, "Unexpected ptr type %d"};
constexpr CvFault kTypeCount{kSource, 1186, "number_of_types == %lx"};
constexpr CvFault kBlockSize{kSource, 1103, "block size %d"};
constexpr CvFault kOffsetsOverrun{kSource, 1194, "type offsets of %lu records overrun their subsection; %lu read"};
constexpr CvFault kRecordOutside{kSource, 1221, "type record %lu at %lx outside its subsection"};
constexpr CvFault kUnknownLeaf{kSource, 1240, "Unexpected type record %ld type of %x current_offset %lx data %s"};

std::string pointer_text(const void* p) { return format_pointer(p); }

std::string printf_text(const char* format, unsigned long value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// --- primitive tables --------------------------------------------------------

struct Primitive {
  const char* name;
  unsigned size;
  int kind;
};

constexpr Primitive kUnknownPrimitive{"??", 0, 23};

// By type code (bits 4-7) and size code (bits 0-2); empty cells are "??".
constexpr Primitive kPrimitives[8][8] = {
    {{"NoType", 0, 10}, {"Abs", 0, 10}, {"Segment", 0, 23}, {"void", 0, 10},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"char", 1, 11}, {"short", 2, 4}, {"long", 4, 0}, {"long long", 8, 23},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"uns char", 1, 12}, {"uns short", 2, 5}, {"uns long", 4, 1}, {"uns long long", 8, 23},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"bool8", 1, 23}, {"bool16", 2, 23}, {"bool32", 4, 23}, {"bool64", 8, 23},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"float", 4, 13}, {"double", 8, 14}, {"long double", 10, 23}, {"longlong double", 16, 23},
     {"48bit?", 6, 23}, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"cplx32", 4, 23}, {"cplx64", 8, 23}, {"cplx80", 10, 23}, {"cplx128", 16, 23},
     {"cplx48", 6, 23}, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"??", 1, 23}, {"??", 1, 23}, kUnknownPrimitive, kUnknownPrimitive,
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"char", 1, 11}, {"uns char", 1, 12}, {"short", 2, 4}, {"uns short", 2, 5},
     {"long", 4, 0}, {"uns long", 4, 1}, {"long long", 8, 23}, {"uns long long", 8, 23}},
};

// Pointer modes 0-7 of a primitive index: prefix, size, kind. Mode 7 has no
// kind of its own: it answers "no type".
constexpr Primitive kPointerModes[8] = {
    {"", 0, 23},           {"<near *> ", 2, 7},    {"<far *> ", 4, 8},     {"<huge *> ", 8, 9},
    {"<32near *> ", 4, 8}, {"<32far *> ", 4, 8},   {"<64near *> ", 8, 23}, {"", 0, 23},
};

unsigned mode_of(std::uint32_t index) { return (index >> 8) & 0x7; }

const Primitive& direct_primitive(std::uint32_t index) {
  unsigned type = (index >> 4) & 0xf;
  unsigned size = index & 0x7;
  return type < 8 ? kPrimitives[type][size] : kUnknownPrimitive;
}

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
  return nullptr;
}

}  // namespace

// --- reading helpers -----------------------------------------------------------

std::uint32_t TypeReadContext::index(std::uint32_t raw) const {
  return raw >= cv::kFirstRecordIndex && table != nullptr ? raw + table->base() : raw;
}

std::uint32_t read_numeric(ByteCursor& cursor, const TypeReadContext& context) {
  std::uint16_t v = cursor.get_u16();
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
  cv_fault(kNumeric, unsigned{v}, static_cast<int>(context.record), unsigned{context.leaf},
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

// --- primitives ------------------------------------------------------------------

void primitive_decl(std::uint32_t index, std::string& out) {
  out += kPointerModes[mode_of(index)].name;
  out += direct_primitive(index).name;
}

unsigned primitive_size(std::uint32_t index) {
  unsigned mode = mode_of(index);
  return mode != 0 ? kPointerModes[mode].size : direct_primitive(index).size;
}

int primitive_ptype(std::uint32_t index) {
  unsigned mode = mode_of(index);
  return mode != 0 ? kPointerModes[mode].kind : direct_primitive(index).kind;
}

std::uint32_t primitive_next_type_index(std::uint32_t index) {
  return mode_of(index) != 0 ? index & ~std::uint32_t{0x700} : 0;
}

// --- BaseType ---------------------------------------------------------------------

void BaseType::create_class(std::uint32_t) {}
void BaseType::complete_class() {}

void BaseType::decl(std::string& out, int) const {
  out += printf_text("UnexpectedEnd(Type_%lx)", leaf_);
}

int BaseType::ptype(int) const { return 23; }

int BaseType::startbit() const {
  cv_fault(kUnexpectedCall, pointer_text(this).c_str());
  return 0;
}

int BaseType::numberbits() const {
  cv_fault(kUnexpectedCall, pointer_text(this).c_str());
  return 0;
}

const char* BaseType::classname(int) const {
  cv_fault(kUnexpectedCall, pointer_text(this).c_str());
  return "";
}

const char* BaseType::enum_name(std::int32_t) const {
  cv_fault(kUnexpectedCall, pointer_text(this).c_str());
  return "NotAnEnum";
}

ClassDescriptor* BaseType::classp() const {
  cv_fault(kUnexpectedCall, pointer_text(this).c_str());
  return nullptr;
}

unsigned BaseType::size(int depth) const {
  std::string text;
  decl(text, depth);
  if (text.size() > 127) text.resize(127);
  cv_fault(kUnexpectedSize, pointer_text(this).c_str(), text.c_str());
  return 0;
}

std::uint32_t BaseType::next_type_index(int) const { return 0; }

int BaseType::num_params() const {
  std::string text;
  decl(text, 0);
  cv_fault(kUnexpectedParams, pointer_text(this).c_str(), text.c_str());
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
  body.skip(body.remaining());
}

void BlankType::decl(std::string& out, int) const { out += "Unknown"; }
int BlankType::ptype(int) const { return 22; }

// --- ModifierType -----------------------------------------------------------------

ModifierType::ModifierType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                           const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table) {
  attribute_ = body.get_u16();
  modified_ = context.read_index(body);
}

void ModifierType::decl(std::string& out, int depth) const {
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
  if (mode == 2 || mode == 3) class_type_ = context.index(body.get_u16());
  if (mode >= 4) cv_fault(kPtrMode, static_cast<int>(mode));
}

void PointerType::decl(std::string& out, int depth) const {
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
      if (type <= 9) {
        cv_fault(kBasedPtr, static_cast<int>(type));
        out += "based";
      } else {
        cv_fault(kPtrType, static_cast<int>(type));
      }
      break;
  }
  switch (pointer_mode()) {
    case 0: out += "* "; break;
    case 1: out += "& "; break;
    case 2:
    case 3: {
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
    case 0: return 7;
    case 1: return 8;
    case 2: return 9;
    case 10: return 8;
    case 11: return 8;
    default: return 23;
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
  table_->decl(element_, out, depth);
  unsigned element_size = table_->size(element_, depth);
  // An element of size 0 gives no count.
  if (element_size == 0) {
    out += "[]";
    return;
  }
  out += printf_text("[%lu]", total_size_ / element_size);
}

int ArrayType::ptype(int) const { return 19; }
unsigned ArrayType::size(int) const { return total_size_; }
std::uint32_t ArrayType::next_type_index(int) const { return element_; }

// --- AggrType, ClassType, StructType ----------------------------------------------

AggrType::AggrType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                   const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table), names_(context.names) {
  member_count_ = body.get_u16();
  field_list_ = context.read_index(body);
  property_ = body.get_u16();
  derivation_list_ = context.read_index(body);
  body.skip(8);
  name_index_ = body.get_u32();
  size_ = read_numeric(body, context);
}

int AggrType::ptype(int) const { return 15; }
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

void UnionType::create_class(std::uint32_t) { name_ = lookup_name(names_, name_index_); }
void UnionType::decl(std::string& out, int) const { out += "<union " + name_ + ">"; }
int UnionType::ptype(int) const { return 15; }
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
  out += lookup_name(names_, name_index_);
}

int EnumType::ptype(int) const { return 21; }
unsigned EnumType::size(int) const { return 4; }

const char* EnumType::enum_name(std::int32_t value) const {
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

void ProcedureType::decl(std::string& out, int depth) const { table_->decl(return_type_, out, depth); }
int ProcedureType::ptype(int) const { return 20; }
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
int MemberFunctionType::ptype(int depth) const { return table_->ptype(return_type_, depth); }
unsigned MemberFunctionType::size(int depth) const { return table_->size(return_type_, depth); }
std::uint32_t MemberFunctionType::next_type_index(int depth) const {
  return table_->next_type_index(return_type_, depth);
}
const char* MemberFunctionType::classname(int depth) const {
  return table_->classname(return_type_, depth);
}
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
  bits_ = read_numeric(body, context);
  type_ = static_cast<std::uint8_t>(body.get_u16() & 0xff);
  start_ = static_cast<std::uint8_t>(body.get_u16() & 0xff);
}

void BitFieldType::decl(std::string& out, int) const {
  out += printf_text("<unsigned int:%lu>", bits_);
}
int BitFieldType::ptype(int) const { return 18; }
unsigned BitFieldType::size(int) const { return bits_; }
int BitFieldType::startbit() const { return start_; }
int BitFieldType::numberbits() const { return static_cast<int>(bits_); }

// --- TypeTable --------------------------------------------------------------------

void TypeTable::add(std::unique_ptr<BaseType> record) {
  if (record->builds_class()) class_records_.push_back(count());
  records_.push_back(std::move(record));
}

BaseType* TypeTable::at_index(std::uint32_t index) const {
  if (index < cv::kFirstRecordIndex) return nullptr;
  std::uint32_t position = index - cv::kFirstRecordIndex;
  return position < records_.size() ? records_[position].get() : nullptr;
}

void TypeTable::decl(std::uint32_t index, std::string& out, int depth) const {
  if (depth > kMaxTypeDepth) return;
  if (const BaseType* record = at_index(index)) {
    record->decl(out, depth + 1);
  } else {
    primitive_decl(index, out);
  }
}

int TypeTable::ptype(std::uint32_t index, int depth) const {
  if (depth > kMaxTypeDepth) return 23;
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
  return record ? record->startbit() : -1;
}

int TypeTable::numberbits(std::uint32_t index) const {
  const BaseType* record = at_index(index);
  return record ? record->numberbits() : -1;
}

// The other records' class steps do nothing.
void TypeTable::build_classes() {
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
  if (n >= 0xFFFF) cv_fault(kTypeCount, static_cast<unsigned long>(n));

  std::uint32_t held = n;
  if (n > 0x18FFFF) {
    cv_fault(kBlockSize, static_cast<int>(n / 4096));
    held = 399 * 4096 + n % 4096;
  }
  std::size_t fit = cursor.remaining() / 4;
  if (held > fit) {
    cv_fault(kOffsetsOverrun, static_cast<unsigned long>(n), static_cast<unsigned long>(fit));
    held = static_cast<std::uint32_t>(fit);
  }
  std::vector<std::uint32_t> offsets(held);
  for (std::uint32_t& offset : offsets) offset = cursor.get_u32();
  std::uint64_t origin = (held > 0 && offsets[0] == 0) ? 8 + 4 * std::uint64_t{n} : 0;

  TypeReadContext context;
  context.table = this;
  context.names = names;
  records_.reserve(records_.size() + held);
  for (std::uint32_t k = 0; k < held; ++k) {
    context.record = k;
    context.leaf = 0;
    context.last_element = 0;
    std::uint64_t at = origin + offsets[k];
    ByteCursor record = area.cursor();
    std::uint16_t length = 0;
    if (at <= area.size() && record.seek(static_cast<std::size_t>(at))) length = record.get_u16();
    if (record.error() || length < 2 || record.remaining() < length) {
      cv_fault(kRecordOutside, static_cast<unsigned long>(k), static_cast<unsigned long>(at));
      ByteCursor empty;
      add(std::make_unique<BlankType>(0, 0, empty, context));
      continue;
    }
    ByteCursor body = record.take(length);
    std::uint16_t leaf = body.get_u16();
    context.leaf = leaf;
    Factory factory = factory_of(leaf);
    if (factory == nullptr) {
      cv_fault(kUnknownLeaf, static_cast<long>(k), unsigned{leaf}, static_cast<unsigned long>(at),
               pointer_text(area.data()).c_str());
      factory = &make<BlankType>;
    }
    add(factory(length, leaf, body, context));
  }
}
