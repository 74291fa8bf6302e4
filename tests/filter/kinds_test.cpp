// The message-kind filter over every kind of function and creation type,
// and the self-test queue's expansion of test texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "monitor/core/filter/kinds.h"
#include "monitor/core/filter/selftest.h"
#include "tests/filter/calls_fixture.h"
#include "tests/filter/parse_support.h"
#include "tests/util/temp_file.h"
#include "util/format.h"

namespace filter_test {
namespace {

using Kinds = FilterCalls;

// Tries each of the ten bits alone against four functions, seven creation types and both stop
// values. A bit that drops too much fails just as one that drops too little.
TEST_F(Kinds, EachBitDropsItsKindOfCallAndNoOther) {
  // The values index the functions array below, so the two must keep the same order.
  enum Fn { kCtor, kDtor, kMember, kGlobal };
  // The first creation type, kCreationUnknown, has no bit in the table, so calls on such an object
  // can be dropped only for their function.
  Function* functions[] = {ctor, dtor, push, main_function};
  const std::int32_t creations[] = {kCreationUnknown,   kCreationHeap,      kCreationAutomatic, kCreationStatic,
                                    kCreationMember,    kCreationTemporary, kCreationBasePart};
  struct Bit {
    std::uint32_t bit;
    int function;        // the kind of function it drops, or -1
    std::int32_t creation;  // the creation type it drops, or -1
  };
  const Bit bits[] = {
      {kExConstructors, kCtor, -1},      {kExDestructors, kDtor, -1},         {kExMembers, kMember, -1},
      {kExGlobals, kGlobal, -1},         {kExHeap, -1, kCreationHeap},        {kExAutomatic, -1, kCreationAutomatic},
      {kExStatic, -1, kCreationStatic},  {kExTemporary, -1, kCreationTemporary},
      {kExBaseParts, -1, kCreationBasePart}, {kExAggregates, -1, kCreationMember},
  };
  MessageKindFilter kinds;
  // The word is assigned, not or-ed, so bits from earlier passes don't add up.
  for (const Bit& b : bits) {
    *kinds.word() = b.bit;
    for (int f = 0; f < 4; ++f) {
      for (std::int32_t creation : creations) {
        // The same object stands in for each creation type in turn; the type is set before the
        // call is made and the filter applied.
        unknown->naming().creation_type = creation;
        mdesc& m = call(functions[f], &global(), unknown);
        for (bool stop : {false, true}) {
          CallDecision d;
          d.stop = stop;
          kinds.apply(m, d);
          // Either column is enough. With kExHeap a constructor on a heap object is dropped, and
          // so is an ordinary member; with kExConstructors the constructor is dropped whatever the
          // creation type.
          const bool dropped = b.function == f || b.creation == creation;
          EXPECT_EQ(d.keep, !dropped) << std::hex << b.bit << " function " << f << " creation " << creation;
          EXPECT_EQ(d.stop, stop);
        }
        pop();
      }
    }
  }
}

// A call that matches no bit passes with keep still set, and one already dropped stays dropped. A
// decision can therefore go through this filter after another without being revived.
TEST_F(Kinds, TheFilterOnlyEverClearsKeep) {
  MessageKindFilter kinds;
  *kinds.word() = kExConstructors | kExDestructors;
  mdesc& m = call(push, &global(), heap);
  CallDecision kept;
  kinds.apply(m, kept);
  EXPECT_TRUE(kept.keep);
  CallDecision dropped_before;
  dropped_before.keep = false;
  kinds.apply(m, dropped_before);
  EXPECT_FALSE(dropped_before.keep);
  pop();
  // With both constructors and destructors off, only ordinary members and
  // non-members are reported.
  for (Function* f : {ctor, dtor}) {
    mdesc& c = call(f, &global(), heap);
    CallDecision d;
    kinds.apply(c, d);
    EXPECT_FALSE(d.keep) << f->name;
    pop();
  }
}

// --- the self-test queue ---------------------------------------------------------------------

using SelfTests = FilterCalls;

// Each code stands for an id printed by format_hex32: %S for the source, %T for the target, %F for
// the function and %M for the message.
TEST_F(SelfTests, TestTextsAreExpandedWithTheCallsIds) {
  mdesc& m = call(push, heap, child);
  const std::string s = format_hex32(heap->id());
  const std::string t = format_hex32(child->id());
  const std::string f = format_hex32(push->id());
  const std::string id = format_hex32(m.id());
  struct Case {
    std::string text;
    bool has_message;
    bool ok;
    std::string command;
  };
  // Blanks, tabs and newlines are removed, not squeezed, so " run \t now\n" gives "runnow".
  const Case cases[] = {
      {"run", true, true, "run"},
      {" run \t now\n", true, true, "runnow"},
      {"a%S", true, true, "a" + s},
      {"a%T;b%F;c%M", true, true, "a" + t + ";b" + f + ";c" + id},
      // A "%" first, or last, is a character like any other.
      {"%T", true, true, "%T"},
      {"abc%", true, true, "abc%"},
      {"abc%", false, true, "abc%"},
      // An unknown code gives the previous substitution again ("" before
      // any).
      {"a%Qb", true, true, "ab"},
      {"a%Tb%Qc", true, true, "a" + t + "b" + t + "c"},
      // Codes need a call.
      {"a%T", false, false, ""},
      {"plain", false, true, "plain"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(SelfTest::expand(c.text, c.has_message ? &m : nullptr, out), c.ok) << c.text;
    // After a refusal the content of out is left unchecked; callers should go by the result.
    if (c.ok) {
      EXPECT_EQ(out, c.command) << c.text;
    }
  }
}

// The code is the last thing in the text, so the command must end right after the id.
TEST_F(SelfTests, ACallOnTheGlobalObjectEndsInItsId) {
  mdesc& m = call(main_function, &global(), &global());
  std::string out;
  ASSERT_TRUE(SelfTest::expand("x%T", &m, out));
  EXPECT_EQ(out, "x" + format_hex32(global().id()));
}

// An overlong text is cut and logged, yet expand still succeeds: 300 characters give 199, while
// exactly 199 go through whole.
TEST_F(SelfTests, TextsStopAt199Characters) {
  // Emptied first so that the search below can find only a message logged by this test.
  clear_fault_log();
  std::string out;
  ASSERT_TRUE(SelfTest::expand(std::string(300, 'x'), nullptr, out));
  EXPECT_EQ(out, std::string(199, 'x'));
  EXPECT_NE(fault_log().find("max test string length exceeded (200)"), std::string::npos);
  ASSERT_TRUE(SelfTest::expand(std::string(199, 'y'), nullptr, out));
  EXPECT_EQ(out.size(), 199u);
}

// The constructor empties the log file; add_test then announces each text on the output stream,
// whether or not its expansion succeeds.
TEST_F(SelfTests, TheQueueTellsItsSetUpAndEmptiesTheLog) {
  const std::string log = (folder / "monitor.st").string();
  // Gives the constructor something to empty.
  write_text_file(log, "old contents");
  std::FILE* out = testutil::temp_file();
  ASSERT_NE(out, nullptr);
  {
    SelfTest queue(log, out);
    EXPECT_EQ(read_text_file(log), "");
    EXPECT_EQ(queue.accepted_failures(),
              (std::vector<std::string>{"Option not applicable", "Option not available", "check source path"}));
    mdesc& m = call(push, heap, child);
    EXPECT_TRUE(queue.add_test("go%M", &m));
    // %M can't be expanded without a call, so the text is refused and the queue size below stays
    // at 1.
    EXPECT_FALSE(queue.add_test("go%M", nullptr));
    EXPECT_TRUE(queue.running());
    ASSERT_EQ(queue.queued().size(), 1u);
    queue.clear();
    EXPECT_TRUE(queue.queued().empty());
    const std::string told = read_all(out);
    EXPECT_EQ(told, "\n\nSETUP TEST: go%M, mdesc = " + format_hex32(m.id()) + ", func Stack::push\n\n" +
                        "\n\nSETUP TEST: go%M, mdesc = 0, func (null)\n\n");
  }
  // The inner scope has already ended the queue, which was given this stream.
  std::fclose(out);
  clear_fault_log();
  // The folder "missing" doesn't exist, so opening the log fails. The constructor logs a fault and
  // still completes.
  SelfTest nowhere((folder / "missing" / "monitor.st").string(), stdout);
  EXPECT_NE(fault_log().find("Failed to open test log file"), std::string::npos);
}

}  // namespace
}  // namespace filter_test
