// The breakpoint reactions over a fake target: hits of entries, return
// points and lines as a table of cases, each a few hits and what the user
// interface was sent, which breakpoints remain and which hits were stepped.
#include "monitor/core/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/events.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/bpset.h"
#include "tests/core/fake_link.h"
#include "tests/model/support.h"
#include "util/format.h"

namespace {

// The mapped stack runs from 0x10000 up to, but not including, 0x30000, and the frames used below
// lie between 0x2DF00 and 0x2FFF0. Objects that must not count as automatic are put at 0x5000,
// which is outside this range.
constexpr std::uint32_t kStackLow = 0x10000;
constexpr std::uint32_t kStackTop = 0x30000;
// The mapped code is 0x1000 bytes. f0 to f3 take 0x100 bytes each from here, so f2 covers 0x401200
// to 0x4012FF. Tests that need more functions place them from kCode + 0x400 upwards, and kCode +
// 0x900 stays free for the trap that belongs to no breakpoint.
constexpr std::uint32_t kCode = 0x401000;
constexpr std::uint32_t kMainThread = 0x50;
// Where the followed functions' calls return to (code of no function).
constexpr std::uint32_t kCaller = 0x409000;

// The stopped process: its steps are recorded.
struct FakeProcess : RunProcess {
  explicit FakeProcess(TargetAccess& target) : target_(target) {}
  TargetAccess& target() override { return target_; }
  // Records the address of the hit instead of running the instruction. EIP is left where it is, so
  // a test moves the program on by setting registers for the next hit.
  void step_over(std::uint8_t) override { steps.push_back(target_.frame().eip()); }
  std::uint32_t main_thread_id() override { return kMainThread; }

  std::vector<std::uint32_t> steps;

 private:
  TargetAccess& target_;
};

using Batch = std::vector<std::string>;  // record names, "name:fields" for texts

// Drives the monitor without a real process. A test calls hit(), which writes a frame into the
// fake memory and passes it to breakpoint_hit(); when the monitor sends a batch, the scripted link
// runs capture(), which files the record names in batches. Tests then compare batches,
// process.steps, the breakpoint set and the call stack. The link and the stack keep their state
// between hits, so the order of hits within a test matters.
class Hits : public ModelTest {
 protected:
  // The order counts: memory is mapped before breakpoints are armed in it, the link is attached
  // before the script's first command, and the model's run and entry points exist before the
  // monitor starts its own run.
  void SetUp() override {
    ModelTest::SetUp();
    memory.map(kStackLow, kStackTop - kStackLow);
    memory.map(kCode, 0x1000);
    memory.map(kCaller, 0x100);
    // The stack top becomes 0x2FFF0, the same value the return hits give as the saved frame
    // pointer of the outermost frame at 0x2FF00.
    target.set_stack_top(kStackTop - 0x10);
    link.attach(&xdata);
    xdata.connect_window();
    control = std::make_unique<Control>(0, xdata);
    monitor = &control->breakpoint_reactions();
    Module* m = module("hits.obj");
    for (int i = 0; i < 4; ++i) {
      Function* f = function(m, ("f" + std::to_string(i)).c_str(), 0x1000, kCode + 0x100 * i, 0x100);
      f->absolute_start = f->offset;
      f->flags |= kFnLoaded;
      fns.push_back(f);
    }
    start_run();
    for (Function* f : fns) entry_of(f);
    // The create record's wait, then one go command per batch.
    link.command("run");
    // Each step of the script reads the batch first and then lets the program go on. Forty steps
    // limit how many batches a test may send; the largest user, the construction test, makes six
    // hits in each of four cases, so at most 24. A longer test needs a higher count here.
    for (int i = 0; i < 40; ++i) link.call([this] { capture(); }).command("run");
    monitor->start_run(process);
    control->set_state(kStateRunning);
  }
  void TearDown() override {
    // The monitor belongs to control and is reached through a plain pointer, so its run has to end
    // before control is destroyed. The base fixture goes last because process and the breakpoints
    // refer to its target and model.
    monitor->end_run();
    control.reset();
    ModelTest::TearDown();
  }

  // Plants an entry point 3 bytes into the function, past the usual push ebp and mov ebp,esp. At
  // that point EBP already holds the function's own frame, which is why hit() can pass the
  // callee's frame pointer for an entry.
  Breakpoint* entry_of(Function* f) {
    auto* bp = new Breakpoint(f, kBpEntry, f->offset + 3);
    set->insert(bp);
    bp->arm();
    return bp;
  }
  // Must stay in step with the offset used in entry_of(): entry(1) is 0x401000 + 0x100 + 3 =
  // 0x401103.
  static std::uint32_t entry(int i) { return kCode + 0x100 * i + 3; }

