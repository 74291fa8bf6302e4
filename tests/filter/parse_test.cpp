/*
 * Runs filter texts through the whole parser and then through the scanner alone. The parser tests
 * compare the result code, the messages and a printed dump of each filter, which shows operator
 * nesting and the defaults filled in. The scanner tests call the lexer directly and compare a list
 * of token codes and texts, because how a word is read depends on the section it stands in. Each
 * run gets its own target, streams and scanner state, so tests may run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "monitor/core/filter/expr.h"
#include "monitor/core/filter/grammar.hpp"
#include "monitor/core/filter/scan.h"
#include "tests/filter/cases.h"
#include "tests/filter/parse_support.h"
#include "tests/util/temp_file.h"

// Declared at global scope because the same declarations inside the unnamed namespace would name
// different functions and not link to the scanner's.
int filter_yylex(FILTER_YYSTYPE* value, yyscan_t scanner);
int filter_yylex_init_extra(FilterScanState* state, yyscan_t* scanner);
void filter_yyset_in(std::FILE* file, yyscan_t scanner);
int filter_yylex_destroy(yyscan_t scanner);

namespace {

using filter_test::parse_text;
using filter_test::repeat;

// The messages are checked as well as the result, since a file could be accepted and still have
// reported something.
TEST(FilterParse, AcceptedFilesBuildTheirTrees) {
  for (const auto& c : filter_test::accepted_cases()) {
    SCOPED_TRACE(c.text);
    auto run = parse_text(c.text);
    EXPECT_EQ(run->result, 0);
    EXPECT_TRUE(run->target.messages.empty()) << run->message();
    EXPECT_EQ(run->target.initial, c.initial);
    EXPECT_EQ(run->dumps(), c.dumps);
  }
}

TEST(FilterParse, RejectedFilesGiveTheirMessageAndLine) {
  for (const auto& c : filter_test::rejected_cases()) {
    // Shows at most the first 120 characters, so a very long case doesn't flood the failure
    // output.
    SCOPED_TRACE(c.text.substr(0, 120));
    auto run = parse_text(c.text);
    EXPECT_EQ(run->result, 1);
    // Compares the last message only. A file may report an unexpected character first and the
    // parse error after it.
    EXPECT_EQ(run->message(), c.message);
  }
}

// The parse is refused whole, but what was added before the error stays with
// the target (the set frees it).
TEST(FilterParse, FiltersBeforeTheErrorStayWithTheTarget) {
  auto run = parse_text("initial a; Filter a ( ) { }\nFilter b ( to.id = 1 ) { }");
  EXPECT_EQ(run->result, 1);
  EXPECT_EQ(run->message(),
            "filter b, in expression section, file line 02: Invalid query item at '=' (probably "
            "should be ==)");
  EXPECT_EQ(run->target.initial, std::vector<std::string>{"a"});
  // Shows both defaults: an empty expression becomes true, and an empty action block becomes log.
  EXPECT_EQ(run->dumps(), std::vector<std::string>{"Filter a true 0{ log; }"});
}

// The scanner words the character first, then the parse error follows as a second message. A
// caller that shows only the last one never shows the first.
TEST(FilterParse, AnUnexpectedCharacterIsWordedThenReplaced) {
  auto run = parse_text("Filter f ( % ) { }");
  ASSERT_EQ(run->target.messages.size(), 2u);
  EXPECT_EQ(run->target.messages[0], "filter f, in expression section, file line 01: Unexpected input %");

  // Only as the very first token does it stand alone.
  auto first = parse_text("$ Filter f ( ) { }");
  EXPECT_EQ(first->result, 1);
  EXPECT_EQ(first->target.messages, std::vector<std::string>{"file line 01: Unexpected input $"});
}

// Exactly one message is expected, so no syntax error may follow the overflow and hide it.
TEST(FilterParse, TooLongATokenIsTheLastWord) {
  auto run = parse_text("Filter f ( to.name == " + repeat("n", 300) + " ) { }");
  EXPECT_EQ(run->result, 1);
  EXPECT_EQ(run->target.messages,
            std::vector<std::string>{"filter f, in expression section, file line 01: Token buffer overflow"});
}

// Both the filter name and the quoted text have 99 characters and must come back uncut in the
// dump.
TEST(FilterParse, TheLongestTokensFit) {
  std::string name = repeat("n", 99);
  std::string text = repeat("s", 99);
  auto run = parse_text("Filter " + name + " ( to.name == \"" + text + "\" ) { }");
  EXPECT_EQ(run->result, 0) << run->message();
  EXPECT_EQ(run->dumps(),
            std::vector<std::string>{"Filter " + name + " (== to.name \"" + text + "\") 0{ log; }"});
}

// The parentheses only group: 100 extra pairs leave the same tree as none.
TEST(FilterParse, NestingWithinTheStackIsTaken) {
  auto run = parse_text("Filter f (" + repeat("(", 100) + "to.id == 1" + repeat(")", 100) + ") { }");
  EXPECT_EQ(run->result, 0) << run->message();
  EXPECT_EQ(run->dumps(), std::vector<std::string>{"Filter f (== to.id 1) 0{ log; }"});
}

// The token limit must not apply to blanks or comments. The comment here is 100004 characters
// long, and its many stars not followed by a slash must not end it.
TEST(FilterParse, VeryLongLinesAndManyLines) {
  std::string blanks = repeat(" ", 100000);
  std::string comment = "/*" + repeat("x*", 50000) + "*/";
  auto run = parse_text(blanks + comment + "Filter f ( ) { }" + blanks);
  EXPECT_EQ(run->result, 0) << run->message();
  EXPECT_EQ(run->target.filters.size(), 1u);

  auto late = parse_text("Filter f ( to.id ==" + blanks + "= ) { }");
  EXPECT_EQ(late->message(),
            "filter f, in expression section, file line 01: Invalid query item at '=' (probably should be ==)");

  // Newlines in comments and strings count; the line number widens past 99.
  auto lines = parse_text("/*" + repeat("\n", 60) + "*/ Filter f ( to.name == \"a" + repeat("\n", 60) +
                          "b\" $ ) { }");
  EXPECT_EQ(lines->message(), "filter f, in expression section, file line 121: Invalid query item at '$'");
}

