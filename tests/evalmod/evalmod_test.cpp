/*
 * Checks EXPVAL by the text, the return value and the monitor calls that an expression leaves
 * behind. Both helpers go through evaluate(), which clears the call record first, so one case does
 * not see the calls of another. Tables of cases compare text and return value, while the tests on
 * calls compare exact lists, where an extra call fails as much as a missing one. Values displayed
 * before an error can stand in the text ahead of it, and the return value is 0 even then.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/evalmod/eval_fixture.h"

namespace {

struct Case {
  const char* expression;
  const char* text;
  int returned;
};

void check(const Case& c) {
  Evaluation e = evaluate(c.expression);
  EXPECT_EQ(e.text, c.text) << c.expression;
  EXPECT_EQ(e.returned, c.returned) << c.expression;
}

// The calls after the class list, which every evaluation fetches first.
std::vector<std::string> calls_of(const char* expression) {
  Evaluation e = evaluate(expression);
  EXPECT_FALSE(e.calls.empty());
  EXPECT_EQ(e.calls.front(), "CLASSLIST()");
  return std::vector<std::string>(e.calls.begin() + 1, e.calls.end());
}

// Not even the class list is fetched here, so calls_of() cannot be used. The fixture fills the
// buffer with 'x', so an empty text shows that a terminator was written.
TEST(Expval, EmptyOrNullExpressionCallsNothing) {
  for (const char* expression : {static_cast<const char*>(nullptr), ""}) {
    Evaluation e = evaluate(expression);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.returned, 1);
    EXPECT_TRUE(e.calls.empty());
  }
}

TEST(Expval, OverLongExpressionIsRefusedWithoutCalls) {
  std::string expression(512, '1');
  Evaluation e = evaluate(expression.c_str());
  EXPECT_EQ(e.text, "Cannot evaluate more than 511 characters");
  EXPECT_EQ(e.returned, 0);
  EXPECT_TRUE(e.calls.empty());
  // One character fewer passes the length check, and the class list is no longer the issue: the
  // scanner refuses the 511 digits as a single token.
  EXPECT_EQ(evaluate(std::string(511, '1').c_str()).text,
            "yylex: Token buffer overflow\n");
}

// The expression has 201 characters, within the input limit. Its 101 values print as "100000" and
// a newline, 707 characters in all, so the text is cut at 511 to leave room for the terminator.
// The cut does not count as an error.
TEST(Expval, ResultIsCutAt511Characters) {
  std::string expression = "l";
  for (int i = 0; i < 100; ++i) expression += ",l";
  Evaluation e = evaluate(expression.c_str());
  EXPECT_EQ(e.text.size(), 511u);
  EXPECT_EQ(e.returned, 1);
}

TEST(Expval, VariablesOfEveryKind) {
  const Case cases[] = {
      {"i", "-7\n", 1},
      {"l, s, c", "100000\n300\n65\n", 1},
      {"f", "1.5\n", 1},
      {"d", "2.25\n", 1},
      {"p", "ptr 120 0x00005000\n", 1},
      {"obj", "struct 20 0x00005000\n", 1},
      {"this", "ptr 120 0x00005000\n", 1},
      {"nosuch", "'nosuch' is not defined", 0},
      {"odd", "", 1},  // a kind without a value class gives nothing
  };
  for (const Case& c : cases) check(c);
}

// The first number in the displayed record tells the difference. The variable i keeps its 0, but i
// + 0 is a computed value and is displayed with 1, as an integer literal is, although both print
// -7.
TEST(Expval, ValuesKeepTheirRecordKindWhenDisplayed) {
  EXPECT_THAT(calls_of("i"), testing::ElementsAre("GET_VALUE(1234, \"i\", {8 0 1 -})", "DISPLAY({0 0 1 -7})"));
  EXPECT_THAT(calls_of("f"), testing::ElementsAre("GET_VALUE(1234, \"f\", {8 0 1 -})", "DISPLAY({4 0 1 1.5})"));
  EXPECT_THAT(calls_of("i + 0"), testing::ElementsAre("GET_VALUE(1234, \"i\", {8 0 1 -})", "DISPLAY({1 0 1 -7})"));
}

// A number ends where its form ends and the rest becomes the next token. In "08" the 0 is read as
// octal, so 8 is left over and is a syntax error after the 0 has been displayed. An exponent is
// taken only after a fraction: "1.25e1" is 12.5, but "1e5" is 1 followed by the name e5. A comment
// is dropped even inside a string.
TEST(Scanner, Tokens) {
  const Case cases[] = {
      {"$", "Unrecognised Character: [36] $\n", 0},
      {"\xff", "Unrecognised Character: [-1] \xff\n", 0},
      {"'\\n'", "10\n", 1},
      {"'''", "39\n", 1},
      {"'\\7'", "7\n", 1},
      {"'\\q'", "113\n", 1},
      {"\"x/*y*/z\"", "\"xz\"\n", 1},
      {"RE(a(b)c)", "RE(a(b)c)", 1},
      {"08", "0\nSyntax error invalid expression at '8'\n", 0},
      {"010, 0x1F, 0XfF", "8\n31\n255\n", 1},
      {"123L", "123\nSyntax error invalid expression at 'L'\n", 0},
      {"1e5", "1\nSyntax error invalid expression at 'e5'\n", 0},
      {"5.", "Syntax error invalid expression\n", 0},
      {"1.25e1", "12.5\n", 1},
      {"4294967297", "1\n", 1},  // literals wrap in 32 bits
      {"C", "Syntax error invalid expression at 'C'\n", 0},
      {"i /* comment */ + 1", "-6\n", 1},
      {"?", "\"?\"\n", 1},
  };
  for (const Case& c : cases) check(c);
}