  // The thread stops at ip with its frame at fp (saved frame pointer
  // caller_fp, return address ret).
  void hit(std::uint32_t ip, std::uint32_t fp, std::uint32_t caller_fp, std::uint32_t ret,
           std::uint32_t thread = kMainThread) {
    // The two words follow the x86 frame layout: the saved EBP at fp and the return address at fp
    // + 4. They stay in memory after the hit, so successive hits build the chain that stack walks
    // follow. A return hit passes ret as 0 and thereby also overwrites the return address stored
    // in the caller's frame.
    if (fp != 0) {
      memory.put_word(fp, caller_fp);
      memory.put_word(fp + 4, ret);
    }
    NTFrame& frame = target.frame();
    frame.context().attach(nullptr, thread);
    frame.context().registers().eip = ip;
    frame.context().registers().ebp = fp;
    // The stack pointer sits 0x20 below the frame, so a frame at 0x2F000 gives ESP 0x2EFE0.
    // Whatever a test places at higher addresses counts as being in use on the stack.
    frame.context().registers().esp = fp - 0x20;
    monitor->breakpoint_hit(frame);
  }
  // Called at the wait of every batch sent.
  void capture() {
    // Waits also happen for replies that carry no event records; without this check their text
    // would be parsed as a batch.
    if (xdata.status() != kReplyEvents) return;
    const char* text = xdata.reply_text();
    // The reply opens with the record count in decimal. From offset 14 on come pairs of strings,
    // name then fields, each ended by a zero byte. That is why p moves by size + 1, and why an
    // empty fields string still uses up one byte.
    const int count = std::atoi(text);
    const char* p = text + 14;
    Batch batch;
    for (int i = 0; i < count; ++i) {
      std::string name = p;
      p += name.size() + 1;
      std::string fields = p;
      p += fields.size() + 1;
      // Text messages are compared with their wording, while other records are reduced to their
      // name so that the tables stay short. The full fields remain available in records, which
      // runs on across batches and is not cleared.
      const bool texty = name == "dorvout" || name == "information" || name == "error";
      batch.push_back(texty ? name + ":" + fields : name);
      records.emplace_back(name, fields);
    }
    batches.push_back(batch);
  }
  // Gives null when no breakpoint is at the address, so the tests use it both to look at a point
  // and to show that it has been removed.
  Breakpoint* at(std::uint32_t address) { return set->find(address); }
  // The stack holds one base entry even when no call is followed. A count of 1 therefore means
  // that no call is pending, and 2 means one followed call.
  MessageStack& stack() { return *monitor->main_stack(); }