// A parse starts from a fresh scanner and context whatever the last one left.
TEST(FilterParse, ParsesDoNotShareState) {
  // The first text ends inside a string. If that state survived, the next file would be read as
  // string contents; if the filter context survived, the last message would begin with a filter
  // name.
  auto broken = parse_text("Filter f ( \"open string");
  EXPECT_EQ(broken->result, 1);
  auto good = parse_text("Filter g ( ) { }");
  EXPECT_EQ(good->result, 0) << good->message();
  auto framed = parse_text("$");
  EXPECT_EQ(framed->message(), "file line 01: Unexpected input $");
}

// ">=" and "<=" are built as an or of a strict relation and an equality. Both halves point to the
// same operand nodes, so code that changes an operand in one half changes it in the other.
TEST(FilterParse, GreaterOrEqualSharesItsOperands) {
  for (const char* text : {"Filter f ( to.clevel >= 5 ) { }", "Filter f ( to.clevel <= 5 ) { }"}) {
    SCOPED_TRACE(text);
    auto run = parse_text(text);
    ASSERT_EQ(run->result, 0);
    auto* either = dynamic_cast<const OrNode*>(run->target.filters[0]->expression.get());
    ASSERT_NE(either, nullptr);
    auto* relation = dynamic_cast<const RelationNode*>(&either->left());
    auto* equal = dynamic_cast<const RelationNode*>(&either->right());
    ASSERT_TRUE(relation != nullptr && equal != nullptr);
    EXPECT_EQ(equal->kind(), RelationNode::kEqual);
    EXPECT_EQ(relation->left().get(), equal->left().get());
    EXPECT_EQ(relation->right().get(), equal->right().get());
    // One owner for each relation, and no third left behind by the parser.
    EXPECT_EQ(relation->left().use_count(), 2);
  }
}

