// The pattern matcher and name patterns.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "monitor/model/namepat.h"
#include "monitor/model/pattern.h"
#include "monitor/model/reply.h"
#include "support.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

struct MatchCase {
  const char* expression;
  const char* subject;
  int match;         // 1 or 0
  long start = -1;   // expected start of the match (when matched)
  long last = -1;    // expected last character
};

class PatternCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternCases, MatchFirst) {
  const MatchCase& c = GetParam();
  Pattern p(c.expression, c.subject, '\0');
  std::size_t start = 99;
  std::ptrdiff_t last = 99;
  EXPECT_EQ(p.match_first(&start, &last), c.match) << c.expression << " on " << c.subject;
  if (c.match == 1 && c.start >= 0) {
    EXPECT_EQ(static_cast<long>(start), c.start) << c.expression << " on " << c.subject;
    EXPECT_EQ(static_cast<long>(last), c.last) << c.expression << " on " << c.subject;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, PatternCases,
    ::testing::Values(
        // anchored name-pattern expressions
        MatchCase{"^Foo.*$", "Foo", 1, 0, 2}, MatchCase{"^Foo.*$", "Foo::bar", 1, 0, 7},
        MatchCase{"^Foo.$", "Foo", 0}, MatchCase{"^ab*c$", "ac", 1}, MatchCase{"^ab*c$", "abc", 1},
        MatchCase{"^ab*c$", "abbbc", 1}, MatchCase{"^ab*c$", "abxc", 0},
        // the first alternative that matches anywhere wins; a failing '^'
        // ends its alternative
        MatchCase{"^b|a", "ab", 1, 0, 0}, MatchCase{"x|a", "ab", 1, 0, 0}, MatchCase{"b|a", "ab", 1, 1, 1},
        // unterminated elements match nothing
        MatchCase{"(ab", "ab", 0}, MatchCase{"[ab", "a", 0}, MatchCase{"'ab", "ab", 0},
        // classes, ranges, negation, the end never matches a class
        MatchCase{"^[a-c]+$", "abcab", 1}, MatchCase{"^[a-c]+$", "abd", 0}, MatchCase{"^[^a-c]$", "d", 1},
        MatchCase{"^[^a-c]$", "b", 0}, MatchCase{"^x[^a]$", "x", 0},
        // groups and their repetitions
        MatchCase{"^(ab)*$", "ababab", 1}, MatchCase{"^(ab)*$", "ababa", 0}, MatchCase{"^(a|bc)+$", "abca", 1},
        MatchCase{"^(ab)?c$", "abc", 1}, MatchCase{"^(ab)?c$", "ababc", 0},
        // '?' and '+'
        MatchCase{"^ab?c$", "ac", 1}, MatchCase{"^ab?c$", "abbc", 0}, MatchCase{"^ab+c$", "ac", 0},
        MatchCase{"^ab+c$", "abbc", 1},
        // a repetition at the end of an expression (nothing after it)
        MatchCase{"xa+", "xaa", 1, 0, 2}, MatchCase{"xa*", "xaa", 1, 0, 2}, MatchCase{"xa?", "xaa", 1, 0, 1},
        // quoted text is literal
        MatchCase{"^'a*b'$", "a*b", 1}, MatchCase{"^'a*b'$", "aab", 0},
        // escapes
        MatchCase{"^a\\.b$", "a.b", 1}, MatchCase{"^a\\.b$", "axb", 0}, MatchCase{"^\\x41$", "A", 1},
        MatchCase{"^\\101$", "A", 1}, MatchCase{"^\\t$", "\t", 1}, MatchCase{"^\\*$", "*", 1},
        // escapes cut short by the end of the expression stand for themselves
        MatchCase{"a\\", "a\\", 1, 0, 1}, MatchCase{"^\\x4$", "x4", 1}, MatchCase{"^\\x$", "x", 1},
        MatchCase{"^\\10$", "10", 1},
        // word edges
        MatchCase{"\\<bar", "foo bar", 1, 4, 6}, MatchCase{"\\<ar", "foo bar", 0}, MatchCase{"foo\\>", "foo bar", 1, 0, 2},
        MatchCase{"fo\\>", "foo bar", 0},
        // case folding switched on and off inside the expression
        MatchCase{"^\\Oabc$", "ABC", 1}, MatchCase{"^abc$", "ABC", 0}, MatchCase{"^\\Oa\\oB$", "Ab", 0},
        MatchCase{"^\\Oa\\oB$", "AB", 1}, MatchCase{"^\\O[a-c]+$", "CAB", 1},
        // '$' and the empty subject
        MatchCase{"^$", "", 1, 0, -1}, MatchCase{"$", "abc", 1, 3, 2}, MatchCase{"^.$", "", 0}));

TEST(PatternEnd, EndCharacterEndsTheSubject) {
  // -1: the first NUL, CR or LF ends the subject.
  Pattern crlf("^abc$", "abc\r\nmore", -1);
  EXPECT_EQ(crlf.match_first(), 1);
  Pattern semi("^abc$", "abc;rest", ';');
  EXPECT_EQ(semi.match_first(), 1);
  Pattern whole("^abc$", "abc;rest", '\0');
  EXPECT_EQ(whole.match_first(), 0);
}

TEST(PatternBound, RunawayPatternIsNoMatchAndAFaultRecord) {
  clear_fault_log();
  // Nested repetitions over a subject that fails at its very end.
  std::string subject(60, 'a');
  subject += 'b';
  Pattern p("^(a*)*(a*)*(a*)*(a*)*(a*)*c$", subject, '\0');
  EXPECT_EQ(p.match_first(), 0);
  EXPECT_TRUE(p.runaway());
  EXPECT_NE(fault_log().find("gave up"), std::string::npos);
}

TEST(PatternBound, DeepNestingIsRefused) {
  clear_fault_log();
  std::string deep(5000, '(');
  deep += 'a';
  deep += std::string(5000, ')');
  Pattern p(deep, "a", '\0');
  EXPECT_EQ(p.match_first(), 0);
  EXPECT_TRUE(p.runaway());
}

// The matcher writes no fault log itself: its records go through the hook
// that the model installs, with the source name and line of the fault log's
// record.
std::vector<std::string> hooked;
int hook_record(const char* source, int line, const char* format, va_list args) {
  hooked.push_back(std::string(source) + ":" + std::to_string(line) + ":" + vstring_printf(format, args));
  return 0;
}

TEST(PatternBound, RunawayGoesThroughTheFaultHook) {
  clear_fault_log();
  hooked.clear();
  set_pattern_fault_hook(hook_record);
  std::string deep(5000, '(');
  deep += 'a';
  deep += std::string(5000, ')');
  Pattern refused(deep, "a", '\0');
  EXPECT_EQ(refused.match_first(), 0);
  set_pattern_fault_hook(nullptr);
  Pattern unheard(deep, "a", '\0');
  EXPECT_EQ(unheard.match_first(), 0);
  EXPECT_TRUE(unheard.runaway());
  set_pattern_fault_hook(vreport_fault);
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0], "pattern:231:pattern " + std::string(100, '(') + " gave up on a after 0 steps");
  EXPECT_EQ(fault_log(), "");
}

