// Call tracking over a fake target stack: entries pushed and matched at
// their returns, unwinding and stale messages, the real frame walk, stack
// texts and the call records' kinds.
#include "monitor/core/mdesc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/core/calltexts.h"
#include "monitor/core/control.h"
#include "monitor/core/events.h"
#include "monitor/core/xdata.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/reply.h"
#include "monitor/reader/reader.h"
#include "tests/core/calls_fixture.h"
#include "tests/core/fake_link.h"
#include "tests/model/support.h"
#include "util/format.h"

// Both builds' chain ends are walked, through the fake reader's build.
static ReaderBuild& test_build = FakeReader::build();

namespace {

// The stack already holds the pseudo message before the first call, so with k inner calls the
// count is k + 2. For k = 3 the unwinding drops three messages and leaves outer on top, and
// outer's own exit then brings the count back to 1.
TEST_F(Calls, UnwindingOverKMessagesGivesKReturns) {
  for (int k : {0, 1, 3, 7}) {
    // Starts a fresh set of records, so that names() below covers this round's entries and returns
    // and nothing from the round before.
    new_batch();
    mdesc* outer = call(0, 0x1F000, 0x1FF00);
    std::uint32_t fp = 0x1F000;
    for (int i = 0; i < k; ++i) {
      // The index 1 + i % 3 stays within 1 to 3, so no inner call is of fns[0] and outer is the
      // one message that the unwinding can match.
      call(1 + i % 3, fp - 0x100, fp);
      fp -= 0x100;
    }
    ASSERT_EQ(stack().count(), static_cast<std::size_t>(k) + 2) << k;
    EXPECT_EQ(stack().unwind_to(fns[0], 0x1FF00), outer) << k;
    EXPECT_EQ(stack().top(), outer) << k;
    // Entries come first, k + 1 of them, then the k returns of the inner calls. Outer has no mRet
    // yet, because unwind_to hands back the matching message without exiting it; the caller has to
    // do that.
    std::vector<std::string> expected(static_cast<std::size_t>(k) + 1, "mInfo");
    expected.insert(expected.end(), static_cast<std::size_t>(k), "mRet");
    EXPECT_EQ(names(), expected) << k;
    outer->process_exit(nullptr, fns[0], false);
    EXPECT_EQ(stack().count(), 1u) << k;
  }
  EXPECT_TRUE(host.mismatches.empty());
}

// A match needs both the function and the caller's frame pointer. The first try has the right EBP
// but the wrong function, the second the right function but the frame's own pointer, 0x1F000, in
// place of the caller's, 0x1FF00. Both are reported as mismatches and pop nothing, so the message
// and the pseudo message stay.
TEST_F(Calls, AReturnThatMatchesNoMessageEndsTheRun) {
  call(0, 0x1F000, 0x1FF00);
  EXPECT_EQ(stack().unwind_to(fns[1], 0x1FF00), nullptr);
  EXPECT_EQ(stack().unwind_to(fns[0], 0x1F000), nullptr);
  EXPECT_EQ(host.mismatches.size(), 2u);
  EXPECT_EQ(stack().count(), 2u);
  EXPECT_NE(fault_log().find(std::string("Error exiting ") + fns[1]->um_name()), std::string::npos);
}

TEST_F(Calls, ARecursiveReturnIsMatchedByItsCallersFrame) {
  // f0 calls itself: the inner return (EBP back at the outer frame) is the
  // inner call's, even once the inner frame's saved word is overwritten.
  mdesc* outer = call(0, 0x1F000, 0x1FF00);
  mdesc* inner = call(0, 0x1EF00, 0x1F000);
  // Overwrites the inner frame's saved EBP in target memory. The matches below still succeed, so
  // matching has to rest on the caller's frame noted at entry and not on a fresh read of this
  // word.
  memory.put_word(0x1EF00, 0xDEAD);
  const struct {
    std::uint32_t ebp;
    // The message expected to match, or null where neither may. EBP 0x1EF00 is the inner frame
    // itself and no caller's frame, so it belongs to neither call.
    const mdesc* matched;
  } cases[] = {{0x1F000, inner}, {0x1FF00, outer}, {0x1EF00, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(inner->matches(fns[0], c.ebp), c.matched == inner) << std::hex << c.ebp;
    EXPECT_EQ(outer->matches(fns[0], c.ebp), c.matched == outer) << std::hex << c.ebp;
  }
  EXPECT_FALSE(inner->matches(fns[1], 0x1F000));
  EXPECT_EQ(stack().unwind_to(fns[0], 0x1F000), inner);
  EXPECT_EQ(stack().count(), 3u);
}

TEST_F(Calls, AnEntryAfterALongJumpExitsTheMessagesLeftBehind) {
  // f0 > f1 > f2 are followed; the program jumps back into the frame of the
  // call at level `back` and calls f3 from there.
  const std::uint32_t fps[] = {0x1F000, 0x1EF00, 0x1EE00};
  // Level 2 is the case in which nothing is stale: f3 is called from f2, the innermost followed
  // call. Levels 1 and 0 leave one and two messages behind.
  for (int back : {0, 1, 2}) {
    host.freed.clear();
    while (stack().count() > 1) stack().top()->process_exit(nullptr, stack().top()->function, false);
    call(0, fps[0], 0);
    call(1, fps[1], fps[0]);
    call(2, fps[2], fps[1]);
    new_batch();
    // The real chain: f3's frame under the frame of level back, then the
    // frames above it.
    const std::uint32_t f3_fp = fps[back] - 0x80;
    // f3's frame lies 0x80 below that of the call it was made from; for back = 1 that is 0x1EE80,
    // with 0x1EF00 as its saved frame pointer and a return address inside f1.
    frame(f3_fp, fps[back], fns[back]->offset + 0x20);
    for (int level = back; level > 0; --level) frame(fps[level], fps[level - 1], fns[level - 1]->offset + 0x20);
    // A saved frame pointer of 0 ends the chain at f0, so that the walk does not run on into words
    // left by an earlier round.
    frame(fps[0], 0, 0);
    target.frame().context().registers().eip = fns[3]->offset + 3;
    target.frame().context().registers().ebp = f3_fp;
    target.frame().context().registers().esp = f3_fp - 0x10;
    stack().drop_stale(*calls);
    // What stays is the pseudo message and the calls at levels 0 to back, hence back + 2. The 2 -
    // back messages dropped are each told as an ordinary mRet, so whoever reads the records sees
    // entries and returns balance.
    EXPECT_EQ(stack().count(), static_cast<std::size_t>(back) + 2) << back;
    EXPECT_EQ(stack().top()->function, fns[back]) << back;
    EXPECT_EQ(names(), std::vector<std::string>(static_cast<std::size_t>(2 - back), "mRet")) << back;
  }
}

TEST_F(Calls, TheFrameWalkStopsAtTheEndOfTheChainAndAtABrokenOne) {
  const struct {
    const char* what;
    // In a cycle, at a frame that points to itself and at one that falls, the saved pointer is not
    // above the current one, and the walk stops there. An unreadable frame is still counted, since
    // its pointer and the return address into f0 were found in the frame below; it is reading the
    // frame itself that fails.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // (fp, saved fp); returns into f0
    std::uint32_t ebp;
    std::size_t walked;
  } cases[] = {
      {"chain end", {{0x1F000, 0x1F100}, {0x1F100, 0x1F200}}, 0x1F000, 3},
      {"frame pointer 0", {{0x1F000, 0x1F100}, {0x1F100, 0}}, 0x1F000, 2},
      {"cycle", {{0x1F000, 0x1F100}, {0x1F100, 0x1F000}}, 0x1F000, 2},
      {"points at itself", {{0x1F000, 0x1F000}}, 0x1F000, 1},
      {"falls", {{0x1F000, 0x1E000}}, 0x1F000, 1},
      {"unreadable", {{0x1F000, 0x90000000}}, 0x1F000, 2},
      {"no frame", {}, 0, 0},
  };
  // Runs the whole table once for each of the two return addresses that can mark the end of a
  // chain, with the build's frame_walk_end set to match.
  for (std::uint32_t end : {0xFFFFFFFBu, 0xFFFFFFFFu})
  for (const auto& c : cases) {
    test_build.frame_walk_end = end;
    for (const auto& [fp, saved] : c.frames) frame(fp, saved, fns[0]->offset + 0x10);
    // The third frame is counted, and its return address equals the end mark, so the walk stops
    // although the saved pointer 0x1F300 would be a valid step upwards.
    if (std::string(c.what) == "chain end") frame(0x1F200, 0x1F300, test_build.frame_walk_end);
    target.frame().context().registers().eip = fns[1]->offset + 3;
    target.frame().context().registers().ebp = c.ebp;
    FrameStack walked;
    walked.walk(*calls, *calls->threads().current(), false);
    EXPECT_EQ(walked.count(), c.walked) << c.what << " " << std::hex << end;
    if (c.walked > 0) {
      // The outermost frame on top, the thread's own frame at the bottom.
      EXPECT_EQ(walked.get(walked.count() - 1)->function, fns[1]) << c.what;
      EXPECT_EQ(walked.get(walked.count() - 1)->frame_pointer, c.ebp) << c.what;
      EXPECT_TRUE(walked.top()->frame_walk) << c.what;
    }
    // Clears this row's frames, as the rows share the addresses 0x1F000 and 0x1F100 and a leftover
    // link could lengthen the next walk.
    for (const auto& [fp, saved] : c.frames) frame(fp, 0, 0);
  }
  // test_build refers to a build shared with the other tests, so the value changed in the loop is
  // put back.
  test_build.frame_walk_end = 0xFFFFFFFBu;
  EXPECT_NE(fault_log().find("ip = "), std::string::npos);
}

// The chain is sound, each frame 16 bytes above the one before, and ten frames longer than the
// bound. Nothing but kMaxFrames can therefore end the walk at that count.
TEST_F(Calls, ALongChainIsWalkedUpToTheBound) {
  std::uint32_t fp = kStackLow + 0x10;
  target.frame().context().registers().eip = fns[1]->offset + 3;
  target.frame().context().registers().ebp = fp;
  for (int i = 0; i < TargetAccess::kMaxFrames + 10; ++i, fp += 16) frame(fp, fp + 16, fns[0]->offset + 0x10);
  FrameStack walked;
  walked.walk(*calls, *calls->threads().current(), true);
  EXPECT_EQ(walked.count(), static_cast<std::size_t>(TargetAccess::kMaxFrames));
}

TEST_F(Calls, ThreeHundredNestedCallsAreFollowedAndUnwound) {
  constexpr int kCalls = 300;
  std::uint32_t fp = 0x2F000;
  std::vector<mdesc*> messages;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < kCalls; ++i) {
    // Frames are 0x40 apart and each call's saved pointer is the frame of the call before it. The
    // functions repeat every four calls, so a function alone does not tell a message apart; the
    // frame does.
    messages.push_back(call(i % 4, fp - 0x40, fp));
    ids.push_back(messages.back()->id());
    fp -= 0x40;
  }
  ASSERT_EQ(stack().count(), static_cast<std::size_t>(kCalls) + 1);
  for (int i = 0; i < kCalls; ++i) {
    // Index 0 is the top of the stack, so the last call has index 0, the first has 299 and the
    // pseudo message lies at 300.
    EXPECT_EQ(stack().index_of(messages[i]), kCalls - 1 - i);
    EXPECT_EQ(stack().find_by_return_address(messages[i]->return_address), messages[i]);
    EXPECT_EQ(calls->threads().find_message(messages[i]->return_address), messages[i]);
    EXPECT_EQ(calls->message_of(format_hex32(ids[i]).c_str()), messages[i]);
  }
  // The search from the bottom gives the oldest call of fns[2], which is messages[2], though many
  // later calls are of the same function.
  EXPECT_EQ(stack().find_from_bottom_by_function(fns[2]), messages[2]);
  // messages[5] is a call of fns[1], since 5 % 4 is 1. The same frame with fns[2] finds nothing,
  // which shows that both parts of the key count.
  EXPECT_EQ(stack().find_by_name_and_frame(fns[1], messages[5]->frame_pointer), messages[5]);
  EXPECT_EQ(stack().find_by_name_and_frame(fns[2], messages[5]->frame_pointer), nullptr);
  // The search starts at the given index and goes towards the bottom. From 300 the pseudo message
  // is all that is left, and its target is the global object.
  EXPECT_EQ(stack().find_entry(kCalls, &run_objects->global()), stack().get(kCalls));
  EXPECT_EQ(stack().unwind_to(fns[0], 0x2F000), messages[0]);
  messages[0]->process_exit(nullptr, fns[0], false);
  EXPECT_EQ(stack().count(), 1u);
  // One mInfo and one mRet for each of the 300 calls; the pseudo message adds none.
  EXPECT_EQ(records().size(), 2u * kCalls);
  // Lets go of the exited messages, which the host holds until now. The ids are looked up after
  // this, not before.
  host.freed.clear();
  // A message's id names nothing once it is gone.
  for (std::uint32_t id : ids) EXPECT_EQ(calls->message_of(format_hex32(id).c_str()), nullptr);
  // Text that is not a hexadecimal number has to give null and not be read as some id.
  EXPECT_EQ(calls->message_of("zz"), nullptr);
}

TEST_F(Calls, TheStackTextKeepsWholeRecords) {
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  std::uint32_t fp = 0x1F000;
  for (int i = 0; i < 5; ++i, fp -= 0x100) call(i % 3, fp - 0x100, fp, s);
  ReplyBuffer full;
  stack().write_text(20, full.writer());
  const std::string text = full.str();
  ASSERT_FALSE(text.empty());
  // The pseudo message at the bottom has no source: four calls from the
  // object to itself, one from the global object.
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 5u);
  // The length of the first record, newline included. The sums below multiply it, which holds
  // because the first four records differ in nothing but the function name and those names are
  // equally long.
  const std::size_t one = text.find('\n') + 1;
  EXPECT_EQ(text.substr(0, one), std::string("{Shape_1;Shape_1->;Shape_1;Shape_1;") + fns[1]->um_name() + ";($#)}\n");
  EXPECT_EQ(text.substr(4 * one), std::string("{[Global]_1;[Global]->;Shape_1;Shape_1;") + fns[0]->um_name() +
                                      ";($#)}\n");
  // The rooms lie around the record borders: one - 1 holds no record, one and one + 5 hold one,
  // and 3 * one + 1 holds three. A record that does not fit is left out whole.
  for (std::size_t room : {one - 1, one, one + 5, 3 * one + 1}) {
    ReplyBuffer small(room + 1, room);
    stack().write_text(20, small.writer());
    const std::string cut = small.str();
    EXPECT_EQ(cut.size() % one, 0u) << room;
    EXPECT_EQ(cut, text.substr(0, (room / one) * one)) << room;
  }
  // Here the count given to write_text is the limit and not the room, so the text ends after the
  // two innermost records.
  ReplyBuffer two;
  stack().write_text(2, two.writer());
  EXPECT_EQ(std::string(two.str()), text.substr(0, 2 * one));
}