// High bytes stand before the filter, inside a string and after the end. Those in the string
// vanish without splitting it, so "a\xe9z" is held as "az".
TEST(FilterParse, HighBytesAreEchoedAndSkipped) {
  auto run = parse_text("\x80 Filter f ( to.name == \"a\xe9z\" ) { }\xff");
  EXPECT_EQ(run->result, 0) << run->message();
  EXPECT_EQ(run->echoed, "\x80\xe9\xff");
  EXPECT_EQ(run->dumps(), std::vector<std::string>{"Filter f (== to.name \"az\") 0{ log; }"});
}

// --- the scanner alone --------------------------------------------------

struct Scan {
  std::string tokens;  // "code:text" of each token before the end
  std::string echoed;
  int lines = 0;
  std::vector<std::string> messages;
};

// Drives the lexer by hand until it returns 0 and records what it produced. With no parser
// present, this function does the parser's part of freeing token texts.
Scan scan(const std::string& text) {
  Scan out;
  filter_test::RecordingTarget target;
  // The scanner keeps a pointer to this state, so it must live until the scanner is destroyed.
  FilterScanState state;
  state.target = &target;
  std::FILE* in = filter_test::stream_of(text);
  std::FILE* echo = testutil::temp_file();
  state.echo = echo;
  yyscan_t scanner;
  filter_yylex_init_extra(&state, &scanner);
  filter_yyset_in(in, scanner);
  // The bound makes a scanner that never reports the end fail the comparison instead of hanging
  // the test.
  for (int i = 0; i < 1000; ++i) {
    FILTER_YYSTYPE value{};
    int code = filter_yylex(&value, scanner);
    if (code == 0) {
      EXPECT_EQ(state.token_text, "");
      break;
    }
    // These three kinds hand over a string allocated with new, and the receiver must delete it.
    // Other tokens are read through token_text alone.
    if (code == TOK_IDENTIFIER || code == TOK_QUOTED || code == TOK_SCOPED_NAME) {
      EXPECT_EQ(*value.text, state.token_text);
      delete value.text;
    }
    if (!out.tokens.empty()) out.tokens += ' ';
    out.tokens += std::to_string(code) + ':' + state.token_text;
  }
  filter_yylex_destroy(scanner);
  out.echoed = filter_test::read_all(echo);
  out.lines = state.lines;
  out.messages = target.messages;
  std::fclose(in);
  std::fclose(echo);
  return out;
}

