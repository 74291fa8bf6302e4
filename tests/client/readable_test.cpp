// The readable transcript over canned batches: every record kind, the depth
// of calls, the creation points asked of the monitor, and records and
// batches that are cut short or malformed.
#include "tests/client/readable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "monitor/core/control.h"
#include "monitor/core/events.h"
#include "monitor/core/objects.h"
#include "monitor/model/classes.h"
#include "monitor/model/options.h"
#include "tests/core/fake_link.h"

namespace {

using monclient::decode_event_batch;
using monclient::Event;
using monclient::EventBatch;
using monclient::readable_values;
using monclient::Reply;
using monclient::Transcript;
using Lines = std::vector<std::string>;

// A call record's fields: the head, the argument text with its six-digit
// length, the tail.
std::string call_fields(const std::string& head, const std::string& arguments,
                        const std::string& tail = ";2a;1f;1;7b;0") {
  // The "%06zu" pads the byte count to six digits, so the arguments "$#" become "000002$#". The
  // reader takes that many characters without searching for an end, which lets argument text hold
  // ';' freely. The default tail therefore starts with ';', followed by message id, function id,
  // creation type, thread id and a closing 0.
  char length[16];
  std::snprintf(length, sizeof length, "%06zu", arguments.size());
  return head + length + arguments + tail;
}

// An object group in field order: class, instance, level, id, name. It ends in ';' so that the
// next group or the function name can be appended directly. The transcript shows it as plain
// "[Global]", without instance number or quoted name.
const std::string kGlobal = "[Global];0;0;1;[Global];";

// The bytes of an "events" reply from offset 32: header and records.
std::string batch_bytes(const std::vector<Event>& events) {
  // The records are built before the header because the header states their total byte length,
  // terminating NULs included.
  std::string records;
  for (const Event& e : events) {
    // Name and fields each end in a NUL, so a record with empty fields, such as "break", still has
    // two of them and the next record starts where it should.
    records += e.name;
    records += '\0';
    records += e.fields;
    records += '\0';
  }
  // The header is fixed in width: a count padded with blanks to four characters, a NUL, a length
  // padded to eight, a NUL. Two events start the batch with "   2". Only those four and eight
  // characters are copied, so larger numbers would be cut.
  char header[32];
  std::snprintf(header, sizeof header, "%4zu", events.size());
  std::string bytes(header, 4);
  bytes += '\0';
  std::snprintf(header, sizeof header, "%8zu", records.size());
  bytes.append(header, 8);
  bytes += '\0';
  return bytes + records;
}

// The monitor's created_where answers by object id.
Transcript::CreatedWhere answers(std::map<std::string, Reply> replies) {
  // The map is captured by value because the returned function outlives the parameter. An id
  // without an entry gives nullopt, which the transcript words as "no reply to created_where"; an
  // "error" entry is a reply and has its text shown instead.
  return [replies](const std::string& id) -> std::optional<Reply> {
    auto at = replies.find(id);
    if (at == replies.end()) return std::nullopt;
    return at->second;
  };
}

// One table row: the label identifies the row when an expectation fails, and the line is the
// complete expected output, as each event must give exactly one line.
struct RecordCase {
  const char* label;
  Event event;
  std::string line;
};

// Covers one record at a time at depth 0. The creation type in the tail selects the word in
// parentheses: 1 is heap, 2 is stack, 4 is member, and a number outside the table, 77 here, is
// printed as it is. A name that is only class and instance, like "Node_2", is left out because
// "Node 2" already says it.
TEST(ReadableRecord, EachKindOnItsLine) {
  const RecordCase cases[] = {
      {"constructor on the heap, parent announced",
       {"create", call_fields(kGlobal + "Point;1;1;2;p;Point::Point;", "${int/x/7/}{int/y/8/}#")},
       "create Point 1 \"p\" (heap), parent [Global], at objects_main.cpp:45: Point::Point(int x = 7, int y = 8)"},
      {"copy constructor on the stack",
       {"copycreate", call_fields(kGlobal + "Point;3;1;4;innermost;Point::Point;",
                                  "${const Point &/other/0061FE10/}#", ";2a;1f;2;7b;0")},
       "copy Point 3 \"innermost\" (stack), parent [Global], at ? (Option not applicable to temporary "
       "objects): Point::Point(const Point & other = 0061FE10)"},
      {"creation whose source is not announced: the ancestor is the parent",
       {"create_ifs", call_fields("Owner;1;1;5;owner;[Global];0;0;Node;2;2;6;Node_2;Node::Node;", "$#",
                                  ";2a;1f;4;7b;0")},
       "create Node 2 (member), parent [Global], at ? (no reply to created_where): Node::Node()"},
      {"a creation type out of the table",
       {"copycreate_ifs", call_fields("A;1;1;5;a;B;2;1;C;3;2;9;c;C::C;", "$#", ";2a;1f;77;7b;0")},
       "copy C 3 \"c\" (creation type 77), parent B 2, at ? (no reply to created_where): C::C()"},
      {"a method call",
       {"mInfo", call_fields(kGlobal + "Point;1;1;2;p;Point::sum;", "$#")},
       "call [Global] -> Point 1 \"p\": Point::sum()"},
      {"a call from an unannounced source",
       {"mInfo_nfs", call_fields("Node;4;2;8;Node_4;Node;5;2;9;Node_5;Node::next;", "${int/hops/-3/}#")},
       "call Node 4 -> Node 5: Node::next(int hops = -3)"},
      {"a class value argument",
       {"mInfo_ifs", call_fields(kGlobal + "Segment;1;1;3;s;Segment::Segment;",
                                 "${Point/from/${    int/x/1/}{    int/y/2/}#/}{int/n/0/}#")},
       "call [Global] -> Segment 1 \"s\": Segment::Segment(Point from = {x = 1, y = 2}, int n = 0)"},
      {"a return with its value", {"mRet", "${int//15/}#;7b;0"}, "return int = 15"},
      {"a return without a value text", {"mRet", "${void///}#;7b;0"}, "return void"},
      {"a void function's return", {"mRet", "${void//0/}#;7b;0"}, "return void"},
      {"a pointer's return", {"mRet", "${<class Node>//00D45A68/}#;7b;0"}, "return <class Node> = 00D45A68"},
      {"a value holding ';' and '/'", {"mRet", "${char *//0040A000  \"a;b/c\"/}#;7b;0"},
       "return char * = 0040A000  \"a;b/c\""},
      {"a return of a deleted target", {"mRet_delete", "${void///}#;Child;1;2;7b;0"},
       "return void, Child 1 deleted"},
      {"a deletion", {"delete", "Point;1;1;0"}, "delete Point 1"},
      {"a reparent", {"reparent", "Child;1;2;[Global];0;0;0"}, "reparent Child 1 to [Global]"},
      {"a marked object", {"mark_object", "Point;2;"}, "mark Point 2"},
      {"a source line", {"sourceline", "3;C:\\src\\objects.cpp;12;Point;1;0"}, "line objects.cpp:12 of Point 1"},
      {"information over two lines", {"information", "first  \nsecond"}, "information: first, second"},
      {"output", {"dorvout", "a % stays"}, "output: a % stays"},
      {"an error", {"error", "Internal Error: Stack mismatch: run terminated"},
       "error: Internal Error: Stack mismatch: run terminated"},
      {"a break", {"break", ""}, "break"},
      {"a view", {"showview", "globals"}, "showview: globals"},
  };
  for (const RecordCase& c : cases) {
    // A fresh transcript per row keeps depth and remembered names from leaking into the next one,
    // which is why the deletion of Point 1 shows no "p". Only ids 2 and 4 have answers; the
    // creations with ids 6 and 9 exercise the missing reply. Of the path in the answer for id 2
    // only the file name reaches the line.
    Transcript t(answers({{"2", {"created_in", "5;C:\\work\\tests\\debuggees\\objects_main.cpp;45;0"}},
                          {"4", {"error", "Option not applicable to temporary objects"}}}));
    EXPECT_EQ(t.record(c.event), Lines{c.line}) << c.label;
  }
}

// The reason names the first part that failed, and the raw fields follow in quotes so that nothing
// is lost. The last two rows differ: their record layout is sound and only the value text is
// outside the grammar, so the line is still a call or a return, with the raw text in place of the
// values.
TEST(ReadableRecord, MalformedRecordsSayWhatWasNotReadable) {
  const RecordCase cases[] = {
      {"no fields", {"create", ""}, "(create record not readable: source object fields: \"\")"},
      {"instance not a number", {"mInfo", "A;x;0;1;a;"}, "(mInfo record not readable: source object fields: \"A;x;0;1;a;\")"},
      {"id not hexadecimal", {"mInfo", "A;1;0;zz;a;"}, "(mInfo record not readable: source object fields: \"A;1;0;zz;a;\")"},
      {"target cut short", {"mInfo", kGlobal + "Point;1"},
       "(mInfo record not readable: target object fields: \"" + kGlobal + "Point;1\")"},
      {"argument length not digits", {"mInfo", kGlobal + kGlobal + "f;00x004$##;;"},
       "(mInfo record not readable: argument length: \"" + kGlobal + kGlobal + "f;00x004$##;;\")"},
      {"arguments longer than the record", {"mInfo", kGlobal + kGlobal + "f;000099$#"},
       "(mInfo record not readable: arguments cut short: \"" + kGlobal + kGlobal + "f;000099$#\")"},
      {"tail missing", {"mInfo", kGlobal + kGlobal + "f;000002$#"},
       "(mInfo record not readable: no ';' after the arguments: \"" + kGlobal + kGlobal + "f;000002$#\")"},
      {"tail not ending in 0", {"mInfo", kGlobal + kGlobal + "f;000002$#;1;2;3;4;5"},
       "(mInfo record not readable: message, function, creation type and thread fields: \"" + kGlobal +
           kGlobal + "f;000002$#;1;2;3;4;5\")"},
      {"return without thread", {"mRet", "${int//1/}#"}, "(mRet record not readable: thread fields: \"${int//1/}#\")"},
      {"return value not a value text", {"mRet", "15;7b;0"}, "(mRet record not readable: value text: \"15;7b;0\")"},
      {"deleting return without its object", {"mRet_delete", "${void///}#;7b;0"},
       "(mRet_delete record not readable: thread fields: \"${void///}#;7b;0\")"},
      {"delete with a name", {"delete", "Point;1;1;p;0"},
       "(delete record not readable: class, instance and level: \"Point;1;1;p;0\")"},
      {"reparent cut short", {"reparent", "Child;1;2;0"},
       "(reparent record not readable: object and new parent: \"Child;1;2;0\")"},
      {"source line without its object", {"sourceline", "3;a.cpp;12;0"},
       "(sourceline record not readable: file, line and object: \"3;a.cpp;12;0\")"},
      {"break with fields", {"break", "x"}, "(break record not readable: fields after a break: \"x\")"},
      {"a record no one knows", {"bogus", "1;2"}, "(record \"bogus\" not known: \"1;2\")"},
      {"arguments outside the grammar", {"mInfo", call_fields(kGlobal + kGlobal + "f;", "$#junk")},
       "call [Global] -> [Global]: f(arguments not readable: $#junk)"},
      {"a return value outside the grammar", {"mRet", "${int//1/}{#/}#;7b;0"},
       "return (value not readable: ${int//1/}{#/}#)"},
  };
  for (const RecordCase& c : cases) {
    // No created_where function is needed, since the only creation in the table already fails at
    // its source object.
    Transcript t;
    EXPECT_EQ(t.record(c.event), Lines{c.line}) << c.label;
  }
}

// Follows one transcript through nested calls. A call is printed at the current depth and then
// raises it; a return lowers the depth first and is printed after that, so both stand in the same
// column. Shape::area is called at depth 2, raises it to 3, and its return brings it back to 2,
// four blanks in. Other records, like the information text, use the depth as it stands.
TEST(ReadableTranscript, CallsAreIndentedByDepthAndDeletionsKeepTheirNames) {
  std::vector<Event> events = {
      {"create", call_fields(kGlobal + "Point;1;1;2;p;Point::Point;", "$#")},
      {"mInfo", call_fields("Point;1;1;2;p;Shape;1;2;3;s;Shape::init;", "$#")},
      {"mInfo_nfs", call_fields("Shape;1;2;3;s;Shape;1;2;3;s;Shape::area;", "$#")},
      {"mRet", "${int//4/}#;7b;0"},
      {"information", "deep"},
      {"mRet", "${void///}#;7b;0"},
      {"mRet", "${void///}#;7b;0"},
      {"delete", "Point;1;1;0"},
      // One return too many: the depth stays at 0.
      {"mRet", "${void///}#;7b;0"},
      {"mInfo", call_fields(kGlobal + "Point;2;1;5;q;Point::sum;", "$#")},
  };
  const std::string bytes = batch_bytes(events);
  EventBatch batch;
  std::string error;
  // Decoding is asserted, not just expected, because the lines below mean nothing without a whole
  // batch.
  ASSERT_TRUE(decode_event_batch(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &batch,
                                 &error))
      << error;
  Transcript t;
  // The delete record carries no name; the "p" in its line comes from the earlier records that
  // announced Point 1. Without a created_where function the creation line has no "at" part at all,
  // unlike the "at ?" of a question that failed.
  EXPECT_EQ(t.batch(batch), (Lines{
                                "create Point 1 \"p\" (heap), parent [Global]: Point::Point()",
                                "  call Point 1 \"p\" -> Shape 1 \"s\": Shape::init()",
                                "    call Shape 1 \"s\" -> Shape 1 \"s\": Shape::area()",
                                "    return int = 4",
                                "    information: deep",
                                "  return void",
                                "return void",
                                "delete Point 1 \"p\"",
                                "return void",
                                "call [Global] -> Point 2 \"q\": Point::sum()",
                            }));
  // The final call to Point::sum has no return in the batch, so its level stays open across the
  // end of the batch.
  EXPECT_EQ(t.depth(), 1);
  // The next run starts at depth 0, knowing no names.
  EXPECT_EQ(t.run_start("0;0;0;0;0;[Global];0;0;1;[Global];0;0;0;0;0;0;0"), "run starts: [Global]");
  // The open level from the last batch must not indent the new run.
  EXPECT_EQ(t.depth(), 0);
  EXPECT_EQ(t.record({"delete", "Point;1;1;0"}), Lines{"delete Point 1"});
  // A create reply that is too short gives a line with its raw text, as a malformed record does.
  EXPECT_EQ(t.run_start("0;0;0"), "(create reply not readable: \"0;0;0\")");
}

// Checks the three outcomes of asking for a creation point, and that the question is put once for
// each creation with the id of the created object, not of its source.
TEST(ReadableTranscript, CreationPointsComeFromTheMonitorAsked) {
  std::vector<std::string> asked;
  // The lambda writes to the vector by reference, so the vector is declared first and outlives the
  // transcript that holds the lambda. Id "a" gets a good answer, "b" one whose line is not a
  // number, and other ids an error reply.
  Transcript t([&](const std::string& id) -> std::optional<Reply> {
    asked.push_back(id);
    if (id == "a") return Reply{"created_in", "1f;src\\objects.cpp;7;0"};
    if (id == "b") return Reply{"created_in", "1f;objects.cpp;seven;0"};
    return Reply{"error", "creation point not found"};
  });
  EXPECT_EQ(t.record({"create", call_fields(kGlobal + "P;1;1;a;p;P::P;", "$#")}),
            Lines{"create P 1 \"p\" (heap), parent [Global], at objects.cpp:7: P::P()"});
  // A creation counts as a call and none of these gets a return, so each line starts two blanks
  // further in than the one before.
  EXPECT_EQ(t.record({"create", call_fields(kGlobal + "P;2;1;b;P_2;P::P;", "$#")}),
            Lines{"  create P 2 (heap), parent [Global], at ? (created_in not readable: "
                  "\"1f;objects.cpp;seven;0\"): P::P()"});
  EXPECT_EQ(t.record({"create", call_fields(kGlobal + "P;3;1;c;P_3;P::P;", "$#")}),
            Lines{"    create P 3 (heap), parent [Global], at ? (creation point not found): P::P()"});
  // Calls are not creations: nothing is asked for them.
  t.record({"mInfo", call_fields(kGlobal + "P;1;1;a;p;P::f;", "$#")});
  // Comparing the whole list proves both the order of the questions and that none was repeated or
  // added.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
}

// The text follows two comma-separated fields that are not shown. Line breaks become ", ", blanks
// before them are dropped, runs of blanks shrink to one, and a comma already at the end of a line
// is not doubled. Text without those two commas is shown raw after "(not readable)".
TEST(ReadableTranscript, ExceptionsNameTheirPlace) {
  Transcript t;
  EXPECT_EQ(t.exception("3c,divide,Program exception \nin function: divide\nmodule: divzero.obj line: 9"),
            "exception: Program exception, in function: divide, module: divzero.obj line: 9");
  EXPECT_EQ(t.exception("0,0,Exception  in Unknown function,\naddress 7BC4A1B2"),
            "exception: Exception in Unknown function, address 7BC4A1B2");
  EXPECT_EQ(t.exception("no commas here"), "exception (not readable): no commas here");
}

TEST(ReadableValues, TheFormatterGrammar) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"$#", ""},
      {"${int/x/7/}#", "int x = 7"},
      {"${int///}#", "int"},
      {"${char/c/47 '/'/}#", "char c = 47 '/'"},
      {"${Point/p/${    int/x/1/}{    Base/Base/${  int/b/2/}#/}#/}#", "Point p = {x = 1, Base = {b = 2}}"},
      {"${Node/n/* data recursion */}#", "Node n = * data recursion *"},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"${int/x/7/}", std::nullopt},
      {"${int/x/7/}#more", std::nullopt},
      {"${int/x/7#", std::nullopt},
      {"${int#", std::nullopt},
      {"${P/p/${int/x/1/}/}#", std::nullopt},
  };
  // The comparison is between optionals, so "$#", a valid empty list giving "", is kept apart from
  // nullopt, which marks text outside the grammar.
  for (const auto& [text, readable] : cases) EXPECT_EQ(readable_values(text), readable) << text;
}

