/*
 * Turns the bits of a primitive type index into declaration text, size, kind and pointee, using
 * two constant tables and no changing state. The pointer mode is looked at first: when it is not
 * 0, size and kind come from the pointer table alone, while the text joins the names from both
 * tables. For example, 0x412 has mode 4, type 1 and size code 2, which gives "<32near *> long", 4
 * bytes, a far pointer kind and the pointee 0x012.
 */
#include "monitor/reader/primitive.h"

#include "monitor/reader/typekind.h"

namespace {

// Row format of both tables; in the pointer table the name is a prefix that brings its own
// trailing space.
struct Primitive {
  const char* name;
  unsigned size;
  TypeKind kind;
};

constexpr Primitive kUnknownPrimitive{"??", 0, kKindNone};

// By type code (bits 4-7) and size code (bits 0-2); empty cells are "??".
constexpr Primitive kPrimitives[8][8] = {
    {{"NoType", 0, kKindVoid}, {"Abs", 0, kKindVoid}, {"Segment", 0, kKindNone}, {"void", 0, kKindVoid},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"char", 1, kKindSignedChar}, {"short", 2, kKindShort}, {"long", 4, kKindLong},
     {"long long", 8, kKindNone},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"uns char", 1, kKindUnsignedChar}, {"uns short", 2, kKindUnsignedShort},
     {"uns long", 4, kKindUnsignedLong}, {"uns long long", 8, kKindNone},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"bool8", 1, kKindNone}, {"bool16", 2, kKindNone}, {"bool32", 4, kKindNone},
     {"bool64", 8, kKindNone},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"float", 4, kKindFloat}, {"double", 8, kKindDouble}, {"long double", 10, kKindNone},
     {"longlong double", 16, kKindNone}, {"48bit?", 6, kKindNone},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"cplx32", 4, kKindNone}, {"cplx64", 8, kKindNone}, {"cplx80", 10, kKindNone},
     {"cplx128", 16, kKindNone}, {"cplx48", 6, kKindNone},
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"??", 1, kKindNone}, {"??", 1, kKindNone}, kUnknownPrimitive, kUnknownPrimitive,
     kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive, kUnknownPrimitive},
    {{"char", 1, kKindSignedChar}, {"uns char", 1, kKindUnsignedChar}, {"short", 2, kKindShort},
     {"uns short", 2, kKindUnsignedShort}, {"long", 4, kKindLong}, {"uns long", 4, kKindUnsignedLong},
     {"long long", 8, kKindNone}, {"uns long long", 8, kKindNone}},
};

// Pointer modes 0-7 of a primitive index: prefix, size, kind. Mode 7 has no
// kind of its own: it answers "no type".
constexpr Primitive kPointerModes[8] = {
    {"", 0, kKindNone},
    {"<near *> ", 2, kKindNearPointer},
    {"<far *> ", 4, kKindFarPointer},
    {"<huge *> ", 8, kKindHugePointer},
    {"<32near *> ", 4, kKindFarPointer},
    {"<32far *> ", 4, kKindFarPointer},
    {"<64near *> ", 8, kKindNone},
    {"", 0, kKindNone},
};

// The mask keeps the result within 0-7, so it can index kPointerModes unchecked.
unsigned mode_of(std::uint32_t index) { return (index >> 8) & 0x7; }

const Primitive& direct_primitive(std::uint32_t index) {
  unsigned type = (index >> 4) & 0xf;
  unsigned size = index & 0x7;
  return type < 8 ? kPrimitives[type][size] : kUnknownPrimitive;
}

}  // namespace

void primitive_decl(std::uint32_t index, std::string& out) {
  out += kPointerModes[mode_of(index)].name;
  out += direct_primitive(index).name;
}

// A pointer's size does not depend on its pointee; mode 7 counts as a pointer here and gives 0.
unsigned primitive_size(std::uint32_t index) {
  unsigned mode = mode_of(index);
  return mode != 0 ? kPointerModes[mode].size : direct_primitive(index).size;
}

int primitive_ptype(std::uint32_t index) {
  unsigned mode = mode_of(index);
  return mode != 0 ? kPointerModes[mode].kind : direct_primitive(index).kind;
}

// Clearing bits 8-10 leaves the direct type, so a second call on the result gives 0.
std::uint32_t primitive_next_type_index(std::uint32_t index) {
  return mode_of(index) != 0 ? index & ~std::uint32_t{0x700} : 0;
}
