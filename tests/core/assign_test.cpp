// Replacement values from text: what each kind takes, what is written into
// the program, and the value text that answers.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/core/format_fixture.h"

namespace {

// Drives data.assign_value on the test memory, and reads that memory back to tell what was written
// from what was answered.
class AssignTest : public FormatTest {
 protected:
  // Assigns text to the item of that type at address; the answer text, or
  // "refused".
  std::string assign(std::uint32_t type_index, std::uint32_t address, const char* text) {
    DType t(type_index);
    GPtr where = at(address);
    ReplyBuffer buffer;
    // A refusal must leave the answer buffer empty, so that no half-built value text reaches a
    // reply.
    if (!data.assign_value(t, where, text, buffer.writer())) {
      EXPECT_STREQ(buffer.str(), "") << text;
      return "refused";
    }
    return buffer.str();
  }
  std::uint32_t word(std::uint32_t address) const { return memory.word_at(address); }
  // Appends byte by byte, because the zero bytes inside and after a text have to take part in the
  // comparison.
  std::string bytes(std::uint32_t address, std::size_t n) const {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(memory.byte_at(address + static_cast<std::uint32_t>(i)));
    return out;
  }
};

struct IntegerCase {
  int kind;
  const char* text;
  const char* answer;   // "refused" when refused
  std::uint32_t word;   // the word at the address afterwards (0xAAAAAAAA before)
};

// For a short the text may give the bit pattern: 0xffff is taken as -1, while 70000 needs more
// than 16 bits and is refused. A leading blank is accepted and a trailing one is not. The words
// show how much is written: -32768 is 0x8000 in two bytes, so 0xAAAAAAAA becomes 0xAAAA8000, and
// 'A' is 0x41 in one byte, giving 0xAAAAAA41.
const IntegerCase kIntegers[] = {
    {kKindInt, "0x10", "16", 16},
    {kKindInt, "010", "8", 8},
    {kKindInt, "-7", "-7", 0xFFFFFFF9},
    {kKindInt, " 12", "12", 12},
    {kKindInt, "12abc", "refused", 0xAAAAAAAA},
    {kKindInt, "12 ", "refused", 0xAAAAAAAA},
    {kKindInt, "", "refused", 0xAAAAAAAA},
    {kKindInt, "0x", "refused", 0xAAAAAAAA},
    {kKindInt, "'A'", "refused", 0xAAAAAAAA},
    {kKindInt, "2147483648", "refused", 0xAAAAAAAA},
    {kKindInt, "99999999999999999999", "refused", 0xAAAAAAAA},
    {kKindLong, "-2147483648", "-2147483648", 0x80000000},
    {kKindUnsignedLong, "4294967295", "4294967295", 0xFFFFFFFF},
    {kKindUnsignedLong, "-1", "4294967295", 0xFFFFFFFF},
    {kKindUnsignedLong, "4294967296", "refused", 0xAAAAAAAA},
    {kKindUnsignedInt, "0xffffffff", "4294967295", 0xFFFFFFFF},
    {kKindShort, "70000", "refused", 0xAAAAAAAA},
    {kKindShort, "-32768", "-32768", 0xAAAA8000},
    {kKindShort, "0xffff", "-1", 0xAAAAFFFF},
    {kKindShort, "-32769", "refused", 0xAAAAAAAA},
    {kKindUnsignedShort, "65535", "65535", 0xAAAAFFFF},
    {kKindUnsignedShort, "65536", "refused", 0xAAAAAAAA},
    {kKindSignedChar, "'A'", "65 'A'", 0xAAAAAA41},
    {kKindSignedChar, "x\"'B'\"", "refused", 0xAAAAAAAA},  // a string is no character
    {kKindSignedChar, "66", "66 'B'", 0xAAAAAA42},
    {kKindSignedChar, "-1", "-1", 0xAAAAAAFF},
    {kKindSignedChar, "256", "refused", 0xAAAAAAAA},
    {kKindUnsignedChar, "'z'", "122 'z'", 0xAAAAAA7A},
    {kKindUnsignedChar, "255", "255", 0xAAAAAAFF},
    {kKindSignedChar, "'", "refused", 0xAAAAAAAA},
    {kKindInt, "\"", "refused", 0xAAAAAAAA},
};

TEST_F(AssignTest, IntegersAndCharactersByKind) {
  for (const IntegerCase& c : kIntegers) {
    // Refilled for each case: a refused text must leave the pattern whole, and a narrow kind must
    // leave its upper bytes.
    memory.put_word(kData, 0xAAAAAAAA);
    // The same 4 goes in for every kind, so the number of bytes written has to follow from the
    // kind.
    std::uint32_t t = type(c.kind, 4, "t");
    EXPECT_EQ(assign(t, kData, c.text), c.answer) << c.kind << " " << c.text;
    EXPECT_EQ(word(kData), c.word) << c.kind << " " << c.text;
  }
}

TEST_F(AssignTest, FloatsAndDoubles) {
  std::uint32_t f = type(kKindFloat, 4, "float");
  std::uint32_t d = type(kKindDouble, 8, "double");
  memory.put_word(kData, 0xFFFFFFFF);
  EXPECT_EQ(assign(f, kData, "0"), "0.000000");
  EXPECT_EQ(word(kData), 0u);
  EXPECT_EQ(assign(f, kData, "-1.5"), "-1.500000");
  // -1.5 has the sign bit, the biased exponent 127 and the top fraction bit set: 0xBFC00000.
  EXPECT_EQ(word(kData), 0xBFC00000u);
  EXPECT_EQ(assign(f, kData, "abc"), "refused");
  for (const char* zero : {"0", "0.0"}) {
    memory.put_word(kData, 0xFFFFFFFF);
    // Both halves are filled, since a write of four bytes would leave this one unchanged.
    memory.put_word(kData + 4, 0xFFFFFFFF);
    EXPECT_EQ(assign(d, kData, zero), "0.000000") << zero;
    EXPECT_EQ(word(kData), 0u);
    EXPECT_EQ(word(kData + 4), 0u);
  }
  EXPECT_EQ(assign(d, kData, "2.25"), "2.250000");
  // 2.25 is 1.125 * 2, so the biased exponent is 1024 and the fraction 0.125, which makes the
  // upper word 0x40020000. It lies at the higher address because the target is little-endian.
  EXPECT_EQ(word(kData + 4), 0x40020000u);
  EXPECT_EQ(assign(d, kData, "2.25x"), "refused");
  EXPECT_EQ(assign(d, kData, ""), "refused");
}

TEST_F(AssignTest, StringsGoWhereTheTextIsAndFitIt) {
  std::uint32_t p = types().char_pointer();
  std::uint32_t c = types().char_type();
  std::uint32_t array = array_of(c, 6, "char [6]");
  const std::uint32_t kString = kData + 0x100, kArray = kData + 0x200;
  // Restores both texts and the pointer before each case, as an accepted text overwrites what the
  // next case relies on.
  auto reset = [&] {
    std::memcpy(data_bytes + 0x100, "hello", 6);
    std::memcpy(data_bytes + 0x200, "hello", 6);
    const std::uint32_t pointer = kString;
    put(kData, &pointer, 4);
  };
  struct Case {
    std::uint32_t type;
    std::uint32_t address;
    const char* text;
    const char* answer;
    const char* bytes;  // 6 bytes at the text afterwards
  };
  // A text and its final zero must fit where "hello" stood: "hello" takes 6 bytes and fits,
  // "hello!" takes 7 and is refused. "abc" with its zero covers the first 4 bytes, so the old 'o'
  // at index 4 remains. For the pointer, text without quotes and text with junk before the quotes
  // give the same result.
  const Case cases[] = {
      {p, kData, "\"abc\"", "00010100  \"abc\"", "abc\0o\0"},
      {p, kData, "abc", "00010100  \"abc\"", "abc\0o\0"},
      {p, kData, "junk \"abc\"", "00010100  \"abc\"", "abc\0o\0"},
      {p, kData, "\"hello\"", "00010100  \"hello\"", "hello\0"},
      {p, kData, "\"hello!\"", "refused", "hello\0"},
      {array, kArray, "\"abc\"", "00010200  \"abc\"", "abc\0o\0"},
      {array, kArray, "\"hello\"", "00010200  \"hello\"", "hello\0"},
      {array, kArray, "\"hello!\"", "refused", "hello\0"},
      {array, kArray, "\"\"", "00010200  \"\"", "\0ello\0"},
  };
  for (const Case& k : cases) {
    reset();
    std::uint32_t text_at = k.type == p ? kString : kArray;
    EXPECT_EQ(assign(k.type, k.address, k.text), k.answer) << k.text;
    // The length is given because these bytes contain zeros, where a plain C string would end.
    EXPECT_EQ(bytes(text_at, 6), std::string(k.bytes, 6)) << k.text;
    EXPECT_EQ(word(kData), kString) << "the pointer stays: " << k.text;
  }
}

TEST_F(AssignTest, ThePointerItselfWhenItPointsAtNoCharacters) {
  std::uint32_t p = types().pointer_to(types().int_type(), "int *");
  memory.put_word(kData, 0);
  // For an int pointer the number replaces the pointer, and text in quotes is refused.
  EXPECT_EQ(assign(p, kData, "0x10200"), "00010200");
  EXPECT_EQ(word(kData), 0x10200u);
  EXPECT_EQ(assign(p, kData, "\"abc\""), "refused");
  // A char pointer to memory that cannot be read has no text to replace.
  memory.put_word(kData, kUnmapped);
  EXPECT_EQ(assign(types().char_pointer(), kData, "\"\""), "refused");
}

TEST_F(AssignTest, KindsWithoutAWriterAreRefused) {
  std::uint32_t ints = array_of(types().int_type(), 8, "int [2]");
  std::uint32_t near = types().pointer_to(types().char_type(), "char near *", kKindNearPointer);
  const std::uint32_t refused[] = {
      ints, near, types().class_type("Shape", 4), type(kKindPointer, 4, "p"), type(kKindVoid, 0, "void"),
      type(kKindBitField, 3, "bits"), type(kKindEnum, 4, "Colour"), type(17, 4, "x"), 0};
  for (std::uint32_t t : refused) {
    memory.put_word(kData, 0xAAAAAAAA);
    EXPECT_EQ(assign(t, kData, "1"), "refused") << t;
    EXPECT_EQ(assign(t, kData, "\"1\""), "refused") << t;
    EXPECT_EQ(word(kData), 0xAAAAAAAAu) << t;
  }
  // The put_word calls above are not counted here, so zero means that assign_value wrote nothing,
  // not even the same value again.
  EXPECT_EQ(memory.writes(), 0);
}

TEST_F(AssignTest, AValueInTheMonitorsMemoryIsNotWritten) {
  std::uint32_t saved = 5;
  GPtr local;
  local.set_local(&saved);
  DType t(types().int_type());
  ReplyBuffer buffer;
  EXPECT_FALSE(data.assign_value(t, local, "7", buffer.writer()));
  EXPECT_EQ(saved, 5u);
  EXPECT_EQ(memory.writes(), 0);
}

TEST_F(AssignTest, TheAnswerUsesTheDataOptions) {
  std::uint32_t c = types().char_type();
  std::memcpy(data_bytes, "abc", 4);
  EXPECT_EQ(assign(array_of(c, 4, "char [4]"), kData, "\"xy\""), "00010000  \"xy\"");
  *data.option_word() = kFmtTextOnly;
  // With kFmtTextOnly as the whole option word, the answer drops the address that stood before the
  // text.
  EXPECT_EQ(assign(array_of(c, 4, "char [4]"), kData, "\"z\""), "\"z\"");
}

}  // namespace
