/*
 * Checks binary reads from a FILE and from a ByteCursor over memory, then the hex dump that can
 * draw its bytes from either. A read that runs past the end has to give zero or null and raise an
 * error, kept in the caller's bool for streams and inside the cursor for memory. The stream tests
 * write a small file in the fixture's directory and reopen it, while the cursor tests share one
 * 12-byte record whose layout fixes their offsets and expected values. Text and byte copies handed
 * out by the readers belong to the caller and go back through zfree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/util/support.h"
#include "util/bytes.h"
#include "util/zfile.h"

namespace {

class StreamReaders : public testutil::TempDirTest {
 protected:
  FILE* open_bytes(const std::string& bytes) {
    testutil::write_file("data.bin", bytes);
    FILE* f = std::fopen("data.bin", "rb");
    EXPECT_NE(f, nullptr);
    return f;
  }
};

TEST_F(StreamReaders, LittleEndianValuesAndBytes255) {
  // The 14 bytes split into 4 + 4 + 2 + 1 + 3. The all-ones values are valid data: a reader that
  // took a 0xff byte for EOF would wrongly raise the flag here.
  FILE* f = open_bytes(std::string("\x78\x56\x34\x12\xff\xff\xff\xff\xff\xff\xfe\x41\x42\x43", 14));
  bool error = false;
  EXPECT_EQ(fget_ulong(f, &error), 0x12345678u);
  EXPECT_EQ(fget_ulong(f, &error), 0xffffffffu);
  EXPECT_EQ(fget_ushort(f, &error), 0xffffu);
  EXPECT_EQ(fget_uchar(f, &error), 0xfe);
  EXPECT_FALSE(error);
  // The file holds no terminator after ABC, so fget_string has to add one for the comparison to
  // stop.
  char* text = fget_string(f, 3, &error);
  EXPECT_STREQ(text, "ABC");
  zfree(text);
  EXPECT_FALSE(error);
  std::fclose(f);
}

TEST_F(StreamReaders, AReadPastTheEndGivesZeroAndTheFlag) {
  struct Case {
    const char* what;
    int size;  // bytes in the file
    std::function<bool(FILE*, bool*)> read_gives_nothing;
  } cases[] = {
      {"ulong", 3, [](FILE* f, bool* e) { return fget_ulong(f, e) == 0; }},
      {"ushort", 1, [](FILE* f, bool* e) { return fget_ushort(f, e) == 0; }},
      {"uchar", 0, [](FILE* f, bool* e) { return fget_uchar(f, e) == 0; }},
      {"string", 2, [](FILE* f, bool* e) { return fget_string(f, 3, e) == nullptr; }},
      {"bytes", 4, [](FILE* f, bool* e) { return fget_bytes(f, 0x7fffffff, e) == nullptr; }},
  };
  for (const Case& c : cases) {
    // The filler is not zero, so a reader that returned its partial bytes would be caught: three
    // of them would give 0x7f7f7f instead of 0.
    FILE* f = open_bytes(std::string(static_cast<size_t>(c.size), '\x7f'));
    bool error = false;
    EXPECT_TRUE(c.read_gives_nothing(f, &error)) << c.what;
    EXPECT_TRUE(error) << c.what;
    std::fclose(f);
  }
}

TEST_F(StreamReaders, CountsOfZeroGiveNull) {
  FILE* f = open_bytes("abc");
  bool error = false;
  // A count of zero gives null with the flag left clear, so null alone does not mean failure.
  // Neither call consumes a byte, as the read of three below still finds abc.
  EXPECT_EQ(fget_string(f, 0, &error), nullptr);
  EXPECT_EQ(fget_bytes(f, 0, &error), nullptr);
  EXPECT_FALSE(error);
  void* bytes = fget_bytes(f, 3);
  EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
  zfree(bytes);
  std::fclose(f);
}

// Layout by offset: u16 at 0, u32 at 2, the byte 0xff at 6, "hi" with its terminator at 7 to 9,
// and "xy" without one at 10 and 11.
const uint8_t kRecord[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xff, 'h', 'i', 0, 'x', 'y'};

TEST(ByteCursor, ReadsLittleEndianAndAdvances) {
  ByteCursor c(kRecord, sizeof kRecord);
  EXPECT_EQ(c.get_u16(), 0x1234u);
  EXPECT_EQ(c.get_u32(), 0x12345678u);
  EXPECT_EQ(c.get_i8(), -1);
  EXPECT_EQ(c.offset(), 7u);
  // The terminator is consumed too: the offset goes from 7 to 10, which leaves 2 bytes.
  EXPECT_EQ(c.get_cstring(), "hi");
  EXPECT_EQ(c.remaining(), 2u);
  EXPECT_EQ(c.get_string(2), "xy");
  EXPECT_TRUE(c.at_end());
  EXPECT_TRUE(c.ok());
}

TEST(ByteCursor, EveryReadPastTheEndGivesZeroSetsTheFlagAndStaysAtTheEnd) {
  struct Case {
    const char* what;
    // Each start leaves too little for its read: u32 at 9 has 3 bytes left, and the cstring at 10
    // finds no terminator before the end.
    size_t start;  // offset of the read; the record has 12 bytes
    std::function<bool(ByteCursor&)> read_gives_nothing;
  } cases[] = {
      {"u32", 9, [](ByteCursor& c) { return c.get_u32() == 0; }},
      {"u16", 11, [](ByteCursor& c) { return c.get_u16() == 0; }},
      {"u8", 12, [](ByteCursor& c) { return c.get_u8() == 0; }},
      {"i32", 10, [](ByteCursor& c) { return c.get_i32() == 0; }},
      {"bytes", 8,
       [](ByteCursor& c) {
         // A copy that fails must not write part of its data: 5 bytes are asked for with 4 left,
         // and dst keeps its text.
         char dst[8] = "same";
         return !c.get_bytes(dst, 5) && std::strcmp(dst, "same") == 0;
       }},
      {"string", 5, [](ByteCursor& c) { return c.get_string(8).empty(); }},
      {"cstring", 10, [](ByteCursor& c) { return c.get_cstring().empty(); }},
      {"skip", 3, [](ByteCursor& c) { return !c.skip(10); }},
      {"seek", 0, [](ByteCursor& c) { return !c.seek(13); }},
      {"take", 4,
       [](ByteCursor& c) {
         // Both cursors report the failed take: the part is checked here, the parent in the loop
         // below.
         ByteCursor part = c.take(9);
         return part.error() && part.get_u8() == 0;
       }},
      {"copy", 6, [](ByteCursor& c) { return get_bytes(&c, 7) == nullptr; }},
  };
  for (const Case& c : cases) {
    ByteCursor cursor(kRecord, sizeof kRecord);
    ASSERT_TRUE(cursor.seek(c.start));
    EXPECT_TRUE(c.read_gives_nothing(cursor)) << c.what;
    EXPECT_TRUE(cursor.error()) << c.what;
    EXPECT_TRUE(cursor.at_end()) << c.what;
    EXPECT_EQ(cursor.get_u8(), 0u) << c.what;
  }
}

TEST(ByteCursor, TakeSeekAndSetPosStayInside) {
  ByteCursor c(kRecord, sizeof kRecord);
  ByteCursor head = c.take(2);
  EXPECT_EQ(head.size(), 2u);
  EXPECT_EQ(head.get_u16(), 0x1234u);
  // The part ends after its 2 bytes although the parent has more, and its error does not spread to
  // the parent.
  EXPECT_EQ(head.get_u8(), 0u);
  EXPECT_TRUE(head.error());
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.offset(), 2u);
  EXPECT_TRUE(c.seek(12));
  EXPECT_TRUE(c.at_end());
  EXPECT_TRUE(c.set_pos(kRecord + 7));
  EXPECT_EQ(c.get_u8(), 'h');
  EXPECT_FALSE(c.set_pos(kRecord + 13));
  EXPECT_TRUE(c.error());
  // Null memory counts as size 0 whatever length is given, so reads fail without touching the
  // pointer.
  ByteCursor empty(nullptr, 10);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.get_u32(), 0u);
  EXPECT_TRUE(empty.error());
}

TEST(CursorReaders, CopiesAndCountsOfZero) {
  ByteCursor c(kRecord, sizeof kRecord);
  EXPECT_EQ(get_ushort(&c), 0x1234u);
  EXPECT_EQ(get_ulong(&c), 0x12345678u);
  EXPECT_EQ(get_uchar(&c), 0xffu);
  EXPECT_EQ(get_string(&c, 0), nullptr);
  EXPECT_EQ(get_bytes(&c, 0), nullptr);
  EXPECT_EQ(c.offset(), 7u);
  char* text = get_string(&c, 2);
  EXPECT_STREQ(text, "hi");
  zfree(text);
  // get_string took exactly 2 bytes, so this copy begins with the terminator that get_cstring
  // would have consumed.
  void* bytes = get_bytes(&c, 3);
  EXPECT_EQ(std::memcmp(bytes, "\0xy", 3), 0);
  zfree(bytes);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(get_string(&c, 1), nullptr);
  EXPECT_TRUE(c.error());
}

class HexDump : public testutil::TempDirTest {
 protected:
  std::string dump_memory(uint32_t address, const void* memory, uint32_t n) {
    FILE* out = std::fopen("dump.txt", "wb");
    ByteCursor cursor(memory, n);
    hex_dump_lines(out, address, &cursor, read_memory_byte, n);
    std::fclose(out);
    return testutil::read_file("dump.txt");
  }
};

TEST_F(HexDump, AFullLineAndAPartialOne) {
  // The bytes run from 'A' upwards with three replaced: 0x07 shows that small values are padded
  // with a space, 0x07 and 0xe9 print as dots, and the space prints as itself.
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
  bytes[1] = 0x07;
  bytes[2] = 0xe9;
  bytes[3] = ' ';
  std::string expected =
      "1000: 41  7 e9 20 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50    A.. EFGHIJKLMNOP\n"
      "1010: 51 52 53 54                                        QRST            \n";
  EXPECT_EQ(dump_memory(0x1000, bytes, 20), expected);
  // Sixteen bytes fill one line exactly and must not start an empty second one.
  EXPECT_EQ(dump_memory(0x1000, bytes, 16), expected.substr(0, expected.find('\n') + 1));
  EXPECT_EQ(dump_memory(0, bytes, 0), "");
}

TEST_F(HexDump, AStreamThatEndsEarlyEndsTheDump) {
  testutil::write_file("three", "abc");
  FILE* in = std::fopen("three", "rb");
  FILE* out = std::fopen("dump.txt", "wb");
  // Asks for 40 bytes from a file of 3: the dump stops at the end of the file and still pads the
  // line to full width.
  hex_dump_lines(out, 0x20, in, read_file_byte, 40);
  std::fclose(out);
  std::fclose(in);
  EXPECT_EQ(testutil::read_file("dump.txt"),
            "0020: 61 62 63                                           abc             \n");
}

}  // namespace