// The reader limits how deep it follows nested values: 60 levels must still be read, while a text
// of thousands of levels must be refused with nullopt instead of exhausting the stack.
TEST(ReadableValues, NestingIsBoundedNotFollowedToTheEndOfTheStack) {
  // Each level adds nine characters, six in front and three behind, so nested(1) is "${C/m/1/}#"
  // and 100000 / 9 gives 11111 levels.
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "${C/m/";
    text += "1";
    for (int i = 0; i < levels; ++i) text += "/}#";
    return text;
  };
  EXPECT_EQ(readable_values(nested(3)), "C m = {m = {m = 1}}");
  EXPECT_TRUE(readable_values(nested(60)).has_value());
  // As deep as a whole reply text can hold.
  EXPECT_EQ(readable_values(nested(100000 / 9)), std::nullopt);
  // A failed nested value does not count against the values after it.
  std::string after_failures;
  // The value "$" looks like the start of a nested value but is not one. If each such failure left
  // the nesting count raised by one, the sixty levels that follow would start from 100.
  for (int i = 0; i < 100; ++i) after_failures += "{int/v/$/}";
  EXPECT_TRUE(readable_values("$" + after_failures + "{C/c/" + nested(60) + "/}#").has_value());
}

TEST(ReadableBatch, ACutBatchShowsWhatCameBeforeTheCut) {
  // Two records, so that one lies wholly before the cut and its line can be told from the fault.
  const std::string whole = batch_bytes({{"information", "one"}, {"delete", "Point;1;1;0"}});
  // The header promises both records; the view ends inside the second.
  const std::string bytes = whole.substr(0, whole.size() - 4);
  EventBatch batch;
  std::string error;
  // Decoding fails, yet the batch keeps the records read before the fault; the transcript depends
  // on both the partial batch and the error text.
  EXPECT_FALSE(decode_event_batch(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &batch,
                                  &error));
  Transcript t;
  // The fault comes last, after the lines of the records that were read, and no line is made from
  // the half-read deletion.
  EXPECT_EQ(t.batch(batch, error), (Lines{"information: one", "(batch not readable: byte length beyond the view)"}));
}