  // The order of these members matters: xdata is built from link, and control from xdata.
  // Destruction runs the other way round, so link outlives both of its users.
  FakeLink link;
  Xdata xdata{link};
  std::unique_ptr<Control> control;
  Monitor* monitor = nullptr;
  FakeProcess process{target};
  std::vector<Function*> fns;
  std::vector<Batch> batches;
  std::vector<std::pair<std::string, std::string>> records;
};

TEST_F(Hits, AnEntryIsToldSteppedAndItsReturnPointPlantedAndReleased) {
  // f0 stops at 0x401003 with its frame at 0x2F000 and will return to 0x409010. The one hit has to
  // yield a record, a step over the entry point and a return point at that address.
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  EXPECT_EQ(batches, std::vector<Batch>{{"mInfo"}});
  EXPECT_EQ(process.steps, std::vector<std::uint32_t>{entry(0)});
  ASSERT_NE(at(kCaller + 0x10), nullptr);
  EXPECT_EQ(at(kCaller + 0x10)->type, kBpReturn);
  EXPECT_EQ(stack().count(), 2u);
  EXPECT_EQ(monitor->hits(), 1u);
  // The return: EBP is the caller's again.
  hit(kCaller + 0x10, 0x2FF00, 0x2FFF0, 0);
  EXPECT_EQ(batches, (std::vector<Batch>{{"mInfo"}, {"mRet"}}));
  EXPECT_EQ(at(kCaller + 0x10), nullptr) << "no other call returns there";
  EXPECT_EQ(process.steps.size(), 1u) << "a released point is not stepped";
  EXPECT_EQ(stack().count(), 1u);
  EXPECT_EQ(monitor->stopped_at_break(), 0u);
  EXPECT_FALSE(control->stopped_at_break());
}

TEST_F(Hits, CheapRejectionsAreSteppedOverAndChangeNothing) {
  // The followed call f0 has its frame at 0x2F000 and its caller's at 0x2FF00, so a real return
  // shows EBP 0x2FF00. In the second case EBP is 0x2E000, below f0's own frame, so the code
  // passing that address runs inside a deeper call and f0 is still pending.
  const struct {
    const char* what;
    std::uint32_t ip, fp, caller_fp, ret;
  } cases[] = {
      // The entry's own frame again.
      {"same activation", entry(0), 0x2F000, 0x2FF00, kCaller + 0x10},
      // A deeper frame passes the return point of the followed call.
      {"deeper frame at the return point", kCaller + 0x10, 0x2E000, 0x2F000, 0},
  };
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  // A return point of another function than the top's.
  auto* other = new Breakpoint(fns[1], kBpReturn, kCaller + 0x40);
  set->insert(other);
  for (const auto& c : cases) {
    const std::size_t steps = process.steps.size();
    hit(c.ip, c.fp, c.caller_fp, c.ret);
    EXPECT_EQ(batches.size(), 1u) << c.what;
    EXPECT_EQ(process.steps.size(), steps + 1) << c.what;
    EXPECT_EQ(stack().count(), 2u) << c.what;
    EXPECT_EQ(monitor->hits(), 1u) << c.what;
  }
  // Here the frame pointer would fit f0's return, but the point belongs to f1 while f0 is on top
  // of the stack. The function has to match as well as the frame, so neither the call nor the
  // point goes away.
  hit(kCaller + 0x40, 0x2FF00, 0x2FFF0, 0);
  EXPECT_EQ(batches.size(), 1u) << "another function's return point";
  EXPECT_NE(at(kCaller + 0x40), nullptr);
  EXPECT_EQ(stack().count(), 2u);
}

TEST_F(Hits, AnEntryOfAFunctionNotLoadedIsReleasedWithoutABatch) {
  fns[2]->flags &= ~kFnLoaded;
  hit(entry(2), 0x2F000, 0x2FF00, kCaller + 0x10);
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(at(entry(2)), nullptr);
  EXPECT_TRUE(process.steps.empty()) << "the program's byte is back: nothing to step over";
  // The tests write no code bytes themselves, so the byte under the breakpoint was 0 before
  // arming. Reading 0 shows that the trap has been taken out of the program again.
  EXPECT_EQ(memory.byte_at(entry(2)), 0u);
  EXPECT_EQ(monitor->hits(), 0u);
  EXPECT_EQ(monitor->stopped_at_break(), 0u);
  EXPECT_FALSE(control->stopped_at_break());
}

TEST_F(Hits, TwoCallsPendingAtOneReturnAddressKeepThePointForTheOuterOne) {
  // f0 calls itself through one call instruction (recursion): both calls
  // return to the same address.
  const std::uint32_t back = kCode + 0x40;
  hit(entry(0), 0x2F000, 0x2FF00, back);
  hit(entry(0), 0x2EF00, 0x2F000, back);
  ASSERT_NE(at(back), nullptr);
  // Both activations share one breakpoint at 0x401040, and merge_count holds how many calls wait
  // for it. The first return lowers the need but keeps the point, so it is stepped over; the
  // second releases it without a step, which is why back appears once in process.steps.
  EXPECT_EQ(at(back)->merge_count, 2u);
  hit(back, 0x2F000, 0x2FF00, 0);  // the inner call returns
  EXPECT_NE(at(back), nullptr) << "the outer call returns there too";
  EXPECT_EQ(at(back)->function, fns[0]);
  hit(back, 0x2FF00, 0x2FFF0, 0);  // the outer call returns
  EXPECT_EQ(at(back), nullptr);
  EXPECT_EQ(batches, (std::vector<Batch>{{"mInfo"}, {"mInfo"}, {"mRet"}, {"mRet"}}));
  EXPECT_EQ(process.steps, (std::vector<std::uint32_t>{entry(0), entry(0), back}));
}

TEST_F(Hits, ADeleteAfterEntryGoesAfterItsHitAndItsReturnStillCounts) {
  // With this flag the entry point is dropped while its first hit is handled. The return point is
  // a breakpoint of its own, so the call stays followed and its return is reported as usual.
  at(entry(1))->flags |= kBpDeleteAfter;
  hit(entry(1), 0x2F000, 0x2FF00, kCaller + 0x20);
  EXPECT_EQ(batches, std::vector<Batch>{{"mInfo"}});
  EXPECT_EQ(at(entry(1)), nullptr);
  EXPECT_TRUE(process.steps.empty()) << "removed, not stepped over";
  ASSERT_NE(at(kCaller + 0x20), nullptr);
  hit(kCaller + 0x20, 0x2FF00, 0x2FFF0, 0);
  EXPECT_EQ(batches.back(), Batch{"mRet"});
}

TEST_F(Hits, InvalidRegistersAreToldInTheEntrysBatch) {
  // The return address 8 lies in no mapped memory, while the rest of the frame is ordinary. The
  // warning has to come before the entry's record in the same batch, because it speaks of the next
  // message.
  hit(entry(3), 0x2F000, 0x2FF00, 8);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0],
            (Batch{std::string("dorvout:Invalid register values. Please ignore the parameter values on the next "
                               "message (") + fns[3]->um_name() + ")",
                   "mInfo"}));
}