TEST(Scanner, OverLongTextsEndTheEvaluation) {
  std::string name(100, 'a');
  std::string string = "\"" + std::string(100, 's') + "\"";
  std::string pattern = "RE(" + std::string(100, 'r') + ")";
  for (const std::string& expression : {name, string, pattern, "l, " + name}) {
    Evaluation e = evaluate(expression.c_str());
    EXPECT_THAT(e.text, testing::EndsWith("yylex: Token buffer overflow\n")) << expression;
    EXPECT_EQ(e.returned, 0);
  }
  // The limit lies between 99 characters, which fit, and the 100 tried above.
  EXPECT_EQ(evaluate(("\"" + std::string(99, 's') + "\"").c_str()).returned, 1);
  // The string buffer starts empty for every string.
  EXPECT_EQ(evaluate(("\"" + std::string(60, 's') + "\", \"" + std::string(60, 't') + "\"").c_str()).returned, 1);
}

// The conditional groups from the right: "1 ? 2 : 3 ? 4 : 5" gives 2, where grouping from the left
// would take 2 as the next condition and give 4. In "(i, l) + 1" the addition reaches only the
// last value of the list.
TEST(Grammar, ListsAndErrors) {
  const Case cases[] = {
      {"i, l + 1", "-7\n100001\n", 1},
      {"(i, l) + 1", "-7\n100001\n", 1},
      {"a b", "'a' is not definedSyntax error invalid expression at 'b'\n", 0},
      {"i b", "-7\nSyntax error invalid expression at 'b'\n", 0},
      {"i +", "Syntax error invalid expression\n", 0},
      // The name is reduced once the next token shows it is no call.
      {"i $", "Unrecognised Character: [36] $\n-7\nSyntax error", 0},
      {"i + $", "Unrecognised Character: [36] $\nSyntax error invalid expression at '$'\n", 0},
      {"a :: b", "'a' is not definedSyntax error invalid expression at '::'\n", 0},
      {"}", "Syntax error invalid expression at '}'\n", 0},
      {"1 ? 2 : 3 ? 4 : 5", "2\n", 1},
      {"0 ? 2 : 0 ? 4 : 5", "5\n", 1},
      {"x = y = 3", "3\n", 1},
      {"p ->* i", "Cannot evaluate 'ptr' ->* 'int'", 0},
      {"obj .* i", "Cannot evaluate 'struct' .* 'int'", 0},
  };
  for (const Case& c : cases) check(c);
}

// Since nothing is stored, "++i, i--" starts from -7 twice and gives -6 and -8. The postfix forms
// give the changed value, so "*p++" shows the object at 0x5010, not the one at 0x5000. One step of
// p is 16 bytes.
TEST(Grammar, Rewrites) {
  const Case cases[] = {
      {"x = 5", "5\n", 1},
      {"i += 2", "-5\n", 1},
      {"++i, i--", "-6\n-8\n", 1},
      {"p++", "ptr 120 0x00005010\n", 1},
      {"*p++", "struct 20 0x00005010\n", 1},
      {"p[1]", "struct 20 0x00005010\n", 1},
      {"&i", "ptr 110 0x00004000\n", 1},
      {"&obj.x", "11\n", 1},
      {"-obj.x", "-11\n", 1},
      {"+i", "-7\n", 1},
      {"(C *) p += 1", "Cannot evaluate 'ptr' = 'ptr'", 0},  // only a name takes "="
  };
  for (const Case& c : cases) check(c);
}

// ElementsAre takes the list as complete, so a call that stored the -5 would fail the test.
TEST(Grammar, AssignmentWritesNothing) {
  EXPECT_THAT(calls_of("i += 2"), testing::ElementsAre("GET_VALUE(1234, \"i\", {8 0 1 -})", "DISPLAY({1 0 1 -5})"));
}

