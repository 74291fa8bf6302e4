// Type records read from hand-made global-types subsections, and the
// answers of the type queries on them and on primitive indices.
#include <gtest/gtest.h>

#include <string>

#include "monitor/cvreader/sstnames.h"
#include "monitor/cvreader/ssttype.h"
#include "tests/cvreader/cvbuild.h"

namespace {

using cvbuild::Bytes;
using cvbuild::type_record;

// The callers pass temporary Bytes, and the names buffer in NonIntegerNumericIsReadOverBySize is
// gone before the names are looked up, so the tests depend on the area staying valid after its
// source is destroyed.
DataArea area_of(const Bytes& bytes) {
  DataArea area;
  area.assign(bytes.data(), bytes.size());
  return area;
}

// decl writes into a string the caller supplies; starting from a fresh empty one keeps text of an
// earlier call out of the comparison.
std::string decl_of(const TypeTable& table, std::uint32_t index) {
  std::string text;
  table.decl(index, text, 0);
  return text;
}

// The expected answer of each query for one index: kind is what ptype gives, next is what
// next_type_index gives, with 0 when there is no further type to follow.
struct PrimitiveCase {
  std::uint32_t index;
  const char* decl;
  unsigned size;
  int kind;
  std::uint32_t next;
};

// An index below 0x1000 needs no record. The low byte names the base type and the bits from 8 up
// choose a pointer form: 0x0474 is form 4 on 0x74, so it reads as a 32-bit near pointer of size 4
// and leads on to 0x0074. Form 7 has no pointer text, size 0 and kind 23, yet 0x0770 still leads
// to 0x0070.
TEST(PrimitiveTypes, AnswerFromTheirBits) {
  const PrimitiveCase cases[] = {
      {0x0074, "long", 4, 0, 0},
      {0x0474, "<32near *> long", 4, 8, 0x0074},
      {0x0070, "char", 1, 11, 0},
      {0x0020, "uns char", 1, 12, 0},
      {0x0021, "uns short", 2, 5, 0},
      {0x0011, "short", 2, 4, 0},
      {0x0003, "void", 0, 10, 0},
      {0x0000, "NoType", 0, 10, 0},
      {0x0040, "float", 4, 13, 0},
      {0x0041, "double", 8, 14, 0},
      {0x0042, "long double", 10, 23, 0},
      {0x0044, "48bit?", 6, 23, 0},
      {0x0077, "uns long long", 8, 23, 0},
      {0x0045, "??", 0, 23, 0},
      {0x0080, "??", 0, 23, 0},
      {0x0170, "<near *> char", 2, 7, 0x0070},
      {0x0270, "<far *> char", 4, 8, 0x0070},
      {0x0370, "<huge *> char", 8, 9, 0x0070},
      {0x0570, "<32far *> char", 4, 8, 0x0070},
      {0x0670, "<64near *> char", 8, 23, 0x0070},
      {0x0770, "char", 0, 23, 0x0070},
  };
  // Nothing is read into this table, so the answers can come only from the indices.
  TypeTable table;
  for (const PrimitiveCase& c : cases) {
    EXPECT_EQ(decl_of(table, c.index), c.decl) << std::hex << c.index;
    EXPECT_EQ(table.size(c.index, 0), c.size) << std::hex << c.index;
    EXPECT_EQ(table.ptype(c.index, 0), c.kind) << std::hex << c.index;
    EXPECT_EQ(table.next_type_index(c.index, 0), c.next) << std::hex << c.index;
    // -1 means "not a bit field", which keeps it apart from a real start bit of 0; the name
    // queries use a null pointer for "no name".
    EXPECT_EQ(table.startbit(c.index), -1);
    EXPECT_EQ(table.numberbits(c.index), -1);
    EXPECT_EQ(table.classname(c.index, 0), nullptr);
    EXPECT_EQ(table.enum_name(c.index, 0), nullptr);
  }
}

// The cases below show the attribute's layout: the low five bits select the pointer form, bit 5
// turns the pointer into a reference, 0x200 is volatile and 0x400 is const. The pointee is only 16
// bits wide, unlike the 32-bit indices in the other bodies.
Bytes pointer_body(std::uint16_t attribute, std::uint16_t pointee) {
  Bytes b;
  b.u16(attribute).u16(pointee);
  return b;
}

// The parameter count sits after the 32-bit return type and two single bytes, so a change to
// either field's width would move it.
Bytes procedure_body(std::uint32_t ret, std::uint16_t params) {
  Bytes b;
  b.u32(ret).u8(0).u8(0).u16(params).u32(0);
  return b;
}

// The same two records are written with both settings of the offset origin, and the table is not
// told which one was used. A wrong choice would look for the records at the wrong place. The first
// record gets index 0x1000 and the second 0x1001; the procedure answers size and next type from
// its return type, the 4-byte pointer at 0x1000.
TEST(TypeRecords, BothOffsetConventionsFindTheSameRecords) {
  std::vector<Bytes> records = {
      type_record(0x0002, pointer_body(10, 0x0074)),
      type_record(0x0008, procedure_body(0x1000, 2)),
  };
  for (bool zero_origin : {true, false}) {
    // A new table for each pass, so that numbering starts at 0x1000 again.
    TypeTable table;
    table.read_subsection(area_of(cvbuild::types_subsection(records, zero_origin)), nullptr);
    ASSERT_EQ(table.count(), 2u);
    EXPECT_EQ(decl_of(table, 0x1000), "near32 * long");
    EXPECT_EQ(table.ptype(0x1001, 0), 20);
    EXPECT_EQ(table.next_type_index(0x1001, 0), 0x1000u);
    EXPECT_EQ(table.size(0x1001, 0), 4u);
    EXPECT_EQ(table.num_params(0x1001), 2);
  }
}

// A leaf the reader does not know must still take a slot. If it were dropped, the pointer to long
// would move from 0x1002 to 0x1001 and references by index would reach the wrong record.
TEST(TypeRecords, UnknownLeafKeepsTheNumbering) {
  TypeTable table;
  std::vector<Bytes> records = {
      type_record(0x0002, pointer_body(10, 0x0070)),
      type_record(0x0208, Bytes().u32(7)),
      type_record(0x0002, pointer_body(10, 0x0074)),
  };
  table.read_subsection(area_of(cvbuild::types_subsection(records)), nullptr);
  ASSERT_EQ(table.count(), 3u);
  EXPECT_EQ(decl_of(table, 0x1001), "Unknown");
  EXPECT_EQ(table.ptype(0x1001, 0), 22);
  EXPECT_EQ(decl_of(table, 0x1002), "near32 * long");
}

// With both qualifier bits set (0x600) only const is shown. Forms 5 and 12 have no known size, so
// they give size 0 and kind 23, but the pointee can still be followed.
TEST(TypeRecords, PointerForms) {
  struct Case {
    std::uint16_t attribute;
    const char* decl;
    int kind;
    unsigned size;
  };
  const Case cases[] = {
      {0, "near * long", 7, 2},
      {1, "far * long", 8, 4},
      {2, "huge * long", 9, 4},
      {10, "near32 * long", 8, 4},
      {11, "far32 * long", 8, 6},
      {10 | (1 << 5), "near32 & long", 8, 4},
      {10 | 0x400, "const near32 * long", 8, 4},
      {10 | 0x200, "volatile near32 * long", 8, 4},
      {10 | 0x600, "const near32 * long", 8, 4},
      {5, "based* long", 23, 0},
      {12, "* long", 23, 0},
  };
  for (const Case& c : cases) {
    TypeTable table;
    table.read_subsection(
        area_of(cvbuild::types_subsection({type_record(0x0002, pointer_body(c.attribute, 0x0074))})),
        nullptr);
    EXPECT_EQ(decl_of(table, 0x1000), c.decl) << c.attribute;
    EXPECT_EQ(table.ptype(0x1000, 0), c.kind) << c.attribute;
    EXPECT_EQ(table.size(0x1000, 0), c.size) << c.attribute;
    EXPECT_EQ(table.next_type_index(0x1000, 0), 0x0074u);
  }
}

// The array's byte size is a numeric leaf of varying length, so whatever follows it has no fixed
// offset and can be found only by reading the leaf first.
Bytes array_body(std::uint32_t element, const Bytes& size_leaf) {
  Bytes b;
  b.u32(element).u32(0x0074).u32(0).bytes(size_leaf).u16(0);
  return b;
}

// A first word below 0x8000 is the value itself; from 0x8000 up it is a tag that tells how the
// following bytes are stored. That is why 40 needs one word but 0x9000 must be written as 0x8002,
// 0x9000. Values come out unsigned, so 0xFFFF gives 65535 and not -1, and a real gives 0.
TEST(TypeRecords, NumericLeafForms) {
  struct Case {
    Bytes leaf;
    unsigned size;
  };
  const Case cases[] = {
      {Bytes().u16(40), 40},
      {Bytes().u16(0x8000).u8(200), 200},
      {Bytes().u16(0x8001).u16(0xFFFF), 65535},
      {Bytes().u16(0x8002).u16(0x9000), 0x9000},
      {Bytes().u16(0x8003).u32(0x12345678), 0x12345678},
      {Bytes().u16(0x8004).u32(0x80000000), 0x80000000},
      {Bytes().u16(0x8005).u32(0x3f800000), 0},
  };
  for (const Case& c : cases) {
    TypeTable table;
    table.read_subsection(area_of(cvbuild::types_subsection({type_record(0x0003, array_body(0x0070, c.leaf))})),
                          nullptr);
    EXPECT_EQ(table.size(0x1000, 0), c.size);
    EXPECT_EQ(table.ptype(0x1000, 0), 19);
  }
}

TEST(TypeRecords, NonIntegerNumericIsReadOverBySize) {
  // An enumerator whose value is a real: the member after it is still read.
  Bytes list;
  // The tag 0x8006 is followed by 8 bytes that must be stepped over exactly, otherwise the second
  // enumerator would be read from the middle of the first. The real counts as value 0, which is
  // why looking up 0 finds "Real".
  list.u16(0x0403).u16(0).u32(1).u32(0).u16(0x8006).u32(0).u32(0);  // value: 8-byte real
  list.u16(0x0403).u16(0).u32(2).u32(0).u16(7);
  Bytes enum_body;
  // The enumeration holds 2 enumerators, finds them in record 0x1000, the list placed first in the
  // subsection, and takes name 3, "Colour".
  enum_body.u16(2).u32(0).u32(0x1000).u32(0).u32(3);
  DataArea names = area_of(cvbuild::names_subsection({"Real", "Seven", "Colour"}));
  // The table is handed a pointer to sst. Declared first, sst is destroyed after the table.
  SstNames sst(std::move(names));
  TypeTable table;
  table.read_subsection(
      area_of(cvbuild::types_subsection({type_record(0x0204, list), type_record(0x0007, enum_body)})),
      &sst);
  EXPECT_STREQ(table.enum_name(0x1001, 7), "Seven");
  EXPECT_STREQ(table.enum_name(0x1001, 0), "Real");
  // A value that no enumerator has gives null, not the nearest name.
  EXPECT_EQ(table.enum_name(0x1001, 3), nullptr);
  EXPECT_EQ(decl_of(table, 0x1001), "enum Colour");
  EXPECT_EQ(table.ptype(0x1001, 0), 21);
  EXPECT_EQ(table.size(0x1001, 0), 4u);
}

// The record stores bytes, not elements: 40 bytes of 4-byte long give the 10 shown in the
// brackets.
TEST(TypeRecords, ArrayCountsElements) {
  TypeTable table;
  table.read_subsection(area_of(cvbuild::types_subsection({
                            type_record(0x0003, array_body(0x0074, Bytes().u16(40))),
                            type_record(0x0003, array_body(0x0003, Bytes().u16(40))),
                        })),
                        nullptr);
  EXPECT_EQ(decl_of(table, 0x1000), "long[10]");
  EXPECT_EQ(table.next_type_index(0x1000, 0), 0x0074u);
  // Elements of size 0 (void) give no count and no division.
  EXPECT_EQ(decl_of(table, 0x1001), "void[]");
}

// The bit field is stored as width 3, type 0x75, start bit 5, and its size answer is the width in
// bits, not bytes. The member function reports one parameter more than the 2 stored, where a plain
// procedure reports its stored count unchanged.
TEST(TypeRecords, BitFieldAndMemberFunction) {
  Bytes bitfield;
  bitfield.u16(3).u16(0x75).u16(5);
  Bytes mfunc;
  mfunc.u32(0x0074).u32(0x1002).u32(0x1002).u8(0).u8(0).u16(2).u32(0).u32(0);
  TypeTable table;
  table.read_subsection(area_of(cvbuild::types_subsection({type_record(0x0206, bitfield),
                                                            type_record(0x0009, mfunc)})),
                        nullptr);
  EXPECT_EQ(table.startbit(0x1000), 5);
  EXPECT_EQ(table.numberbits(0x1000), 3);
  EXPECT_EQ(table.size(0x1000, 0), 3u);
  EXPECT_EQ(table.ptype(0x1000, 0), 18);
  EXPECT_EQ(decl_of(table, 0x1000), "<unsigned int:3>");
  EXPECT_EQ(table.num_params(0x1001), 3);
  EXPECT_EQ(table.ptype(0x1001, 0), 0);  // the return type's kind
  EXPECT_EQ(decl_of(table, 0x1001), "long");
}

// A modifier adds its word to the declaration and passes the other queries through.
// next_type_index therefore skips both the modifier and the pointer: 0x1000 modifies 0x0474, whose
// target is 0x0074.
TEST(TypeRecords, ModifierAnswersForTheModifiedType) {
  Bytes modifier;
  modifier.u16(1).u32(0x0474);
  Bytes volatile_modifier;
  volatile_modifier.u16(2).u32(0x0070);
  TypeTable table;
  table.read_subsection(area_of(cvbuild::types_subsection({type_record(0x0001, modifier),
                                                            type_record(0x0001, volatile_modifier)})),
                        nullptr);
  EXPECT_EQ(decl_of(table, 0x1000), "const <32near *> long");
  EXPECT_EQ(table.size(0x1000, 0), 4u);
  EXPECT_EQ(table.ptype(0x1000, 0), 8);
  EXPECT_EQ(table.next_type_index(0x1000, 0), 0x0074u);
  EXPECT_EQ(decl_of(table, 0x1001), "volatile char");
}

TEST(TypeRecords, ReferenceCyclesEnd) {
  // Two pointers to each other and a modifier of itself.
  Bytes self;
  // This record becomes 0x1002, the index it names, so following it leads straight back to it.
  self.u16(1).u32(0x1002);
  TypeTable table;
  table.read_subsection(area_of(cvbuild::types_subsection({type_record(0x0002, pointer_body(10, 0x1001)),
                                                            type_record(0x0002, pointer_body(10, 0x1000)),
                                                            type_record(0x0001, self)})),
                        nullptr);
  // The exact text is left open; what counts is that the call returns. The queries on the modifier
  // fall back to kind 23, size 0 and next index 0.
  EXPECT_FALSE(decl_of(table, 0x1000).empty());
  EXPECT_EQ(table.ptype(0x1002, 0), 23);
  EXPECT_EQ(table.size(0x1002, 0), 0u);
  EXPECT_EQ(table.next_type_index(0x1002, 0), 0u);
}

// Records of a second executable number their types from 0x1000 again. With two records already
// present, the 0x1000 in the last pointer has to mean 0x1002, while the primitive 0x0041 stays
// unshifted and still reads as double.
TEST(TypeRecords, SecondExecutableIndicesAreShiftedByTheBase) {
  TypeTable table;
  table.read_subsection(area_of(cvbuild::types_subsection({type_record(0x0002, pointer_body(10, 0x0070)),
                                                            type_record(0x0002, pointer_body(10, 0x0074))})),
                        nullptr);
  // Must come between the two reads: it fixes how many records precede the second set.
  table.mark_base();
  table.read_subsection(area_of(cvbuild::types_subsection({type_record(0x0002, pointer_body(10, 0x0041)),
                                                            type_record(0x0002, pointer_body(10, 0x1000))})),
                        nullptr);
  ASSERT_EQ(table.count(), 4u);
  EXPECT_EQ(table.next_type_index(0x1003, 0), 0x1002u);
  EXPECT_EQ(decl_of(table, 0x1003), "near32 * near32 * double");
}

TEST(TypeRecords, RecordsOutsideTheSubsectionBecomeBlanks) {
  Bytes s = cvbuild::types_subsection({type_record(0x0002, pointer_body(10, 0x0070)),
                                       type_record(0x0002, pointer_body(10, 0x0074))});
  // Byte 12 follows the leading word, the record count and the first offset, 4 bytes each. The
  // slot is kept as a blank of kind 22, so the count stays 2.
  s.put_u32(12, 0x7FFFFFF0);  // the second offset
  TypeTable table;
  table.read_subsection(area_of(s), nullptr);
  ASSERT_EQ(table.count(), 2u);
  EXPECT_EQ(table.ptype(0x1001, 0), 22);

  // A count far beyond the offsets that the subsection holds.
  Bytes big;
  // The count claims 0x00FFFFFF records but only one offset follows, so the table must stop at 1.
  big.u32(0).u32(0x00FFFFFF).u32(0);
  TypeTable other;
  other.read_subsection(area_of(big), nullptr);
  EXPECT_EQ(other.count(), 1u);
}

// An index of 0x1000 or more without a record is answered like a primitive: 0x1574 has low byte
// 0x74 and pointer form 5, the form that gives size 4 and kind 8 for 0x0570.
TEST(TypeRecords, EmptySlotsAnswerByTheIndexBits) {
  TypeTable table;
  // 0x1574: no record there; the bits say a 32-bit far pointer to long.
  EXPECT_EQ(table.size(0x1574, 0), 4u);
  EXPECT_EQ(table.ptype(0x1574, 0), 8);
  EXPECT_EQ(table.startbit(0x1574), -1);
  EXPECT_EQ(table.classname(0x1574, 0), nullptr);
}

// Name indices start at 1. Index 0, an index past the end and a null table give an empty string
// and not a null pointer, so callers can use the result without a check.
TEST(Names, LookupIsBounded) {
  SstNames names(area_of(cvbuild::names_subsection({"first", "second"})));
  EXPECT_STREQ(names.lookup(1), "first");
  EXPECT_STREQ(names.lookup(2), "second");
  EXPECT_STREQ(names.lookup(0), "");
  EXPECT_STREQ(names.lookup(3), "");
  EXPECT_STREQ(lookup_name(nullptr, 1), "");

  // A count beyond the entries stored, and a last entry cut short.
  Bytes bad = cvbuild::names_subsection({"abc", "defgh"});
  bad.put_u32(0, 1000);
  Bytes cut;
  // Drops the last three bytes, which cuts into "defgh". Adding 3 to i, not subtracting it from
  // the unsigned size, avoids a wrap on a short buffer. Only the complete entry is counted,
  // whatever the stored count of 1000 says.
  for (std::size_t i = 0; i + 3 < bad.size(); ++i) cut.u8(bad.data()[i]);
  SstNames partial(area_of(cut));
  EXPECT_EQ(partial.count(), 1u);
  EXPECT_STREQ(partial.lookup(1), "abc");
}

}  // namespace