TEST_F(Hits, AnotherThreadsHitIsSteppedInItsOwnContextAndChangesNothing) {
  const std::size_t points = set->size();
  // The same entry as in the ordinary case, but on thread 0x51 instead of 0x50. The point must
  // still be stepped over, or that thread would stay stuck on the trap, and the step has to use
  // that thread's context.
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10, kMainThread + 1);
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(process.steps, std::vector<std::uint32_t>{entry(0)});
  EXPECT_EQ(target.frame().context().thread_id(), kMainThread + 1);
  EXPECT_EQ(set->size(), points) << "no return point";
  EXPECT_EQ(stack().count(), 1u);
  EXPECT_EQ(monitor->hits(), 0u);
  EXPECT_EQ(monitor->stopped_at_break(), 0u);
}

TEST_F(Hits, ATrapWithoutBreakpointAndUnknownTypesAreFaults) {
  hit(kCode + 0x900, 0x2F000, 0x2FF00, kCaller);
  EXPECT_NE(fault_log().find("Failed to find breakpoint at cs:ip 0000:401900"), std::string::npos);
  EXPECT_TRUE(process.steps.empty());
  // Type 9 has no reaction, so both the lookup of the reaction and the handling after it log a
  // fault. The single step counted below comes from this hit, as the trap without a breakpoint was
  // not stepped.
  at(entry(2))->type = 9;
  hit(entry(2), 0x2F000, 0x2FF00, kCaller);
  const std::string log = fault_log();
  EXPECT_NE(log.find("breakpoint type 9"), std::string::npos);
  EXPECT_NE(log.find("bp type of 9"), std::string::npos);
  EXPECT_NE(at(entry(2)), nullptr) << "left as it is";
  EXPECT_EQ(at(entry(2))->type, 9);
  EXPECT_EQ(process.steps.size(), 1u) << "its instruction runs";
}

TEST_F(Hits, AReturnThatMatchesNoCallEndsTheRunNotTheMonitor) {
  hit(entry(1), 0x2F000, 0x2FF00, kCaller + 0x10);
  // The program comes back with a frame pointer that no call left.
  hit(kCaller + 0x10, 0x2FF80, 0x2FFF0, 0);
  bool told = false;
  for (const SentReply& r : link.sent)
    told = told || (r.name == "error" && r.text == "Internal Error: Stack mismatch: run terminated");
  // The call saved 0x2FF00 but the program shows 0x2FF80. That is above f1's frame, so it cannot
  // be taken for a deeper call passing the point, and the stack can no longer be matched with the
  // program. The user is told and a stop is requested.
  EXPECT_TRUE(told);
  EXPECT_EQ(control->state(), kStateStopRequested);
  EXPECT_NE(fault_log().find(std::string("Error exiting ") + fns[1]->um_name()), std::string::npos);
}

TEST_F(Hits, AnEntryAboveTheTopsFrameExitsTheCallsTheProgramLeft) {
  // f0 > f1 > f2, then a long jump back into f0's frame, which calls f3.
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  hit(entry(1), 0x2EF00, 0x2F000, kCode + 0x20);
  hit(entry(2), 0x2EE00, 0x2EF00, kCode + 0x120);
  ASSERT_EQ(stack().count(), 4u);
  memory.put_word(0x2FF00, 0);  // the chain ends above f0
  // f3's frame at 0x2EF80 lies above those of f2 (0x2EE00) and f1 (0x2EF00) but below f0's. Its
  // chain goes to 0x2F000, then 0x2FF00, then ends, so f1 and f2 are not on it. They are exited
  // first, with two mRet records ahead of f3's mInfo, leaving the base entry, f0 and f3.
  hit(entry(3), 0x2EF80, 0x2F000, kCode + 0x30);
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[3], (Batch{"mRet", "mRet", "mInfo"}));
  EXPECT_EQ(stack().count(), 3u);
  EXPECT_EQ(stack().top()->function, fns[3]);
  EXPECT_EQ(stack().get(1)->function, fns[0]);
}

TEST_F(Hits, ACyclicFrameChainEndsTheWalk) {
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  hit(entry(1), 0x2EF00, 0x2F000, kCode + 0x20);
  // An entry above the top's frame whose chain leads back to itself: the
  // walk ends at the frame that points down again, the calls not on it go.
  hit(entry(2), 0x2EFF0, 0x2F000, kCode + 0x120);
  // Closes the loop: 0x2EFF0 leads to 0x2F000, which now leads back to 0x2EFF0. Frame pointers
  // must rise on the way to the callers, so a walk that waited for a zero would never finish.
  memory.put_word(0x2F000, 0x2EFF0);
  hit(entry(2), 0x2EFE0, 0x2EFF0, kCode + 0x120);
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(stack().top()->function, fns[2]);
  EXPECT_LE(stack().count(), 4u);
}

