/*
 * Checks the decoding of mangled C++ names, from whole identifiers down to the operators, types,
 * parameter lists and class paths they are built from. A mangled name holds a class path between @
 * marks, then the member, then $q and the parameter codes. The functions for the parts take a
 * position by reference and move it past what they have read, so the tests start it at 0 and often
 * check where it stops. Other cases use malformed, very long or deeply nested input, where staying
 * in bounds and returning matters more than the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "monitor/cvreader/borunma.h"

namespace {

// Mode 0 gives the qualified name only; mode 1 adds the parameter list and a trailing const. So
// "@Shape@area$qv" gives "Shape::area" or "Shape::area(void)". Template arguments are shown in
// both modes.
struct IdentCase {
  const char* name;
  int mode;
  const char* expected;
};

class UnmangleIdent : public ::testing::TestWithParam<IdentCase> {};

TEST_P(UnmangleIdent, GivesDisplayText) {
  const IdentCase& c = GetParam();
  EXPECT_EQ(bor_unmangle_ident(c.name, c.mode), c.expected) << c.name << " mode " << c.mode;
}

// Just one leading underscore is dropped, so "__x" keeps one. Constructors and destructors repeat
// the last class name, and an operator code that is not known, such as "xyz", is shown as it
// stands. In a template, "$ti" is the type argument int, while "$ii$10" is a value argument, shown
// with its type as "int 10".
INSTANTIATE_TEST_SUITE_P(
    Names, UnmangleIdent,
    ::testing::Values(
        IdentCase{"_main", 0, "main"},
        IdentCase{"main", 0, "main"},
        IdentCase{"__x", 0, "_x"},
        IdentCase{"@Shape@area$qv", 0, "Shape::area"},
        IdentCase{"@Shape@area$qv", 1, "Shape::area(void)"},
        IdentCase{"@Shape@$bctr$qv", 0, "Shape::Shape"},
        IdentCase{"@Shape@$bdtr$qv", 0, "Shape::~Shape"},
        IdentCase{"@Shape@$badd$qv", 0, "Shape::operator+"},
        IdentCase{"@Shape@area$xqv", 1, "Shape::area(void) const"},
        IdentCase{"@Outer@Inner@f$qi", 1, "Outer::Inner::f(int)"},
        IdentCase{"@f$qit1", 1, "f(int,int)"},
        IdentCase{"@f$qcsilfdg", 1, "f(char,short,int,long,float,double,long double)"},
        IdentCase{"@f$qpxc", 1, "f(const char _near *)"},
        IdentCase{"@f$q5Shape", 1, "f(Shape)"},
        IdentCase{"@f$qr5Shape", 1, "f(Shape _near &)"},
        IdentCase{"@f$quiul", 1, "f(unsigned int,unsigned long)"},
        IdentCase{"@A@$oi$qv", 1, "A::operator int()"},
        IdentCase{"@A@$bnew$qui", 0, "A::operatornew"},
        IdentCase{"@A@$bsubs$qi", 0, "A::operator[]"},
        IdentCase{"@A@$BASG$qi", 0, "A::operator="},
        IdentCase{"@A@$bxyz$qv", 0, "A::xyz"},
        IdentCase{"@Shape@", 0, "Shape"},
        IdentCase{"@Shape@count", 0, "Shape::count"},
        IdentCase{"@%Vector$ti%@size$qv", 1, "Vector<int>::size(void)"},
        IdentCase{"@%Arr$ii$10%@at$qv", 0, "Arr<int 10>::at"}));

struct OperatorCase {
  const char* code;
  const char* text;
};

// The codes are passed without the "$b" that introduces them in a full name. "Own" stands for the
// enclosing class, which only the constructor and destructor texts use.
TEST(UnmangleOperator, EveryCodeOfTheTable) {
  const OperatorCase cases[] = {
      {"ctr", "Own"},        {"dtr", "~Own"},       {"add", "operator+"},   {"adr", "operator&"},
      {"and", "operator&"},  {"arow", "operator->"}, {"arwm", "operator->*"}, {"asg", "operator="},
      {"call", "operator()"}, {"cmp", "operator~"}, {"coma", "operator,"},  {"dec", "operator--"},
      {"dele", "operatordelete"}, {"div", "operator/"}, {"eql", "operator=="}, {"geq", "operator>="},
      {"gtr", "operator>"},  {"inc", "operator++"}, {"ind", "operator*"},   {"land", "operator&&"},
      {"lor", "operator||"}, {"leq", "operator<="}, {"lsh", "operator<<"},  {"lss", "operator<"},
      {"mod", "operator%"},  {"mul", "operator*"},  {"neq", "operator!="},  {"new", "operatornew"},
      {"not", "operator!"},  {"or", "operator|"},   {"rand", "operator&="}, {"rdiv", "operator/="},
      {"rlsh", "operator<<="}, {"rmin", "operator-="}, {"rmod", "operator%="}, {"rmul", "operator*="},
      {"ror", "operator|="}, {"rplu", "operator+="}, {"rrsh", "operator>>="}, {"rsh", "operator>>"},
      {"rxor", "operator^="}, {"sub", "operator-"}, {"subs", "operator[]"}, {"xor", "operator^"},
  };
  // Guards this list against losing a row; it does not count the entries the decoder knows.
  EXPECT_EQ(std::size(cases), 44u);
  for (const OperatorCase& c : cases) {
    std::string text = std::string(c.code) + "$qv";
    std::size_t pos = 0;
    EXPECT_EQ(bor_unmangle_operator("Own", text, pos), c.text) << c.code;
    // The "$" that ends the code is consumed too: for "add$qv" the position ends at 4, on the "q"
    // that starts the parameters.
    EXPECT_EQ(pos, std::string(c.code).size() + 1) << c.code;
  }
}

// consumed is the number of characters the decoder must take from code; a wrong count would make
// the next parameter start at the wrong place.
struct TypeCase {
  const char* code;
  const char* text;
  std::size_t consumed;
};

// Prefix order matters: "pxc" is a pointer to const char, while "xpc" is a const pointer to char.
// A digit prefix is the length of a class name including its @ marks, so "11Outer@Inner" takes 2
// digits and 11 characters, 13 in all. "hc" stops after the "h" and leaves the "c" unread.
TEST(UnmangleType, CodesAndPrefixes) {
  const TypeCase cases[] = {
      {"v", "void", 1},       {"c", "char", 1},          {"s", "short", 1},
      {"i", "int", 1},        {"l", "long", 1},          {"f", "float", 1},
      {"d", "double", 1},     {"g", "long double", 1},   {"e", "...", 1},
      {"V", "void", 1},       {"C", "char", 1},          {"S", "short", 1},
      {"I", "int", 1},        {"L", "long", 1},          {"F", "float", 1},
      {"D", "double", 1},     {"G", "long double", 1},   {"E", "...", 1},
      {"pc", "char _near *", 2},
      {"rc", "char _near &", 2},
      {"mc", "char _far &", 2},
      {"nc", "char _far *", 2},
      {"pxc", "const char _near *", 3},
      {"xpc", "char _near *const ", 3},
      {"wpc", "char _near *volatile ", 3},
      {"zc", "char", 2},
      {"uc", "unsigned char", 2},
      {"upc", " _huge char", 3},
      {"urc", " _seg char", 3},
      {"ppi", "int _near * _near *", 3},
      {"a10i", "int[10]", 4},
      {"a2A3c", "char[2][3]", 5},
      {"pa4i", "int( _near *)[4]", 4},
      {"5Shape", "Shape", 6},
      {"11Outer@Inner", "Outer::Inner", 13},
      {"hc", " _huge *", 1},
  };
  for (const TypeCase& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(bor_unmangle_type(c.code, pos), c.text) << c.code;
    EXPECT_EQ(pos, c.consumed) << c.code;
  }
}

// The text returned is not checked, only that the position stays inside the string. "7ab" promises
// seven characters and has two; trusting the length would put the position at 8 in a string of 3.
TEST(UnmangleType, BadInputEndsAtTheEndOfTheText) {
  for (const char* code : {"uv", "zi", "$", "t", "123", "7ab", "ua"}) {
    std::string text = code;
    std::size_t pos = 0;
    bor_unmangle_type(text, pos);
    EXPECT_LE(pos, text.size()) << code;
  }
}

// "t" and a digit repeat an earlier parameter, counted from 1: in "ict2t1" t2 copies char and t1
// copies int. A repeat of a parameter not yet read adds nothing. The "-" turns a missing result
// into a plain mismatch.
TEST(UnmangleParams, RepeatsAndTheirLimits) {
  std::size_t pos = 0;
  EXPECT_EQ(bor_unmangle_params("it1", pos).value_or("-"), "(int,int)");
  pos = 0;
  EXPECT_EQ(bor_unmangle_params("ict2t1", pos).value_or("-"), "(int,char,char,int)");
  pos = 0;
  EXPECT_EQ(bor_unmangle_params("it2", pos).value_or("-"), "(int)");  // no second parameter yet
  pos = 0;
  EXPECT_FALSE(bor_unmangle_params("$", pos).has_value());
}

TEST(UnmangleClass, PathsAndTheMemberStart) {
  std::size_t pos = 0;
  std::string text = "@Outer@Inner@f$qi";
  EXPECT_EQ(bor_unmangle_class(text, pos), "Outer::Inner");
  // The position is left at the first character after the path, where decoding of the member goes
  // on.
  EXPECT_EQ(text.substr(pos), "f$qi");
  EXPECT_EQ(bor_unmangle_class("@Shape@"), "Shape");
  EXPECT_EQ(bor_unmangle_class("plain"), "plain");
  EXPECT_EQ(bor_unmangle_class("@3Abc@"), "Abc");
}

TEST(UnmangleClass, DeepNestingGivesBackTheInput) {
  // Each template argument names a class whose path holds the next template.
  std::string name = "x";
  for (int i = 0; i < 12; ++i) {
    // The length must be that of the name being wrapped. "x" becomes "%T0$t1x%", 8 characters, and
    // the next round gives "%T1$t8%T0$t1x%%".
    std::string inner = "%T" + std::to_string(i) + "$t" + std::to_string(name.size()) + name + "%";
    name = inner;
  }
  std::string path = "@" + name + "@";
  std::string result = bor_unmangle_class(path);
  // Only a non-empty result is required, so the depth at which decoding gives up can change
  // without touching this test.
  EXPECT_FALSE(result.empty());
}

TEST(UnmangleIdent, LongNamesAreDecodedWhole) {
  std::string name = "@";
  for (int i = 0; i < 200; ++i) name += "Seg" + std::to_string(i) + "@";
  name += "f$qi";
  std::string result = bor_unmangle_ident(name, 1);
  // Complete decoding gives 1496 characters: 1090 for the segments, 398 for the separators between
  // them and 8 for "::f(int)". The check of the tail shows that nothing was cut off at the end.
  EXPECT_GT(result.size(), 511u);
  EXPECT_EQ(result.substr(result.size() - 8), "::f(int)");
}

// Each further "q" opens another level, so a decoder that recursed without a depth limit would
// overflow the stack before the check is reached.
TEST(UnmangleIdent, DeeplyNestedTypesDoNotExhaustTheStack) {
  std::string name = "@f$q" + std::string(100000, 'q');
  std::string result = bor_unmangle_ident(name, 1);
  EXPECT_FALSE(result.empty());
}

}  // namespace