TEST_F(Calls, TheCallKindDecidesTheRecordAndItsFields) {
  ClassDescriptor shape{"Shape", 16, 0x1000};
  const struct {
    bool constructor;
    bool target_announced;
    bool source_announced;
    bool copy;
    int kind;
    const char* record;
    int groups;  // object naming groups in the fields
  } rows[] = {
      {true, true, true, false, 0, "mInfo", 2},      {true, false, true, false, 4, "create", 2},
      {true, false, true, true, 6, "copycreate", 2}, {true, false, false, false, 5, "create_ifs", 3},
      {true, false, false, true, 7, "copycreate_ifs", 3},
      {false, true, true, false, 0, "mInfo", 2},     {false, true, false, false, 1, "mInfo_ifs", 2},
      {false, false, true, false, 2, "mInfo_ofs", 2}, {false, false, false, false, 3, "mInfo_nfs", 2},
  };
  Auto* other = variable("other", 0, 8);
  for (const auto& r : rows) {
    const CallKind kind = call_kind(r.constructor, r.target_announced, r.source_announced, r.copy);
    EXPECT_EQ(kind.kind, r.kind) << r.record;
    EXPECT_STREQ(kind.record, r.record);

    Observer* from = object(shape, 0x6000);
    from->announced = r.source_announced;
    Observer* to = object(shape, 0x7000, from);
    to->announced = r.target_announced;
    to->naming().creation_type = kCreationHeap;
    Function* f = fns[1];
    f->flags = (f->flags & ~kFnConstructor) | (r.constructor ? std::uint32_t{kFnConstructor} : 0u);
    // A holder set on the function is what makes its call count as a copy, so this stands for the
    // row's copy column.
    f->object_holder = r.copy ? other : nullptr;
    // from's member function calls f on to.
    mdesc* caller = call(0, 0x1F000, 0x1FF00, from);
    new_batch();
    mdesc* m = call(1, 0x1EF00, 0x1F000, to);
    Records got = records();
    ASSERT_EQ(got.size(), 1u) << r.record;
    EXPECT_EQ(got[0].first, r.record);
    const std::string& fields = got[0].second;
    std::string expected = string_printf("Shape;%d;%d;%s;%s;", from->naming().instance, from->naming().level,
                                         format_hex32(from->id()).c_str(), from->naming().name.c_str());
    // A creation whose source is unannounced, kinds 5 and 7, carries the global object as a
    // further naming group between the source and the new object.
    if (r.groups == 3) expected += "[Global];1;0;";
    expected += string_printf("Shape;%d;%d;%s;%s;%s;000002$#;%s;%s;1;0;0", to->naming().instance,
                              to->naming().level, format_hex32(to->id()).c_str(), to->naming().name.c_str(),
                              fns[1]->um_name(), format_hex32(m->id()).c_str(),
                              format_hex32(fns[1]->id()).c_str());
    EXPECT_EQ(fields, expected) << r.record;
    // A constructor's record announces its object.
    EXPECT_EQ(to->announced, r.constructor || r.target_announced ? 1u : 0u) << r.record;
    new_batch();
    m->process_exit(nullptr, fns[1], false);
    caller->process_exit(nullptr, fns[0], false);
    EXPECT_EQ(records(), (Records{{"mRet", "${///}#;0;0"}, {"mRet", "${///}#;0;0"}})) << r.record;
    host.freed.clear();
    // The next row creates its objects at the same two addresses, so this row's have to be gone
    // first.
    to->remove();
    from->remove();
  }
  delete other;
  fns[1]->object_holder = nullptr;
  fns[1]->flags &= ~kFnConstructor;
}

