// Kind codes of a type: what the readers answer to cv_type_ptype and
// borland_type_ptype and what DType::ptype gives the engine. Both readers
// and the model share this one list, so that a kind means the same
// everywhere.
#pragma once

#include <cstdint>

enum TypeKind : std::int32_t {
  kKindLong = 0,
  kKindUnsignedLong = 1,
  kKindInt = 2,
  kKindUnsignedInt = 3,
  kKindShort = 4,
  kKindUnsignedShort = 5,
  kKindPointer = 6,
  kKindNearPointer = 7,
  kKindFarPointer = 8,  // 32-bit pointers
  kKindHugePointer = 9,
  kKindVoid = 10,
  kKindSignedChar = 11,
  kKindUnsignedChar = 12,
  kKindFloat = 13,
  kKindDouble = 14,
  kKindClass = 15,
  kKindBitField = 18,
  kKindArray = 19,
  kKindProcedure = 20,
  kKindEnum = 21,
  kKindBlank = 22,
  kKindNone = 23,
  kKindNotAsked = 24,
};

// The value of a bit field in the 32-bit word that holds it. The start bit
// counts from the least significant end, as both readers deliver it (the
// position of CodeView's bit-field record); a field that does not start
// inside the word, or has no bits, is 0.
inline std::uint32_t bit_field_value(std::uint32_t word, int start, int count) {
  if (start < 0 || start >= 32 || count <= 0) return 0;
  std::uint32_t mask = count >= 32 ? 0xffffffffu : (1u << count) - 1;
  return (word >> start) & mask;
}