// An object under construction constructs its base part and a member:
// each is a record of its own, or a second name of the outer object.
TEST_F(Hits, PartsUnderConstructionAreObjectsOfTheirOwnWhenTheOptionsSaySo) {
  ClassDescriptor* part = klass("Part", 4);
  ClassDescriptor* inner = klass("Inner", 4);
  ClassDescriptor* outer = klass("Outer", 16);
  base(outer, part, 0);
  outer->base_size = 4;
  member(outer, "inside", inner->type_index, 8);
  Module* m = fns[0]->module;
  Function* make_outer = function(m, "Outer", 0x2000, kCode + 0x400, 0x100, outer, kFnConstructor);
  Function* make_part = function(m, "Part", 0x2001, kCode + 0x500, 0x100, part, kFnConstructor);
  Function* make_inner = function(m, "Inner", 0x2002, kCode + 0x600, 0x100, inner, kFnConstructor);
  for (Function* f : {make_outer, make_part, make_inner}) {
    f->absolute_start = f->offset;
    f->flags |= kFnLoaded;
    f->parameters.append(variable("this", 0x74, 8));
    entry_of(f);
  }
  // Outer starts here with its Part base at offset 0 and its Inner member at offset 8. The base
  // therefore shares the outer object's address, 0x5000, and the member is at 0x5008.
  const std::uint32_t object = 0x5000;
  const struct {
    const char* what;
    std::uint32_t bits;
    std::vector<std::string> records;  // the records of the part's and the member's entries
  } cases[] = {
      {"one object", 0, {"mInfo;0", "mInfo;0"}},
      {"members their own", kMonAggregates, {"mInfo;0", "create;4;inside"}},
      {"bases their own", kMonBaseParts, {"create;6;Part_1", "mInfo;0"}},
      {"both", kMonAggregates | kMonBaseParts, {"create;6;Part_1", "create;4;inside"}},
  };
  for (const auto& c : cases) {
    *monitor->option_word() = (*monitor->option_word() & ~(kMonAggregates | kMonBaseParts)) | c.bits;
    // Instance names count up per class. Starting again from 0 lets each case expect the name
    // Part_1, whatever the earlier cases created.
    part->instances = 0;
    memory.put_word(0x2F000 + 8, object);
    hit(make_outer->offset + 3, 0x2F000, 0x2FF00, kCaller + 0x10);
    // Taken after the outer constructor's entry, so its own records are left out of the
    // comparison.
    const std::size_t before = records.size();
    // The two nested constructors return to different places in Outer's constructor, +0x20 and
    // +0x30, so each gets its own return point.
    std::uint32_t part_this = object, after = make_outer->offset + 0x20;
    for (Function* f : {make_part, make_inner}) {
      memory.put_word(0x2EF00 + 8, part_this);
      hit(f->offset + 3, 0x2EF00, 0x2F000, after);
      hit(after, 0x2F000, 0x2FF00, 0);
      part_this = object + 8;
      after += 0x10;
    }
    std::vector<std::string> seen;
    for (std::size_t i = before; i < records.size(); ++i) {
      const std::string& name = records[i].first;
      if (name != "create" && name != "mInfo") continue;
      std::vector<std::string> fields;
      std::string field;
      // The added semicolon closes the last field, which would otherwise be left in field and
      // lost. From a create record fields 14 and 9 are compared; an mInfo record is cut down to
      // "mInfo;0", and other names, such as mRet, were skipped above.
      for (char ch : records[i].second + ";") {
        if (ch != ';') {
          field += ch;
          continue;
        }
        fields.push_back(field);
        field.clear();
      }
      seen.push_back(name + ";" + (name == "create" ? fields[14] + ";" + fields[9] : std::string("0")));
    }
    EXPECT_EQ(seen, c.records) << c.what;
    hit(kCaller + 0x10, 0x2FF00, 0x2FFF0, 0);
    EXPECT_EQ(stack().count(), 1u) << c.what;
    EXPECT_EQ(control->run_objects()->constructions().size(), 0u) << c.what << ": every entry popped";
  }
}

// The program faults: the crashed function, or the system code that a
// followed function called.
TEST_F(Hits, AnExceptionNamesTheCrashedFunctionOrTheCallerOfSystemCode) {
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  hit(entry(1), 0x2EF00, 0x2F000, kCode + 0x20);
  memory.put_word(0x2FF00, 0);
  // A frame made by hand below f1's, with no hit behind it. Its return address, 0x401120, lies in
  // f1, so when EIP is in code of no function the walk finds f1 as the caller. With EIP at
  // 0x401210 the address itself already names f2.
  memory.put_word(0x2EE00, 0x2EF00);
  memory.put_word(0x2EE04, kCode + 0x120);
  const struct {
    const char* what;
    std::uint32_t eip;
    Function* named;
    std::string text;
  } cases[] = {
      {"in a function", kCode + 0x210, fns[2],
       std::string("Program exception \nin function: ") + fns[2]->um_name() + "\nmodule: hits.obj line: 0"},
      {"in system code", kCaller + 0x50, fns[1],
       "Program exception \nin system function address " + format_pointer(kCaller + 0x50) +
           "\ncalled from function: " + fns[1]->um_name() + "\n module: hits.obj line: 0"},
  };
  for (const auto& c : cases) {
    NTFrame& frame = target.frame();
    frame.context().registers().eip = c.eip;
    frame.context().registers().ebp = 0x2EE00;
    link.sent.clear();
    monitor->report_exception(frame);
    ASSERT_EQ(link.sent.size(), 1u) << c.what;
    EXPECT_EQ(link.sent[0].name, "exception");
    EXPECT_EQ(link.sent[0].status, 9999);
    const std::string& text = link.sent[0].text;
    // The reply is the message, the function's name and the text, separated by commas. Splitting
    // at the first comma keeps the message apart, since its value is not fixed and just has to
    // differ from 0.
    const std::size_t comma = text.find(',');
    EXPECT_NE(text.substr(0, comma), "0") << c.what << ": the crash stack's message";
    EXPECT_EQ(text.substr(comma + 1), std::string(c.named->um_name()) + "," + c.text) << c.what;
    EXPECT_EQ(monitor->stopped_at_break(), 0u);
    EXPECT_FALSE(monitor->in_exception());
  }
}