TEST_F(Calls, ADeletingReturnNamesItsObject) {
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  s->announced = 1;
  mdesc* m = call(1, 0x1F000, 0x1FF00, s);
  new_batch();
  // The last argument says that the object is deleted by this return. As s is announced and its
  // call was told, the record is mRet_delete and carries the object's naming after the stack
  // field.
  m->process_exit(nullptr, fns[1], true);
  EXPECT_EQ(records(), (Records{{"mRet_delete", "${///}#;Shape;1;1;0;0"}}));
}

TEST_F(Calls, ThreadsAreNamedByIdsOfTheirOwn) {
  ThreadList& threads = calls->threads();
  Thread& other = threads.add(0x123);
  EXPECT_NE(other.id, 0u);
  EXPECT_EQ(threads.find(other.id), &other);
  EXPECT_EQ(threads.find(0)->system_id, 0u);
  EXPECT_EQ(threads.current(), threads.find(0));
  EXPECT_EQ(other.stack->count(), 1u);  // the pseudo message
  // Passing false is what turns monitored off, here for both ids in the list, the new thread's and
  // the main thread's 0.
  threads.set_excluded((format_hex32(other.id) + ";0").c_str(), false);
  EXPECT_EQ(other.monitored, 0u);
  EXPECT_EQ(threads.find(0)->monitored, 0u);
  // The text is read as hexadecimal, so 123 becomes 291, the number in the log. It is the system
  // id of the second thread, and as lookup goes by the thread's own id, monitored stays 0 despite
  // the true.
  threads.set_excluded("123;", true);  // a system id names no thread
  EXPECT_EQ(other.monitored, 0u);
  EXPECT_NE(fault_log().find("thread 291 not found"), std::string::npos);
  // This is 2 to the power 32. Cut to 32 bits it would be 0 and switch the main thread back on.
  threads.set_excluded("100000000", true);  // past 32 bits: not the main thread's 0
  EXPECT_EQ(threads.find(0)->monitored, 0u);
  // An entry on an excluded thread is pushed but not told.
  new_batch();
  call(0, 0x1F000, 0x1FF00);
  EXPECT_TRUE(records().empty());
}

}  // namespace

