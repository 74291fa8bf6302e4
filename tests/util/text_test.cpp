/*
 * Checks the text helpers, the tokenizer and the number formats, largely through tables of inputs
 * and exact results. The cases concentrate on the edges: buffer sizes, empty input, saturation and
 * bytes above 127. Functions that work in place get char arrays or a copied string, because they
 * change the text they are given. TextFiles adds a temporary directory for the one test that reads
 * a file.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/util/support.h"
#include "util/format.h"
#include "util/text.h"
#include "util/zfile.h"

namespace {

TEST(Text, TrimCopyRemovesBlanksTabsAndNewlinesOnly) {
  struct Case {
    const char* src;
    const char* trimmed;
  } cases[] = {{" \t\n \n", ""},       {"ab\r\n", "ab\r"}, {"  a b  ", "a b"},
               {"\ta\tb\t", "a\tb"},   {"", ""},           {"\vx\f", "\vx\f"},
               {"\r\n", "\r"}};
  for (const Case& c : cases) {
    // Trimming never lengthens the text, so the source's length plus the null is enough.
    std::vector<char> dst(std::strlen(c.src) + 1, 'X');
    trim_copy(c.src, dst.data());
    EXPECT_STREQ(dst.data(), c.trimmed) << '"' << c.src << '"';
    EXPECT_EQ(trim_copy(c.src), c.trimmed);
  }
}

TEST(Text, RemoveBlanksInPlaceAndAcrossAllWhiteSpace) {
  char text[] = " a\tb\r\nc\v\fd ";
  // Source and destination may be the same buffer, since the text can only get shorter.
  remove_blanks(text, text);
  EXPECT_STREQ(text, "abcd");
  char dst[8] = "keep";
  remove_blanks(nullptr, dst);
  EXPECT_STREQ(dst, "keep");
  char high[] = "\xa0x\xa0";  // bytes above 127 are not white space
  remove_blanks(high, high);
  EXPECT_STREQ(high, "\xa0x\xa0");
  // Skips at the front only; the blank after 'z' stays.
  EXPECT_STREQ(skip_blanks(" \t\r\nz "), "z ");
}

TEST(Text, TabIndentHoldsAtMostFifteenTabs) {
  EXPECT_EQ(std::string(tab_indent(40)), std::string(15, '\t'));
  EXPECT_EQ(std::string(tab_indent(3)), "\t\t\t");
  EXPECT_EQ(std::string(tab_indent(0)), "");
  // A negative depth gives no tabs, the same as 0.
  EXPECT_EQ(std::string(tab_indent(-2)), "");
}

TEST(Text, AllocSprintfCutsTheTextAt511Characters) {
  // The brackets, the bar and the 7 take 4 characters, so 507 fill characters make exactly 511 and
  // nothing is lost. With 3000, '<' and 510 of the fill use up the limit and the end of the format
  // is cut.
  struct Case {
    size_t fill;  // characters between the brackets
    std::string expected;
  } cases[] = {
      {3, "<qqq|7>"},
      {507, "<" + std::string(507, 'q') + "|7>"},  // exactly 511
      {3000, "<" + std::string(510, 'q')},
  };
  for (const Case& c : cases) {
    std::string fill(c.fill, 'q');
    char* text = alloc_sprintf("<%s|%d>", fill.c_str(), 7);
    EXPECT_EQ(std::string(text), c.expected) << c.fill;
    zfree(text);
  }
}

TEST(Text, CaseConversionTouchesOnlyAsciiLetters) {
  char text[] = "aZ_9\xe9q";
  to_upper(text);
  // The digit, the underscore and the byte above 127 come through unchanged.
  EXPECT_STREQ(text, "AZ_9\xe9Q");
  to_lower(text);
  EXPECT_STREQ(text, "az_9\xe9q");
}

TEST(Text, ParseIndexSuffix) {
  // The last bracket counts, so "a[2][17]" gives 17. A missing ']' is accepted, and empty brackets
  // give 0.
  struct Case {
    const char* text;
    int result;
    int index;
  } cases[] = {{"a[2][17]", 1, 17},
               {"x[3", 1, 3},
               {"x[]", 1, 0},
               {"none", 0, -5},
               {"v[99999999999999999999]", 1, INT_MAX},  // 15 digits at most, saturated
               {"v[-4]", 1, -4}};
  for (const Case& c : cases) {
    // Starts at -5 so that the case without brackets shows that index is left untouched when the
    // result is 0.
    int index = -5;
    EXPECT_EQ(parse_index_suffix(c.text, &index), c.result) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

TEST(Text, CopyBoundedAlwaysEndsWithinItsSize) {
  char dst[12];
  std::memset(dst, '#', sizeof dst);
  copy_bounded(dst, "0123456789", 8);
  EXPECT_STREQ(dst, "0123456");
  // Size 8 allows 7 characters and the null in dst[7]; dst[8] is the first byte beyond and must
  // keep its mark.
  EXPECT_EQ(dst[8], '#');
  copy_bounded(dst, "ab", 8);
  EXPECT_STREQ(dst, "ab");
  std::memset(dst, '#', sizeof dst);
  copy_bounded(dst, "abc", 0);
  // With size 0 there is no room even for the null, so nothing is written.
  EXPECT_EQ(dst[0], '#');
  copy_bounded(dst, "abc", 1);
  EXPECT_STREQ(dst, "");
}

std::vector<std::string> tokens(const char* text, const char* delimiters) {
  // The tokenizer needs writable text that outlives it; the tokens are copied into strings before
  // this copy goes.
  std::string copy = text;
  Tokenizer t(copy.data());
  std::vector<std::string> result;
  for (char* token = t.first(delimiters); token != nullptr; token = t.next(delimiters))
    result.emplace_back(token);
  EXPECT_EQ(t.next(delimiters), nullptr);  // stays at the end
  return result;
}

// The piece after the last delimiter is dropped: "a;b" gives just "a", and in "x,y;z:" the z is
// lost because ':' is not in the set. Two delimiters in a row give an empty token.
TEST(Tokenizer, OnlyPiecesEndedByADelimiterAreTokens) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a;;b;", ";", {"a", "", "b"}},
      {"a;b", ";", {"a"}},
      {"", ";", {}},
      {"x,y;z:", ",;", {"x", "y"}},
      {"1 2\t3\t", " \t", {"1", "2", "3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, c.delimiters), c.tokens) << c.text;
}

TEST(Tokenizer, DelimiterPositionAndSkip) {
  char text[] = "ab:cd;ef;";
  Tokenizer t(text);
  EXPECT_STREQ(t.first(":;"), "ab");
  EXPECT_EQ(t.delimiter(), ':');
  EXPECT_STREQ(t.position(), "cd;ef;");
  // Moves the position from index 3 to 4, past the 'c', while the current token still starts at 3.
  // The next call therefore begins at 4 and gives "d".
  t.skip_char();
  EXPECT_STREQ(t.token(), "cd;ef;");
  EXPECT_STREQ(t.next(";"), "d");
  EXPECT_EQ(t.delimiter(), ';');
  // Index 6 is the 'e' after the second delimiter; delimiter() then reports the character at the
  // new position.
  t.set_position(text + 6);
  EXPECT_EQ(t.delimiter(), 'e');
  EXPECT_STREQ(t.next(";"), "ef");
}

TEST(SplitFields, StoresFieldsByTypeUntilTokensOrFieldsRunOut) {
  char text[] = "12;name;-7;extra;";
  Tokenizer t(text);
  int id = 0, value = 0;
  char* name = nullptr;
  // The type of each pointer selects the conversion: int targets get a number, the char* target
  // gets the text.
  EXPECT_EQ(split_fields(t, ";", {&id, &name, &value}), 3);
  EXPECT_EQ(id, 12);
  EXPECT_STREQ(name, "name");
  EXPECT_EQ(value, -7);
  EXPECT_STREQ(t.position(), "extra;");  // the fourth field was not taken

  char shorter[] = "5;only";
  Tokenizer u(shorter);
  int a = -1, b = -1;
  // "only" has no delimiter after it and so is no token; one field is stored and b keeps its -1.
  EXPECT_EQ(split_fields(u, ";", {&a, &b}), 1);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, -1);

  char huge[] = "99999999999;";
  Tokenizer v(huge);
  int big = 0;
  EXPECT_EQ(split_fields(v, ";", {&big}), 1);
  // A number too large for int is stored as INT_MAX, and the field still counts.
  EXPECT_EQ(big, INT_MAX);
}

class TextFiles : public testutil::TempDirTest {};

TEST_F(TextFiles, ReadLineNoBlanks) {
  testutil::write_file("lines", " a b \n\tc\n");
  FILE* f = std::fopen("lines", "r");
  ASSERT_NE(f, nullptr);
  char buffer[32];
  EXPECT_EQ(read_line_no_blanks(f, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(read_line_no_blanks(f, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "c");
  // 0 marks the end of the file; the two lines before gave 1.
  EXPECT_EQ(read_line_no_blanks(f, buffer, sizeof buffer), 0);
  std::fclose(f);
}

// --- number texts that both builds print alike -----------------------------------

TEST(Format, HexAndPointerTexts) {
  EXPECT_EQ(format_hex32(0), "0");
  EXPECT_EQ(format_hex32(0xabcdef12u), "abcdef12");
  EXPECT_EQ(format_hex32(0xffffffffu), "ffffffff");
  char small[4];
  // Four bytes hold three digits and the null; the leading digits are the ones kept.
  EXPECT_STREQ(format_hex32(small, sizeof small, 0x12345u), "123");
  EXPECT_EQ(format_pointer(static_cast<uintptr_t>(0)), "00000000");
  EXPECT_EQ(format_pointer(static_cast<uintptr_t>(0x1a2bu)), "00001A2B");
  EXPECT_EQ(format_pointer(static_cast<uintptr_t>(0xffffffffu)), "FFFFFFFF");
}

// used counts the characters consumed, leading blanks included, so "  A0;" uses 4. Nine digits
// overflow to the maximum but are all consumed, and "-1" wraps to the same value. After "0x" no
// digit follows, so just the '0' is read. Text without a number uses 0.
TEST(Format, ParseHex32ReadsLikeA32BitStrtoul) {
  struct Case {
    const char* text;
    uint32_t value;
    size_t used;
  } cases[] = {
      {"1f", 0x1f, 2},         {"  A0;", 0xa0, 4},        {"0x10", 0x10, 4},
      {"ffffffff", 0xffffffffu, 8}, {"123456789", 0xffffffffu, 9}, {"-1", 0xffffffffu, 2},
      {"zz", 0, 0},            {"", 0, 0},                {"0x", 0, 1},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_hex32(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
  // Round trip of a value with the top bit set, which must not be treated as negative or
  // saturated.
  EXPECT_EQ(parse_hex32(format_hex32(0x8000abcdu).c_str()), 0x8000abcdu);
}

TEST(Format, Atoi32SaturatesInsteadOfOverflowing) {
  // The pairs around both limits matter most: 2147483647 fits and one more saturates, while
  // -2147483648 is still exact. Text after the number is ignored, and text without a number gives
  // 0.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},          {"  -17x", -17},           {"+3", 3},
               {"", 0},             {"abc", 0},                {"2147483647", INT32_MAX},
               {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN}, {"-99999999999", INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(atoi32(c.text), c.value) << c.text;
}

}  // namespace