TEST(PatternBound, LongSubjectsAndPatternsOfAnyLength) {
  std::string name(5000, 'x');
  name += "::method";
  std::string text(3000, 'x');
  text += "*";
  NamePattern pattern(text.c_str());
  EXPECT_TRUE(pattern.matches(name.c_str()));
  EXPECT_FALSE(pattern.matches("x::method"));
}

// --- name patterns ----------------------------------------------------------------------

TEST(NamePatternTest, RegexFromText) {
  EXPECT_EQ(NamePattern::to_regex("Foo*"), "^Foo.*$");
  EXPECT_EQ(NamePattern::to_regex("F?o"), "^F.o$");
  EXPECT_EQ(NamePattern::to_regex("ab@c"), "^ab*c$");
  EXPECT_EQ(NamePattern::to_regex(""), "^$");
}

struct NameCase {
  const char* text;
  bool fold;
  const char* name;
  bool match;
};

class NameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCases, Matches) {
  const NameCase& c = GetParam();
  NamePattern p(c.text, c.fold);
  EXPECT_EQ(p.matches(c.name), c.match) << c.text << " on " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameCases,
    ::testing::Values(NameCase{"Foo*", false, "Foo", true}, NameCase{"Foo*", false, "Foo::bar", true},
                      NameCase{"Foo?", false, "Foo", false}, NameCase{"Foo?", false, "Food", true},
                      NameCase{"kernel*", true, "KERNEL32", true}, NameCase{"kernel*", true, "kernel32", true},
                      NameCase{"kernel*", false, "KERNEL32", false}, NameCase{"ab@c", false, "ac", true},
                      NameCase{"ab@c", false, "abbbc", true}, NameCase{"a(b", false, "a(b", false},
                      NameCase{"*::draw", false, "Shape::draw", true}, NameCase{"*::draw", false, "draw", false},
                      // a '.' keeps its meaning: any character
                      NameCase{"a.c", false, "abc", true}));