namespace {

TEST_F(Calls, ACallRunsAtItsEntryOnTopElseAtItsReturnAddressBelow) {
  mdesc* outer = call(0, 0x1F000, 0x1FF00);
  mdesc* inner = call(1, 0x1EF00, 0x1F000);
  // Writes inner's frame with a return address 0x30 into f0. That address is where f0 goes on, and
  // so it is outer's position while inner is above it.
  frame(0x1EF00, 0x1F000, fns[0]->offset + 0x30);
  EXPECT_EQ(inner->code_position(), inner->entry_ip);
  EXPECT_EQ(outer->code_position(), fns[0]->offset + 0x30);
  // While the top is being exited, the one below it is at its entry's
  // position as far as the stack knows.
  inner->exited = 1;
  EXPECT_EQ(outer->code_position(), outer->entry_ip);
  inner->exited = 0;
  // The crash stack: the frames walked, innermost on top.
  target.frame().context().registers().eip = fns[1]->offset + 0x40;
  target.frame().context().registers().ebp = 0x1EF00;
  frame(0x1F000, 0, 0);
  FrameStack walked;
  walked.walk(*calls, *calls->threads().current(), false);
  Thread& main = *calls->threads().current();
  // Moves the frames out of walked, which is left empty, and turns their order round: the walk has
  // the outermost frame on top, the crash stack the innermost.
  main.keep_crash_stack(walked);
  ASSERT_EQ(main.crash_stack->count(), 2u);
  EXPECT_EQ(walked.count(), 0u);
  EXPECT_EQ(main.crash_stack->top()->function, fns[1]);
  EXPECT_EQ(main.crash_stack->top()->code_position(), fns[1]->offset + 0x40);
  EXPECT_EQ(main.crash_stack->get(1)->code_position(), fns[0]->offset + 0x30);
  // A message on no stack has no position.
  mdesc lone(*calls, &run_objects->global(), fns[2], fns[2]->offset, 0x1E000, 0x1DF00);
  EXPECT_EQ(lone.code_position(), 0u);
}

TEST_F(Calls, AnExitOfAnotherFunctionLeavesTheStackAndSaysSo) {
  call(0, 0x1F000, 0x1FF00);
  mdesc* inner = call(1, 0x1EF00, 0x1F000);
  new_batch();
  // The message is for fns[1] but the exit names fns[2]. The exit is refused: the message stays on
  // top, no mRet is sent, and an internal error followed by a break is told instead.
  inner->process_exit(nullptr, fns[2], false);
  EXPECT_EQ(stack().top(), inner);
  EXPECT_EQ(names(), (std::vector<std::string>{"error", "dorvout", "break"}));
  EXPECT_EQ(records()[0].second, "Internal Error");
  const std::string log = fault_log();
  EXPECT_NE(log.find(std::string("Error exiting ") + fns[2]->um_name() + ", stacktop " + fns[1]->um_name() +
                     "\n{[Global]_1;[Global]->;[Global]_1;[Global];" + fns[1]->um_name() + ";($#)}\n"),
            std::string::npos);
}

TEST_F(Calls, TheFullStackWritesFollowedFramesFromTheirMessages) {
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  call(0, 0x1F000, 0);
  mdesc* followed = call(1, 0x1EF00, 0x1F000, s);
  // The real chain: an unfollowed f2 under the followed f1 under f0.
  frame(0x1EE00, 0x1EF00, fns[1]->offset + 0x20);
  frame(0x1EF00, 0x1F000, fns[0]->offset + 0x20);
  frame(0x1F000, 0, 0);
  target.frame().context().registers().eip = fns[2]->offset + 0x10;
  target.frame().context().registers().ebp = 0x1EE00;
  FrameStack walked;
  walked.walk(*calls, *calls->threads().current(), false);
  ASSERT_EQ(walked.count(), 3u);
  ReplyBuffer out;
  // Each walked frame is looked up among the followed messages. f0 and f1 are found and written
  // from those, while f2 has none and is written from what the walk gathered.
  walked.write_full(stack(), out.writer());
  const std::string text = out.str();
  const std::string from_message = "{" + events->call_fields(*followed) + "}";
  EXPECT_NE(text.find(from_message), std::string::npos) << text;
  // Outermost first: f0's frame, f1 from its message, then f2.
  EXPECT_EQ(text.find("{" + events->call_fields(*stack().get(1)) + "}"), 0u) << text;
  // The 2 is for the braces round the fields, so the compared tail is exactly the last record.
  EXPECT_EQ(text.substr(text.size() - walked.get(2)->run().events().call_fields(*walked.get(2)).size() - 2),
            "{" + events->call_fields(*walked.get(2)) + "}");
  // A small text holds whole records only.
  ReplyBuffer small(from_message.size() * 2, from_message.size() * 2 - 1);
  walked.write_full(stack(), small.writer());
  EXPECT_EQ(std::string(small.str()), "{" + events->call_fields(*stack().get(1)) + "}");
}

TEST_F(Calls, TheRunStartsWithTheGlobalObjectsCreateReply) {
  // The wait is left by a go command, which the controller serves.
  Control control(0, xdata);
  char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
  char* argv[] = {program, topic, unused, nullptr};
  control.connect(3, argv);
  // The command is queued before create_record is called, because that call waits for it and
  // nothing else here would end the wait.
  link.command("run");
  mdesc::create_record(*calls);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].name, "create");
  EXPECT_EQ(link.sent[0].status, 128);
  const Observer& global = run_objects->global();
  EXPECT_EQ(link.sent[0].text,
            "0;0;0;0;0;[Global];1;0;" + format_hex32(global.id()) + ";[Global];0;0;0;0;0;0;0");
  EXPECT_EQ(global.announced, 1u);
}