// Whatever arrives, the transcript says something and does not fall over:
// every cut and every changed byte of a batch that holds each record kind.
TEST(ReadableBatch, NoCutOrChangedByteBreaksTheReader) {
  const std::string bytes = batch_bytes({
      {"create_ifs", call_fields("Owner;1;1;5;owner;[Global];0;0;Node;2;2;6;n;Node::Node;", "${int/v/1/}#")},
      {"mInfo", call_fields(kGlobal + "Point;1;1;2;p;Point::sum;", "${Point/p/${int/x/1/}#/}#")},
      {"mRet_delete", "${void///}#;Child;1;2;7b;0"},
      {"mRet", "${int//4/}#;7b;0"},
      {"reparent", "Child;1;2;[Global];0;0;0"},
      {"sourceline", "3;a.cpp;12;Point;1;0"},
      {"mark_object", "Point;2;"},
      {"break", ""},
  });
  // It answers for any id, so creations that survive a changed byte also go through the reading of
  // a "created_in" text.
  Transcript::CreatedWhere where = [](const std::string&) -> std::optional<Reply> {
    return Reply{"created_in", "1;a.cpp;3;0"};
  };
  // The lambda returns nothing because a failed ASSERT leaves by a plain return. That ends only
  // this reading, and the loops below go on with the next one.
  auto read = [&](const std::string& b) {
    EventBatch batch;
    std::string error;
    const bool whole = decode_event_batch(reinterpret_cast<const unsigned char*>(b.data()), b.size(), &batch,
                                          &error);
    Transcript t(where);
    Lines lines = t.batch(batch, error);
    // A batch that did not decode says so.
    if (!whole) {
      // Guards the call of back() below, which is undefined on an empty vector.
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("(batch not readable: "), std::string::npos);
    }
    // Cut or changed batches can hold returns whose calls were lost, and these must not take the
    // depth below zero.
    EXPECT_GE(t.depth(), 0);
  };
  // Runs from the empty view up to and including the whole batch, so the uncut bytes are read as
  // well.
  for (size_t n = 0; n <= bytes.size(); ++n) read(bytes.substr(0, n));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // NUL moves the record boundaries, the punctuation disturbs fields and value texts, '9' alters
    // counts and lengths while leaving them numeric, and 'x' makes them non-numeric.
    for (unsigned char c : {'\0', ';', '$', '#', '/', '}', '9', 'x'}) {
      std::string changed = bytes;
      changed[i] = static_cast<char>(c);
      read(changed);
    }
  }
}