// Codes below 256 are the characters themselves, such as 40 for "(". In the expected texts 313
// marks a character with no meaning in its section, so ";" is 59 in one place and 313 in another.
TEST(FilterScanner, TokensBySection) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  // A scoped name takes a single "::", so A::B::C gives A::B, two stray colons and C. A number
  // must start with a digit: 12ab is one number, face is a name, and 0x10 splits into 0 and x10.
  // The case with a null character passes its length, 14, because the text would otherwise end
  // there. Literals such as "\x80" "b" are split so that the b isn't taken into the hex escape.
  const Case cases[] = {
      // The member name is read without keywords, then the expression goes on.
      {"Filter f ( member.type type )", "315:Filter 299:f 40:( 295:member 46:. 299:type 272:type 41:)"},
      {"Filter f ( member stop.", "315:Filter 299:f 40:( 295:member 299:stop 46:."},
      // The member flag outlives a change of section.
      {"Filter f ( member initial x type", "315:Filter 299:f 40:( 295:member 312:initial 299:x 272:type"},
      {"Filter f ( \"my class\" \"a\nb\" \"a#b\" )", "315:Filter 299:f 40:( 302:myclass 302:ab 302:a#b 41:)"},
      {"Filter f ( A::B::C A::b )", "315:Filter 299:f 40:( 301:A::B 313:: 313:: 299:C 301:A::b 41:)"},
      {"Filter f ( 0x10 12ab face Be 1f )",
       "315:Filter 299:f 40:( 300:0 299:x10 300:12ab 299:face 299:Be 300:1f 41:)"},
      {"Filter f ( /* a ** b **/ x )", "315:Filter 299:f 40:( 299:x 41:)"},
      // The words that switch sections do so inside a string too.
      {"Filter f ( \"x initial y\" )", "315:Filter 299:f 40:( 312:initial 299:y 313:\" 313:)"},
      {"Filter f ( \"aFilter b", "315:Filter 299:f 40:( 315:Filter 299:b"},
      {"Filter f ( Filter to.function to.class from.function from . function )",
       "315:Filter 299:f 40:( 299:Filter 265:to.function 279:to 46:. 263:class 266:from.function "
       "278:from 46:. 264:function 41:)"},
      {"Filter f ( || && == = != ! > < { } )",
       "315:Filter 299:f 40:( 306:|| 307:&& 309:== 311:= 310:!= 308:! 62:> 60:< 123:{ 125:} 313:)"},
      {"Filter f ( stop name ) { name stop }",
       "315:Filter 299:f 40:( 299:stop 275:name 41:) 123:{ 299:name 259:stop 125:}"},
      {"Filter f ( ) { , parent from to ! [ # ] returns : . ; 12 }",
       "315:Filter 299:f 40:( 41:) 123:{ 313:, 292:parent 278:from 279:to 33:! 91:[ 314:# 93:] "
       "316:returns 58:: 46:. 59:; 300:12 125:}"},
      {"Filter f ( ) { exclude add remove show globals autos contents showview hideview reference "
       "creation ordered message stack }",
       "315:Filter 299:f 40:( 41:) 123:{ 258:exclude 260:add 261:remove 262:show 296:globals "
       "297:autos 298:contents 285:showview 286:hideview 288:reference 287:creation 290:ordered "
       "289:message 291:stack 125:}"},
      {"Filter f ( class memory baseclass ibaseclass matched id clevel instance previous ancestor "
       "offspring static heap auto aggregate temp constructor destructor ordinary",
       "315:Filter 299:f 40:( 263:class 277:memory 267:baseclass 268:ibaseclass 273:matched 269:id "
       "271:clevel 270:instance 276:previous 293:ancestor 294:offspring 280:static 281:heap 282:auto "
       "283:aggregate 284:temp 303:constructor 304:destructor 305:ordinary"},
      // The top level, the initial list and the header.
      {"x # ;", "313:x 314:# 313:;"},
      {"initial a, \"b\"; ( 1", "312:initial 299:a 44:, 313:\" 299:b 313:\" 59:; 313:( 313:1"},
      {"initialize", "312:initial 299:ize"},
      {"Filter 12 x ; (", "315:Filter 300:12 299:x 313:; 40:("},
      {std::string("Filter f ( \0 )", 14), "315:Filter 299:f 40:( 313: 41:)"},
      {"Filter f ( a\x80" "b \"c\xe9" "d\" )", "315:Filter 299:f 40:( 299:a 299:b 302:cd 41:)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan(c.text).tokens, c.tokens);
  }
}

// The message starts at the line number: no parser has run, so there is no filter name or section
// to put before it.
TEST(FilterScanner, UnexpectedCharactersAreWorded) {
  Scan s = scan("Filter f ( ) { stop, }");
  EXPECT_EQ(s.messages, std::vector<std::string>{"file line 01: Unexpected input ,"});
}

TEST(FilterScanner, CountsTheNewlinesItConsumes) {
  Scan s = scan("Filter f (\n/*\n\n*/ \"x\ny\"\n");
  EXPECT_EQ(s.tokens, "315:Filter 299:f 40:( 302:xy");
  // One newline after the parenthesis, two in the comment, one in the string and one at the end.
  EXPECT_EQ(s.lines, 5);
  // An unended comment runs to the end of the file.
  Scan open = scan("Filter /* f\n( ) { }");
  EXPECT_EQ(open.tokens, "315:Filter");
  // The newline lies inside the open comment and still counts.
  EXPECT_EQ(open.lines, 1);
}

// Places a high byte at top level, in the initial list, the header, the expression, a string and
// the action block. A string holding nothing else still gives a quoted token, with empty text, and
// all nine bytes are echoed in order.
TEST(FilterScanner, HighBytesInEverySection) {
  Scan s = scan("\x80initial\x81 a\x82; Filter\x83 f\x84 (\x85 \"\x86\" ) {\x87 }\xff");
  EXPECT_EQ(s.tokens, "312:initial 299:a 59:; 315:Filter 299:f 40:( 302: 41:) 123:{ 125:}");
  EXPECT_EQ(s.echoed, "\x80\x81\x82\x83\x84\x85\x86\x87\xff");
}

}  // namespace