TEST_F(Calls, SourceModesEndTogetherAndTheStepIntoRequestWithThem) {
  // The local variable hides the fixture's method of the same name, hence the this->.
  SourceFile* file = this->file(m, "calls.cpp");
  mdesc* a = call(0, 0x1F000, 0);
  mdesc* b = call(1, 0x1EF00, 0x1F000);
  a->source_mode = b->source_mode = file;
  host.step_into = true;
  stack().end_all_source_modes(host);
  EXPECT_EQ(a->source_mode, nullptr);
  EXPECT_EQ(b->source_mode, nullptr);
  EXPECT_FALSE(host.step_into);
  // Ending the mode of a message that has none is logged, as the direct call below shows. Its
  // absence here means that the pseudo message, which has no source mode, was passed over.
  EXPECT_EQ(fault_log().find("!source_mode"), std::string::npos);
  a->end_source_mode();
  EXPECT_NE(fault_log().find("!source_mode"), std::string::npos);
}

TEST_F(Calls, MovingAStackReversesItAndTheFindersSeeThrough) {
  mdesc* a = call(0, 0x1F000, 0);
  mdesc* b = call(1, 0x1EF00, 0x1F000);
  // The finds run while this table is built, before the move, so they see the stack in its normal
  // order with b on top.
  const struct {
    mdesc* found;
    mdesc* expected;
  } finds[] = {
      {stack().innermost_with_function(), b},
      {stack().find_by_frame_pointer(0x1F000), a},
      {stack().find_by_frame_pointer(0x1234), nullptr},
      {stack().find_by_return_address(0), stack().get(2)},  // the pseudo message's
      {stack().find_entry(0, &run_objects->global()), b},
  };
  for (const auto& f : finds) EXPECT_EQ(f.found, f.expected);
  MessageStack moved;
  stack().move_all(moved);
  EXPECT_EQ(stack().count(), 0u);
  ASSERT_EQ(moved.count(), 3u);
  EXPECT_EQ(moved.get(2), b);
  EXPECT_EQ(moved.get(1), a);
  EXPECT_EQ(moved.top()->function, nullptr);  // the pseudo message
  // After the move the pseudo message is on top with no function, and the finder has to pass over
  // it to reach a.
  EXPECT_EQ(moved.innermost_with_function(), a);
  // A second move reverses the order again, which gives the fixture its stack back as it was.
  moved.move_all(stack());
}

}  // namespace