// The records as the monitor's own event manager writes them read back as
// the transcript says.
TEST(ReadableFromTheMonitor, TheEventManagersRecordsReadBack) {
  FakeLink link;
  Xdata xdata(link);
  link.attach(&xdata);
  Control control(0, xdata);
  xdata.connect("topic");
  std::uint32_t options = kOptBreakOnInvalid;
  EventManager events(xdata, &options, nullptr);
  ClassDescriptor global_class{"[Global]", 0, 0};
  ClassDescriptor shape{"Shape", 16, 0x1000};
  RunObjects run(&global_class, true, nullptr);
  auto* p = new Observer(run, nullptr, &shape, 0x1000, nullptr);
  p->name_after_class();
  // None of the records below carries this name and no call record announces the object, so the
  // expected lines say "Shape 1" without "p".
  p->naming().name = "p";

  // The run's create reply and one batch, each left by a go command.
  Transcript t;
  link.command("run");
  events.create_reply(run.global());
  // Asserted before sent[0] is used, since indexing an empty vector is undefined.
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(t.run_start(link.sent[0].text), "run starts: [Global]");
  link.command("run");
  events.start_run();
  // The records written from here to end_batch are gathered into a single reply, which is why the
  // count of sent replies rises only from one to two.
  events.begin_batch(nullptr);
  events.mark_object(*p);
  events.sourceline(3, "C:\\src\\objects.cpp", 12, *p);
  events.reparent(*p, run.global());
  events.warning(7, "pointer %s", "0x10");
  events.error("%s", "Internal Error");
  events.delete_record(*p);
  events.end_batch();
  ASSERT_EQ(link.sent.size(), 2u);
  const std::vector<unsigned char>& view = link.view();
  EventBatch batch;
  std::string error;
  // The batch starts 32 bytes into the view, so the pointer and the size are both moved by that
  // amount.
  ASSERT_TRUE(decode_event_batch(view.data() + 32, view.size() - 32, &batch, &error)) << error;
  // Six calls give ten lines: the warning accounts for four (information, output, the stopping
  // text and the break) and the error for two. There is no call record among them, so nothing is
  // indented.
  EXPECT_EQ(t.batch(batch), (Lines{
                                "mark Shape 1",
                                "line objects.cpp:12 of Shape 1",
                                "reparent Shape 1 to [Global]",
                                "information: pointer 0x10",
                                "output: pointer 0x10",
                                "information: stopping : pointer warning",
                                "break",
                                "error: Internal Error",
                                "output: Internal Error",
                                "delete Shape 1",
                            }));
}

}  // namespace
