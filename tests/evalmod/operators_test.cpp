// The operators over every class of operand: results and refusals.
#include <gtest/gtest.h>

#include "tests/evalmod/eval_fixture.h"

namespace {

struct Case {
  const char* expression;
  const char* text;
};

// One parameterised test serves the tables below, and each table is instantiated under its own
// name.
class Operators : public testing::TestWithParam<Case> {};

TEST_P(Operators, GiveTheirResultOrOneErrorText) {
  const Case& c = GetParam();
  Evaluation e = evaluate(c.expression);
  EXPECT_EQ(e.text, c.text) << c.expression;
  // The return value is derived from the expected text: a displayed value ends in a newline and a
  // refusal here does not. A case therefore needs a text that is not empty, and errors that end in
  // a newline, such as the scanner's, do not fit these tables.
  bool refused = std::string(c.text).back() != '\n';
  EXPECT_EQ(e.returned, refused ? 0 : 1) << c.expression;
}

// Division gives a double, but "%" works on integers, so 5%0.5 has a divisor of 0. Operand types
// are checked before the divisor: "a"/0 is refused for the string. Integer results wrap in 32
// bits.
const Case kArithmetic[] = {
    {"7/2", "3.5\n"},
    {"7%2", "1\n"},
    {"-7%2", "-1\n"},
    {"5%0.5", "Cannot divide by 0"},
    {"1/0", "Cannot divide by 0"},
    {"1/-0.0", "Cannot divide by 0"},
    {"\"a\"/0", "Cannot evaluate 'string' / 'int'"},
    {"d*2, d-1, i*d", "4.5\n1.25\n-15.75\n"},
    {"2147483647+1", "-2147483648\n"},
    {"(-2147483647-1)%-1", "0\n"},
    {"(-2147483647-1)*-1", "-2147483648\n"},
    {"1.5+\"x\"", "1.5\n"},
    {"1+\"x\"", "Cannot evaluate 'int' + 'string'"},
    {"obj+1", "Cannot evaluate 'struct' + 'int'"},
    {"u+1", "'u' is not defined"},
    {"RE(x)*2", "Cannot evaluate 'RE' * 'int'"},
};
INSTANTIATE_TEST_SUITE_P(Arithmetic, Operators, testing::ValuesIn(kArithmetic));

// An integer is scaled by 16 on either side of p, so 1-p is 0x10 - 0x5000 = 0xffffb010. The
// bitwise operators do not scale: p|1 is 0x5001.
const Case kPointers[] = {
    {"p+1", "ptr 120 0x00005010\n"},
    {"1+p", "ptr 120 0x00005010\n"},
    {"1-p", "ptr 120 0xffffb010\n"},
    {"p-1", "ptr 120 0x00004ff0\n"},
    {"p-p", "Cannot evaluate 'ptr' - 'ptr'"},
    {"2.5+p", "Cannot evaluate 'double' + 'ptr'"},
    {"3&p, p|1, p^p", "ptr 120 0x00000000\nptr 120 0x00005001\nptr 120 0x00000000\n"},
    {"p==20480, p<d, p>=1.5", "1\n0\n1\n"},
    {"*i", "Cannot evaluate * 'int'"},
    {"*obj", "Cannot evaluate * 'struct'"},
    {"obj.nosuch", "'nosuch' is not defined"},
    {"i.x", "Cannot evaluate 'int' . 'name'"},
};
INSTANTIATE_TEST_SUITE_P(Pointers, Operators, testing::ValuesIn(kPointers));

// The count is taken from its low 16 bits, so 0x10001 shifts by 1. A count of 32 or more is not
// reduced further: it gives 0, or -1 for a negative value shifted right.
const Case kShifts[] = {
    {"1<<31", "-2147483648\n"},
    {"1<<32", "0\n"},
    {"1<<0x10001", "2\n"},
    {"-8>>40", "-1\n"},
    {"8>>40", "0\n"},
    {"-8>>1", "-4\n"},
    {"i<<p", "0\n"},
    {"1.0<<1", "Cannot evaluate 'double' << 'int'"},
};
INSTANTIATE_TEST_SUITE_P(Shifts, Operators, testing::ValuesIn(kShifts));

// Strings compare by content and a prefix sorts first.
const Case kComparisons[] = {
    {"\"ab\"<\"abc\", \"abc\"<\"ab\", \"ab\"==\"ab\", \"b\">\"ab\"", "1\n0\n1\n1\n"},
    {"1==1.0, 2!=2, 3<=2.5", "1\n0\n0\n"},
    {"\"ab\"<1", "Cannot evaluate 'string' < 'int'"},
    {"1&&2, 1||0, 0&&1", "1\n1\n0\n"},
    {"1&&2.0", "Cannot evaluate 'int' && 'double'"},
    {"!0, ~0, -2.5", "1\n-1\n-2.5\n"},
    {"!2.5", "Cannot evaluate ! 'double'"},
    {"-\"s\"", "Cannot evaluate - 'string'"},
};
INSTANTIATE_TEST_SUITE_P(Comparisons, Operators, testing::ValuesIn(kComparisons));

// A pattern matches a string or a number's decimal text from its start on;
// "!=" is the opposite answer, and a pattern that runs away matches nothing.
const Case kPatterns[] = {
    {"\"abc\"==RE(a.*), RE(b)==\"abc\", \"abc\"==RE(^b)", "1\n1\n0\n"},
    {"12==RE(1[0-9]), RE(^-)==-7, 345==RE(9)", "1\n1\n0\n"},
    {"\"abc\"!=RE(x), \"abc\"!=RE(c$)", "1\n0\n"},
    {"\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\"==RE((a*)*c)", "0\n"},
    {"2.5==RE(2)", "Cannot evaluate 'double' == 'RE'"},
};
INSTANTIATE_TEST_SUITE_P(Patterns, Operators, testing::ValuesIn(kPatterns));

// A double outside the 32-bit range becomes the nearest limit, unlike an integer literal, which
// wraps.
const Case kConversions[] = {
    {"(int) (0.0/0.5)", "0\n"},
    {"(long) 3000000000.0, (long) -3000000000.0", "2147483647\n-2147483648\n"},
    {"4000000000.5 % 7", "1\n"},  // saturated: 2147483647 % 7
};
INSTANTIATE_TEST_SUITE_P(Conversions, Operators, testing::ValuesIn(kConversions));

}  // namespace