namespace {

TEST_F(Calls, FullReferencingRelatesTheArgumentsOfMethodsOnAnnouncedObjects) {
  ClassDescriptor* shape = klass("Shape", 16);
  Function* area = function(m, "area", 0x1000, kCode + 0x800, 0x100, shape);
  Function* make = function(m, "make", 0x1000, kCode + 0x900, 0x100, shape, kFnStatic);
  const struct {
    const char* what;
    std::uint32_t options;
    Function* f;
    bool announced;
    bool related;
  } cases[] = {
      {"method", kOptFRef, area, true, true},
      {"no full referencing", 0, area, true, false},
      {"object not announced", kOptFRef, area, false, false},
      {"static member", kOptFRef, make, true, false},
      {"global function", kOptFRef, fns[0], true, false},
  };
  for (const auto& c : cases) {
    options = c.options;
    host.related.clear();
    Observer* o = object(*shape, 0x5000);
    o->announced = c.announced;
    CallEntry e;
    e.observer = o;
    e.function = c.f;
    e.frame_pointer = 0x1F000;
    mdesc* message = mdesc::enter(*calls, e);
    EXPECT_EQ(host.related, c.related ? std::vector<mdesc*>{message} : std::vector<mdesc*>{}) << c.what;
    message->process_exit(nullptr, c.f, false);
    host.freed.clear();
    o->remove();
  }
  options = 0;
}

}  // namespace