// "+=" is rewritten as "=" over "+", so the cast stands on both sides and is evaluated twice. The
// expression ends in an error, but the calls made up to there are still recorded.
TEST(Grammar, SharedCastGetsItsTypeEachTime) {
  std::vector<std::string> calls = calls_of("(C *) p += 1");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GENERATE_CAST_TYPES([7 \"C\", 6])"), 2);
}

// A type reaches the monitor as a list of codes, with a name beside the code where it has one.
// "int (*)[3]" gives the list [0, 6], in which the array's bound has no place. Casts to the
// narrower integers keep the low bits: 300 - 256 = 44 for char and 70000 - 65536 = 4464 for short.
TEST(Grammar, TypesAndCasts) {
  EXPECT_THAT(calls_of("(C *) p"),
              testing::ElementsAre("GET_VALUE(1234, \"p\", {8 0 1 -})", "GENERATE_CAST_TYPES([7 \"C\", 6])",
                                   "CONVERT(120)", "DISPLAY({6 120 1 0x5000})"));
  EXPECT_THAT(calls_of("sizeof ( C )"), testing::ElementsAre("SIZE_OF_TYPE({7 0 1 0x0})", "DISPLAY({1 0 1 0})"));
  EXPECT_THAT(calls_of("(int (*)[3]) 7"),
              testing::ElementsAre("GENERATE_CAST_TYPES([0, 6])", "CONVERT(110)", "DISPLAY({6 110 1 0x7})"));
  const Case cases[] = {
      {"(C) 5", "ptr 0 0x00000005\n", 1},
      {"(Shape *) p", "Cannot evaluate cast 'ptr'", 0},
      {"(int) 2.9, (char) 300, (short int) 70000", "2\n44\n4464\n", 1},
      {"(double) 3, (float) 2", "3\n2\n", 1},
      {"(long) \"s\"", "Cannot evaluate cast 'string'", 0},
      {"(struct C **) 9, (class C &) 9", "ptr 220 0x00000009\nptr 120 0x00000009\n", 1},
      {"sizeof (int) - 1", "1\n", 1},
      {"sizeof 3, sizeof 3.0, sizeof p", "4\n8\n16\n", 1},
      {"sizeof obj", "Cannot evaluate sizeof 'struct'", 0},
  };
  for (const Case& c : cases) check(c);
}

// A string argument is first given a pointer type through GENERATE_CAST_TYPES and CONVERT, and an
// integer is passed as it is. obj.add(4) gives 15 because the object's value is 11, the same that
// p->get() returns.
TEST(Calls, FunctionsAndMethods) {
  EXPECT_THAT(calls_of("twice(21)"),
              testing::ElementsAre("CALL_FUNCTION_BN(\"twice\", [{1 0 1 21}], {8 0 1 -})", "DISPLAY({1 0 1 42})"));
  EXPECT_THAT(calls_of("length(\"abc\")"),
              testing::ElementsAre("GENERATE_CAST_TYPES([3, 6])", "CONVERT(113)",
                                   "CALL_FUNCTION_BN(\"length\", [{6 113 0 \"abc\"}], {8 0 1 -})",
                                   "DISPLAY({1 0 1 3})"));
  EXPECT_THAT(calls_of("obj.add(4)"),
              testing::ElementsAre("GET_VALUE(1234, \"obj\", {8 0 1 -})",
                                   "CALL_MEMBER_FUNCTION(5000, 20, \"add\", [{1 0 1 4}], {8 0 1 -})",
                                   "DISPLAY({1 0 1 15})"));
  const Case cases[] = {
      {"p->get()", "11\n", 1},
      {"twice(,21,)", "42\n", 1},  // empty positions are skipped
      {"nothing(1)", "'nothing' is not defined", 0},
      {"i.get()", "Cannot evaluate 'name' ()", 0},
      {"i.add(1, 2.5, \"s\")", "Cannot evaluate 'name' ('int','double','string')", 0},
      {"twice(obj)", "Cannot evaluate parameter 'struct'", 0},
      {"twice(RE(x))", "Cannot evaluate parameter 'RE'", 0},
  };
  for (const Case& c : cases) check(c);
}

// 200 open parentheses exhaust the parser's stack before the missing closing ones can matter, and
// 60 balanced pairs still fit.
TEST(Grammar, DeepNestingIsAStackOverflow) {
  std::string expression(200, '(');
  expression += "1";
  Evaluation e = evaluate(expression.c_str());
  EXPECT_EQ(e.text, "Parser stack overflow");
  EXPECT_EQ(e.returned, 0);
  std::string fits = std::string(60, '(') + "1" + std::string(60, ')');
  EXPECT_EQ(evaluate(fits.c_str()).text, "1\n");
}

}  // namespace