TEST_F(Hits, TheFullStackIsWalkedOncePerHit) {
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  hit(entry(1), 0x2EF00, 0x2F000, kCode + 0x20);
  memory.put_word(0x2FF00, 0);
  Thread& main = *monitor->calls()->threads().find(0);
  ReplyBuffer first, again;
  monitor->write_full_stack(main, first.writer());
  const std::string text = first.str();
  // Each followed call opens one brace, so two stand for f0 and f1; the base entry has none of its
  // own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 2) << text;
  EXPECT_EQ(text.find(std::string("{[Global];1;0;1;[Global];[Global];1;0;1;[Global];") + fns[0]->um_name()), 0u)
      << "outermost first: " << text;
  // The frames changed since; within the same hit the walk is not made again.
  memory.put_word(0x2EF00, 0);
  // The saved pointer in f1's frame is now 0, so a fresh walk would end there and lose f0. An
  // equal text shows that the result of the first walk was used again.
  monitor->write_full_stack(main, again.writer());
  EXPECT_EQ(std::string(again.str()), text);
}

// An object on the stack whose destructor the monitor does not see ends
// with the call that made it.
TEST_F(Hits, AnAutomaticObjectEndsWithTheCallThatMadeIt) {
  ClassDescriptor* cls = klass("Local", 8);
  Function* make = function(fns[0]->module, "Local", 0x2003, kCode + 0x700, 0x100, cls, kFnConstructor);
  make->absolute_start = make->offset;
  make->flags |= kFnLoaded;
  make->parameters.append(variable("this", 0x74, 8));
  entry_of(make);
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  memory.put_word(0x2EF00 + 8, 0x2EF80);  // in f0's frame, above the stack pointer
  hit(make->offset + 3, 0x2EF00, 0x2F000, kCode + 0x30);
  hit(kCode + 0x30, 0x2F000, 0x2FF00, 0);
  // Counted after the constructor has returned, so the object is included; its end has to come
  // from f0's return.
  const std::size_t live = control->run_objects()->live().size();
  // The object at 0x2EF80 is below f0's frame pointer 0x2F000, so its storage goes when f0
  // returns. The delete record comes ahead of the mRet of the call that ends it.
  hit(kCaller + 0x10, 0x2FF00, 0x2FFF0, 0);
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[1], Batch{"create"});
  EXPECT_EQ(batches[3], (Batch{"delete", "mRet"}));
  EXPECT_EQ(control->run_objects()->live().size(), live - 1);
}

// A value built by a call in its caller's storage (a returned object)
// outlives the call and ends with the caller.
TEST_F(Hits, AnObjectBuiltInTheCallersFrameEndsWithTheCaller) {
  ClassDescriptor* cls = klass("Local", 8);
  Function* make = function(fns[0]->module, "Local", 0x2003, kCode + 0x700, 0x100, cls, kFnConstructor);
  make->absolute_start = make->offset;
  make->flags |= kFnLoaded;
  make->parameters.append(variable("this", 0x74, 8));
  entry_of(make);
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  hit(entry(1), 0x2E000, 0x2F000, kCode + 0x40);
  memory.put_word(0x2DF00 + 8, 0x2EF80);  // in f0's frame, above f1's
  hit(make->offset + 3, 0x2DF00, 0x2E000, kCode + 0x130);
  hit(kCode + 0x130, 0x2E000, 0x2F000, 0);
  const std::size_t live = control->run_objects()->live().size();
  // f1 returns with its frame at 0x2E000, and the object at 0x2EF80 is above that, so it is not
  // part of what f1 gives up. It is inside f0's frame, though, and goes with f0's return two lines
  // further on.
  hit(kCode + 0x40, 0x2F000, 0x2FF00, 0);
  EXPECT_EQ(control->run_objects()->live().size(), live);
  hit(kCaller + 0x10, 0x2FF00, 0x2FFF0, 0);
  ASSERT_EQ(batches.size(), 6u);
  EXPECT_EQ(batches[2], Batch{"create"});
  EXPECT_EQ(batches[4], Batch{"mRet"});
  EXPECT_EQ(batches[5], (Batch{"delete", "mRet"}));
  EXPECT_EQ(control->run_objects()->live().size(), live - 1);
}

}  // namespace