namespace {

TEST_F(Calls, AnEntryIsToldUnlessFilteredAndStopsWhenAsked) {
  const struct {
    const char* what;
    std::uint32_t flags;
    bool keep;
    std::vector<std::string> entry;
    std::vector<std::string> exit;
  } cases[] = {
      {"followed", 0, true, {"mInfo"}, {"mRet"}},
      {"dropped by a filter", 0, false, {}, {}},
      {"excluded", kFnExcluded, true, {}, {}},
      {"stop at entry", kFnStopEntry, true, {"mInfo", "information", "break"}, {"mRet"}},
      {"stop at exit, excluded", kFnStopExit | kFnExcluded, true, {"mInfo"},
       {"mRet", "information", "break"}},
  };
  for (const auto& c : cases) {
    fns[2]->flags = (fns[2]->flags & ~(kFnExcluded | kFnStopEntry | kFnStopExit)) | c.flags;
    host.keep = c.keep;
    new_batch();
    mdesc* message = call(2, 0x1F000, 0x1FF00);
    EXPECT_EQ(names(), c.entry) << c.what;
    new_batch();
    message->process_exit(nullptr, fns[2], false);
    EXPECT_EQ(names(), c.exit) << c.what;
    host.freed.clear();
  }
  fns[2]->flags &= ~(kFnExcluded | kFnStopEntry | kFnStopExit);
  host.keep = true;
  new_batch();
  fns[2]->flags |= kFnStopEntry;
  call(2, 0x1F000, 0x1FF00);
  fns[2]->flags &= ~kFnStopEntry;
  // Record 0 is the mInfo and record 2 the break; the text between them names source, target and
  // function.
  EXPECT_EQ(records()[1].second,
            std::string("stopping on call [[Global] -> [Global] ") + fns[2]->um_name() + "]");
}

TEST_F(Calls, AnObjectDeletedWhileItsMethodRunsGoesWhenThatMethodReturns) {
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  s->announced = 1;
  mdesc* method = call(0, 0x1F000, 0x1FF00, s);  // s's method deletes s
  mdesc* destructor = call(1, 0x1EF00, 0x1F000, s);
  new_batch();
  destructor->process_exit(nullptr, fns[1], true);
  // The warning comes before the return's record.
  EXPECT_EQ(names(), (std::vector<std::string>{"dorvout", "information", "mRet_delete"}));
  EXPECT_EQ(records()[0].second,
            std::string("Object Shape_1 deleted whilst member function ") + fns[0]->um_name() + " still on the stack");
  // While an outer method of s is still on the stack the object is only flagged and stays live. It
  // is removed when that method exits, and the message's target is cleared so that it does not
  // point to a removed object.
  EXPECT_TRUE(s->flags & kObserverDeletedWhileActive);
  EXPECT_TRUE(run_objects->live().contains(s));
  method->process_exit(nullptr, fns[0], false);
  EXPECT_FALSE(run_objects->live().contains(s));
  EXPECT_EQ(method->target, nullptr);
}

}  // namespace