// A pattern is parsed once and matched against name after name: each
// answer is the one a fresh pattern gives, a runaway on one name included.
TEST(NamePatternTest, OnePatternOverManyNamesAnswersAsFreshOnes) {
  const char* names[] = {"Foo", "Foo::bar", "Food", "", "KERNEL32", "abbbc", "Shape::draw", "x"};
  for (const char* text : {"Foo*", "Foo?", "*::draw", "ab@c", "*", "", "a(b"}) {
    for (bool fold : {false, true}) {
      NamePattern reused(text, fold);
      for (int round = 0; round < 2; ++round)
        for (const char* name : names)
          EXPECT_EQ(reused.matches(name), NamePattern(text, fold).matches(name)) << text << " on " << name;
    }
  }
  clear_fault_log();
  std::string subject(60, 'a');
  Pattern p("^(a*)*(a*)*(a*)*(a*)*(a*)*c$", subject + "b", '\0');
  EXPECT_EQ(p.match_first(), 0);
  EXPECT_TRUE(p.runaway());
  p.set_subject("aac", '\0');
  EXPECT_EQ(p.match_first(), 1);
  EXPECT_FALSE(p.runaway());
  p.set_subject("aac;b", ';');
  EXPECT_EQ(p.match_first(), 1);
}

TEST(NamePatternTest, OnlyStarsMatchEveryName) {
  for (const char* text : {"*", "***"}) EXPECT_TRUE(NamePattern(text).matches_every_name()) << text;
  for (const char* text : {"", "*a", "?", "a*", "@"}) EXPECT_FALSE(NamePattern(text).matches_every_name()) << text;
}

TEST(NamePatternTest, FoldingPatternStoresUpperCase) {
  NamePattern p("kernel*", true);
  EXPECT_EQ(p.text(), "KERNEL*");
}

TEST_F(ModelTest, RefusedRemovalPutsPatternsBackAtTheEnd) {
  PatternList list;
  list.add("A*");
  list.add("B*");
  list.add("C*");
  uplink.answer = false;
  PatternList broken;
  EXPECT_FALSE(list.confirm_removal({"Alpha"}, broken));
  ASSERT_EQ(uplink.questions.size(), 1u);
  EXPECT_EQ(uplink.questions[0], "A*;0");
  ReplyBuffer reply;
  list.list(reply.writer());
  EXPECT_STREQ(reply.str(), "B*;C*;A*;0");

  uplink.answer = true;
  PatternList gone;
  EXPECT_TRUE(list.confirm_removal({"Beta", "Gamma"}, gone));
  EXPECT_EQ(gone.size(), 1u);
  EXPECT_EQ(list.size(), 2u);
  // Nothing covered: no question at all.
  PatternList none;
  EXPECT_TRUE(list.confirm_removal({"Zeta"}, none));
  EXPECT_EQ(uplink.questions.size(), 2u);
}

}  // namespace