// Where the program stands, as the source view asks it between hits: the
// innermost call's line, or why there is none.
TEST_F(Hits, TheCurrentPositionIsTheInnermostCallsLineOrWhyThereIsNone) {
  Module* m = fns[0]->module;
  // A module without source files, so a call of f3 has no line to show.
  fns[3]->module = module("bare.obj");
  // The file has to exist on disk, as a position counts as found when its source can be opened.
  // The path registered for gone.cpp leads nowhere, which gives the third reason even though that
  // file has line entries.
  write_text_file("calls.cpp", "// source\n");
  SourceFile* calls_cpp = file(m, "calls.cpp", std::filesystem::absolute("calls.cpp").string().c_str());
  lines(calls_cpp, {{11, static_cast<std::int32_t>(kCode + 0x100)}, {12, static_cast<std::int32_t>(kCode + 0x180)}});
  SourceFile* gone = file(m, "gone.cpp", "/nowhere/gone.cpp");
  lines(gone, {{40, static_cast<std::int32_t>(kCode + 0x200)}, {41, static_cast<std::int32_t>(kCode + 0x280)}});
  const struct {
    const char* what;
    int called;  // the function on top, -1 for none
    bool found;
    std::string reason;
  } cases[] = {
      {"no call", -1, false, "No messages on stack"},
      {"no source files", 3, false, "Unable to find source code for current program position"},
      {"file not on disk", 2, false, "Unable to open gone.cpp (change source path in preferences)"},
      {"found", 1, true, ""},
  };
  for (const auto& c : cases) {
    if (c.called >= 0) hit(entry(c.called), 0x2F000, 0x2FF00, kCaller + 0x10);
    SourceFile* at_file = nullptr;
    LineEntry* at_line = nullptr;
    std::string reason;
    EXPECT_EQ(monitor->find_current_position(at_file, at_line, reason), c.found) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    if (c.found) {
      EXPECT_NE(monitor->options() & kMonSourceView, 0u);
      EXPECT_EQ(at_file, calls_cpp);
      ASSERT_NE(at_line, nullptr);
      EXPECT_EQ(at_line->line16(), 11);
      EXPECT_EQ(stack().top()->source_mode, calls_cpp) << "the call is in source mode";
      monitor->source_view_off();
      EXPECT_EQ(monitor->options() & kMonSourceView, 0u);
      EXPECT_EQ(stack().top()->source_mode, nullptr) << "source_view_off ends it";
    }
    // Takes the call off again, so that the next case starts from the base entry alone.
    if (c.called >= 0) hit(kCaller + 0x10, 0x2FF00, 0x2FFF0, 0);
    EXPECT_EQ(stack().count(), 1u) << c.what;
  }
}

// The outside collector's mark function names an object by its first
// parameter: a record for the live object the pointer lies in, no call.
TEST_F(Hits, TheCollectorsMarkFunctionMarksTheObjectItsFirstParameterLiesIn) {
  ClassDescriptor* cls = klass("Held", 8);
  Module* m = fns[0]->module;
  Function* make = function(m, "Held", 0x2004, kCode + 0x700, 0x100, cls, kFnConstructor);
  Function* mark = function(m, "geodesic_mark_object", 0x2005, kCode + 0x800, 0x100);
  for (Function* f : {make, mark}) {
    f->absolute_start = f->offset;
    f->flags |= kFnLoaded;
    f->parameters.append(variable(f == make ? "this" : "p", 0x74, 8));
    entry_of(f);
  }
  const std::uint32_t object = 0x5000;
  memory.put_word(0x2F000 + 8, object);
  hit(make->offset + 3, 0x2F000, 0x2FF00, kCaller + 0x10);
  hit(kCaller + 0x10, 0x2FF00, 0x2FFF0, 0);
  ASSERT_EQ(batches.size(), 2u);
  // The object covers 0x5000 to 0x5007, so object + 4 is inside and object + 8 is the first
  // address past it. The case without support has to stay last: there the function is followed
  // like any other, and its call is left on the stack.
  const struct {
    const char* what;
    bool support;
    std::uint32_t pointer;
    Batch batch;  // none when empty
  } cases[] = {
      {"at the object", true, object, {"mark_object"}},
      {"inside it", true, object + 4, {"mark_object"}},
      {"past its end", true, object + 8, {}},
      {"support off", false, object, {"mInfo"}},
  };
  for (const auto& c : cases) {
    if (c.support) {
      control->add_options(kOptGeodesicSupport);
    } else {
      *control->options() &= ~kOptGeodesicSupport;
    }
    const std::size_t before = batches.size();
    const std::size_t calls = stack().count();
    memory.put_word(0x2E000 + 8, c.pointer);
    hit(mark->offset + 3, 0x2E000, 0x2FF00, kCaller + 0x20);
    if (c.batch.empty()) {
      EXPECT_EQ(batches.size(), before) << c.what << ": an empty batch is not sent";
    } else {
      ASSERT_EQ(batches.size(), before + 1) << c.what;
      EXPECT_EQ(batches.back(), c.batch) << c.what;
    }
    if (c.support) {
      EXPECT_EQ(stack().count(), calls) << c.what << ": no call followed";
      if (!c.batch.empty()) {
        EXPECT_EQ(records.back().second, "Held;1;") << c.what;
      }
    }
  }
}