namespace {

TEST_F(Calls, ADeletionWhoseCallWasNotToldIsADeleteRecord) {
  ClassDescriptor shape{"Shape", 16, 0x1000};
  const struct {
    const char* what;
    std::uint32_t flags;
    bool keep;
    bool announced;
    // With an mInfo sent, the deletion is told by the return itself. Without one there is no call
    // to return from, so a separate delete record is sent, and that only if the object was
    // announced; otherwise the reader never knew it.
    std::vector<std::string> exit;
  } cases[] = {
      {"told", 0, true, true, {"mRet_delete"}},
      {"excluded", kFnExcluded, true, true, {"delete"}},
      {"excluded, never announced", kFnExcluded, true, false, {}},
      {"dropped by a filter", 0, false, true, {"delete"}},
      {"dropped, never announced", 0, false, false, {}},
  };
  for (const auto& c : cases) {
    Observer* s = object(shape, 0x5000);
    s->announced = c.announced;
    fns[1]->flags = (fns[1]->flags & ~kFnExcluded) | c.flags;
    host.keep = c.keep;
    mdesc* destructor = call(1, 0x1F000, 0x1FF00, s);
    new_batch();
    destructor->process_exit(nullptr, fns[1], true);
    EXPECT_EQ(names(), c.exit) << c.what;
    host.freed.clear();
    s->remove();
  }
  fns[1]->flags &= ~kFnExcluded;
  host.keep = true;
}

}  // namespace
