// The records that travel between the evaluator and the type interface of
// the MONITOR module: little-endian, packed, laid out field by field as the
// module reads them. Far pointers are 32-bit (evalmod/farptr.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "evalmod/farptr.h"

// Record kinds; a record is made with kUndefined and the type interface
// leaves it so for a name it does not know.
enum RecordKind : std::int16_t {
  kKindInt = 0,  // 16-bit
  kKindLong = 1,
  kKindShort = 2,  // 16-bit
  kKindChar = 3,
  kKindFloat = 4,
  kKindDouble = 5,
  kKindPointer = 6,
  kKindStruct = 7,
  kKindUndefined = 8,
};

#pragma pack(push, 1)

union RecordValue {
  std::int16_t i16;    // kinds 0 and 2
  std::int32_t i32;    // kind 1
  std::int8_t i8;      // kind 3
  float f;             // kind 4
  double d;            // kind 5
  std::uint32_t addr;  // kinds 6 and 7: target address; a far pointer with flag 0
  unsigned char bytes[8];
};

struct ValueRecord {
  FarPtr self;  // the list item's data: the record itself
  FarPtr next;
  FarPtr prev;
  std::uint32_t class_table;
  std::int16_t kind;
  std::uint32_t type;
  std::int16_t flag;  // 0: value.addr is the far address of a text of the evaluator
  RecordValue value;
};

struct TypeStep {
  FarPtr self;
  FarPtr next;
  FarPtr prev;
  std::uint32_t class_table;
  std::int16_t kind;
  FarPtr class_name;  // kind 7 only
};

#pragma pack(pop)

static_assert(sizeof(RecordValue) == 8);
static_assert(sizeof(ValueRecord) == 32);
static_assert(offsetof(ValueRecord, self) == 0);
static_assert(offsetof(ValueRecord, next) == 4);
static_assert(offsetof(ValueRecord, prev) == 8);
static_assert(offsetof(ValueRecord, class_table) == 12);
static_assert(offsetof(ValueRecord, kind) == 16);
static_assert(offsetof(ValueRecord, type) == 18);
static_assert(offsetof(ValueRecord, flag) == 22);
static_assert(offsetof(ValueRecord, value) == 24);
static_assert(sizeof(TypeStep) == 22);
static_assert(offsetof(TypeStep, class_table) == 12);
static_assert(offsetof(TypeStep, kind) == 16);
static_assert(offsetof(TypeStep, class_name) == 18);

// A fresh record: kind undefined, no type, flag 1, value 0.
inline void init_record(ValueRecord& record) {
  record = ValueRecord{};
  record.self = far_from(&record);
  record.kind = kKindUndefined;
  record.flag = 1;
}