// run_into asks the next entry to show where it stands: the call entered
// is in source mode until the view is switched off.
TEST_F(Hits, AStepIntoShowsTheEnteredCallsLineAndTheViewsEndLeavesSourceMode) {
  Module* m = fns[0]->module;
  write_text_file("calls.cpp", "// source\n");
  SourceFile* calls_cpp = file(m, "calls.cpp", std::filesystem::absolute("calls.cpp").string().c_str());
  lines(calls_cpp, {{11, static_cast<std::int32_t>(kCode + 0x100)}, {12, static_cast<std::int32_t>(kCode + 0x180)}});
  fns[3]->module = module("bare.obj");
  hit(entry(0), 0x2F000, 0x2FF00, kCaller + 0x10);
  const struct {
    const char* what;
    int called;
    Batch batch;
  } cases[] = {
      {"a call with lines", 1, {"mInfo", "sourceline"}},
      {"a call without source",
       3,
       {"mInfo", "information:Unable to find source code for current program position"}},
  };
  for (const auto& c : cases) {
    // The request holds for one entry. The entry that takes it adds the source record, or the
    // reason there is none, to its own batch after mInfo, and clears the request even when no
    // source was found.
    monitor->request_step_into();
    hit(entry(c.called), 0x2EF00, 0x2F000, kCode + 0x20);
    EXPECT_EQ(batches.back(), c.batch) << c.what;
    EXPECT_FALSE(monitor->step_into_requested()) << c.what << ": one entry only";
    mdesc* top = stack().top();
    ASSERT_EQ(top->function, fns[c.called]);
    if (c.called == 1) {
      EXPECT_EQ(top->source_mode, calls_cpp);
      EXPECT_NE(monitor->options() & kMonSourceView, 0u);
      monitor->source_view_off();
      EXPECT_EQ(top->source_mode, nullptr);
      EXPECT_EQ(monitor->options() & kMonSourceView, 0u);
    } else {
      EXPECT_EQ(top->source_mode, nullptr) << c.what;
    }
    // Brings the program back into f0. Without this return the next hit would have the same frame
    // as the pending call and be rejected as the same activation.
    hit(kCode + 0x20, 0x2F000, 0x2FF00, 0);
    // Without a step the next entry shows nothing.
    hit(entry(c.called), 0x2EF00, 0x2F000, kCode + 0x20);
    EXPECT_EQ(batches.back(), Batch{"mInfo"}) << c.what;
    hit(kCode + 0x20, 0x2F000, 0x2FF00, 0);
  }
}

// The user's source stops wait for the program's first hit to be placed.
TEST_F(Hits, SourceStopsArePlacedAtTheFirstHitAndStopThere) {
  Module* m = fns[0]->module;
  write_text_file("calls.cpp", "// source\n");
  SourceFile* calls_cpp = file(m, "calls.cpp", std::filesystem::absolute("calls.cpp").string().c_str());
  SegmentLines* segment =
      lines(calls_cpp, {{11, static_cast<std::int32_t>(kCode + 0x100)}, {12, static_cast<std::int32_t>(kCode + 0x180)}});
  model().source_stops().add(m, calls_cpp, &segment->entries.back());
  const std::uint32_t line12 = kCode + 0x180;
  EXPECT_EQ(at(line12), nullptr);
  hit(entry(1), 0x2F000, 0x2FF00, kCaller + 0x10);
  ASSERT_NE(at(line12), nullptr) << "placed at the first hit";
  EXPECT_EQ(at(line12)->type, kBpLine);
  // Drops what the first hit sent, so that the comparison covers the line hit alone.
  uplink.events.clear();
  // A line point tells the user where the program stopped and then breaks, through the uplink. It
  // stays armed, so going on requires a step over it, unlike a return point that is released after
  // its last call.
  hit(line12, 0x2F000, 0x2FF00, kCaller + 0x10);
  EXPECT_EQ(uplink.events, (std::vector<std::string>{"information:stopping on file calls.cpp line 12", "break"}));
  EXPECT_NE(at(line12), nullptr) << "the stop stays for the next pass";
  EXPECT_EQ(process.steps.back(), line12);
}
