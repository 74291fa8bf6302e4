// Breakpoints: one record per address whatever roles it carries, the roles
// going away again, the run's set and the user's source stops.
#include <gtest/gtest.h>

#include "monitor/model/reply.h"
#include "support.h"

namespace {

class BreakpointTest : public ModelTest {
 public:
  void SetUp() override {
    ModelTest::SetUp();
    code = memory.map(0x1000, 0x100);
    for (int i = 0; i < 0x100; ++i) code[i] = 0x90;
    m = module("a.obj");
    src = file(m, "a.cpp");
    lines(src, {{10, 0x1000}, {11, 0x1008}, {12, 0x1010}, {13, 0x1018}});
    f = function(m, "f", 0x1000, 0x1000, 0x20);
    g = function(m, "g", 0x1001, 0x1040, 0x20);
    start_run();
  }

  LineEntry* line(std::uint32_t n) {
    std::uint16_t segment = 0;
    LineEntry* e = nullptr;
    EXPECT_TRUE(src->lines.find_line_number(n, segment, e));
    return e;
  }

  // One role planted at address.
  enum Role { kEntry, kReturn, kSetPoint, kUserStop };
  // Plants one role and gives back the record that carries it, which may be one that was already
  // at the address. Return points belong to g, entries and set points to f, so a test can see
  // whose function a shared record ends up with.
  Breakpoint* plant(Role role, std::uint32_t address) {
    switch (role) {
      case kEntry:
        return f->plant_breakpoint(kBpEntry, address);
      case kReturn:
        // The new record is handed over: if the address already has one, the role moves there and
        // the existing record comes back.
        return Breakpoint::plant_return_point(new Breakpoint(g, kBpReturn, address));
      case kSetPoint: {
        // set points of f after its line 10 entry; the one at address is ours
        f->entry = 0x1000;
        // Places set points on every line of f but the first, at 0x1008, 0x1010 and 0x1018, not
        // just at address.
        src->lines.set_function_setpoints(src, f, 0x1000);
        return set->find(address);
      }
      case kUserStop: {
        LineEntry* e = nullptr;
        for (auto& s : src->lines.segments)
          for (auto& entry : s->entries)
            if (static_cast<std::uint32_t>(entry.offset) == address) e = &entry;
        SourceStop* stop = model().source_stops().add_and_place(m, src, e);
        return stop ? stop->breakpoint : nullptr;
      }
    }
    return nullptr;
  }

  std::uint8_t* code = nullptr;
  Module* m = nullptr;
  SourceFile* src = nullptr;
  Function* f = nullptr;
  Function* g = nullptr;
};

struct MergeCase {
  const char* what;
  int first;
  int second;
  int type;
  // A pointer to member, because the parameters are built before any SetUp creates f and g.
  Function* BreakpointTest::*function;  // who the record belongs to afterwards (null: nobody)
  bool stop;                           // carries a user stop
  bool setpoint;
  // Return points planted on the record: 0 without one, 2 for two returns.
  std::uint32_t merges;
};

class Merges : public BreakpointTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merges, OneRecordPerAddress) {
  const MergeCase& c = GetParam();
  const std::uint32_t address = 0x1008;
  Breakpoint* first = plant(static_cast<Role>(c.first), address);
  ASSERT_NE(first, nullptr) << c.what;
  std::uint8_t program_byte = first->saved_byte;
  // The trap is in the code by now, so a second plant that saved the byte anew would store 0xCC.
  Breakpoint* second = plant(static_cast<Role>(c.second), address);
  Breakpoint* bp = set->find(address);
  ASSERT_NE(bp, nullptr) << c.what;
  EXPECT_EQ(bp, first) << c.what;
  if (second != nullptr) {
    EXPECT_EQ(second, first) << c.what;
  }
  EXPECT_EQ(bp->type, c.type) << c.what;
  EXPECT_EQ(bp->function, c.function ? this->*c.function : nullptr) << c.what;
  EXPECT_EQ(bp->stop_action() != nullptr, c.stop) << c.what;
  EXPECT_EQ((bp->flags & kBpSetPoint) != 0, c.setpoint) << c.what;
  EXPECT_EQ(bp->merge_count, c.merges) << c.what;
  EXPECT_EQ(bp->saved_byte, 0x90) << c.what;  // never the trap byte
  EXPECT_EQ(program_byte, 0x90) << c.what;
  EXPECT_EQ(code[address - 0x1000], 0xCC) << c.what;
}

// A return point keeps its function g whatever it shares the address with. Order matters in one
// pair: a return point stays kBpReturn when a user stop joins it, but a user stop that a return
// point joins becomes kBpReturnLine. An entry or set point combined with a user stop belongs to f.
INSTANTIATE_TEST_SUITE_P(
    Roles, Merges,
    ::testing::Values(
        MergeCase{"return point, then set point", BreakpointTest::kReturn, BreakpointTest::kSetPoint, kBpReturnLine,
                  &BreakpointTest::g, false, true, 1},
        MergeCase{"set point, then return point", BreakpointTest::kSetPoint, BreakpointTest::kReturn, kBpReturnLine,
                  &BreakpointTest::g, false, true, 1},
        MergeCase{"two returns to one address", BreakpointTest::kReturn, BreakpointTest::kReturn, kBpReturn,
                  &BreakpointTest::g, false, false, 2},
        MergeCase{"entry, then user stop", BreakpointTest::kEntry, BreakpointTest::kUserStop, kBpEntry,
                  &BreakpointTest::f, true, false, 0},
        MergeCase{"user stop, then entry", BreakpointTest::kUserStop, BreakpointTest::kEntry, kBpEntry,
                  &BreakpointTest::f, true, false, 0},
        MergeCase{"set point, then user stop", BreakpointTest::kSetPoint, BreakpointTest::kUserStop, kBpLine,
                  &BreakpointTest::f, true, true, 0},
        MergeCase{"return point, then user stop", BreakpointTest::kReturn, BreakpointTest::kUserStop, kBpReturn,
                  &BreakpointTest::g, true, false, 1},
        MergeCase{"user stop, then return point", BreakpointTest::kUserStop, BreakpointTest::kReturn, kBpReturnLine,
                  &BreakpointTest::g, true, false, 1}));

TEST_F(BreakpointTest, EntryAndStopGiveTheSameRecordInEitherOrder) {
  Breakpoint* a = plant(kEntry, 0x1008);
  plant(kUserStop, 0x1008);
  Breakpoint* b = plant(kUserStop, 0x1010);
  plant(kEntry, 0x1010);
  EXPECT_EQ(a->type, b->type);
  EXPECT_EQ(a->function, b->function);
  EXPECT_EQ(a->file, b->file);
  EXPECT_NE(a->stop_action(), nullptr);
  EXPECT_NE(b->stop_action(), nullptr);
  EXPECT_EQ(fault_log(), "");
}

TEST_F(BreakpointTest, SetPointsSkipTheFirstLine) {
  // Line 10 spans two entries: neither is a set point.
  src->lines.segments.clear();
  lines(src, {{10, 0x1000}, {10, 0x1004}, {11, 0x1008}, {12, 0x1010}, {14, 0x1020}});
  src->lines.set_function_setpoints(src, f, 0x1000);
  EXPECT_EQ(set->find(0x1000), nullptr);
  EXPECT_EQ(set->find(0x1004), nullptr);
  ASSERT_NE(set->find(0x1008), nullptr);
  ASSERT_NE(set->find(0x1010), nullptr);
  EXPECT_EQ(set->find(0x1020), nullptr);  // past the function
  EXPECT_EQ(f->setpoints().size(), 2u);
  EXPECT_EQ(set->find(0x1008)->type, kBpLine);
}

TEST_F(BreakpointTest, FirstLineComparesAsSixteenBits) {
  // The line of an entry is its low 16 bits: 0x1000a is line 10 again.
  src->lines.segments.clear();
  // 0x1000a & 0xFFFF is 0x000a, the same 10 as the first entry's line.
  lines(src, {{10, 0x1000}, {0x1000a, 0x1004}, {11, 0x1008}});
  src->lines.set_function_setpoints(src, f, 0x1000);
  EXPECT_EQ(set->find(0x1004), nullptr);
  EXPECT_NE(set->find(0x1008), nullptr);
  EXPECT_EQ(set->size(), 1u);
}

TEST_F(BreakpointTest, NoLineInTheFunctionIsAFault) {
  Function* far = function(m, "far", 0x1002, 0x2000, 0x10);
  src->lines.set_function_setpoints(src, far, 0x2000);
  EXPECT_NE(fault_log().find("Can't set function setpoints for far@1002"), std::string::npos);
  EXPECT_EQ(set->size(), 0u);
}

TEST_F(BreakpointTest, DroppingTheSetPointRole) {
  plant(kReturn, 0x1010);
  plant(kSetPoint, 0x1008);  // places 0x1008, 0x1010, 0x1018
  LineEntry* stop_line = line(13);
  model().source_stops().add_and_place(m, src, stop_line);
  ASSERT_EQ(f->setpoints().size(), 3u);
  f->clear_setpoints();
  EXPECT_TRUE(f->setpoints().empty());
  EXPECT_EQ(set->find(0x1008), nullptr);               // a plain set point goes
  EXPECT_EQ(code[8], 0x90);                            // and its byte is back
  ASSERT_NE(set->find(0x1010), nullptr);               // return and set point: a return point again
  EXPECT_EQ(set->find(0x1010)->type, kBpReturn);
  ASSERT_NE(set->find(0x1018), nullptr);               // the user stop stays
  EXPECT_FALSE(set->find(0x1018)->flags & kBpSetPoint);
}

TEST_F(BreakpointTest, ReleaseDuringItsOwnHitOnlyMarks) {
  Breakpoint* bp = plant(kEntry, 0x1008);
  // Stands for a hit still being handled, whose code may go on using the record; release then just
  // marks it. Clearing the flag deletes nothing by itself: the second release does.
  bp->flags |= kBpHandling;
  bp->release();
  EXPECT_EQ(set->find(0x1008), bp);
  EXPECT_TRUE(bp->flags & kBpDeleteAfter);
  bp->flags &= ~kBpHandling;
  bp->release();
  EXPECT_EQ(set->find(0x1008), nullptr);
  EXPECT_EQ(code[8], 0x90);
}

TEST_F(BreakpointTest, ReleaseKeepsAStopAsALineBreakpoint) {
  Breakpoint* bp = plant(kEntry, 0x1008);
  plant(kUserStop, 0x1008);
  bp->release();
  ASSERT_EQ(set->find(0x1008), bp);
  EXPECT_EQ(bp->type, kBpLine);
  // A stop whose line is unknown cannot stay.
  Breakpoint* lone = f->plant_breakpoint(kBpEntry, 0x1030);
  lone->set_stop_action(std::make_unique<StopAction>());
  lone->release();
  EXPECT_EQ(set->find(0x1030), nullptr);
  EXPECT_NE(fault_log().find("complete function omitted"), std::string::npos);
}

TEST_F(BreakpointTest, ClearStop) {
  Breakpoint* stop = plant(kUserStop, 0x1010);
  stop->clear_stop();
  EXPECT_EQ(set->find(0x1010), nullptr);  // a plain user stop goes with its stop
  Breakpoint* entry = plant(kEntry, 0x1008);
  plant(kUserStop, 0x1008);
  entry->clear_stop();
  EXPECT_EQ(set->find(0x1008), entry);
  entry->clear_stop();
  EXPECT_NE(fault_log().find("actionD == 0"), std::string::npos);
}

TEST_F(BreakpointTest, DropExcludedKeepsUserStopsAndReturnPoints) {
  Breakpoint* entry = f->plant_entry_breakpoint(0, 0);  // at 0x1000: the default convention
  ASSERT_NE(entry, nullptr);
  plant(kUserStop, 0x1010);
  // Also belongs to f, which is excluded below, and must survive all the same.
  Breakpoint* ret = Breakpoint::plant_return_point(new Breakpoint(f, kBpReturn, 0x1018));
  f->flags |= kFnExcluded;
  set->drop_excluded();
  EXPECT_EQ(set->find(0x1000), nullptr);
  // The flag has to go with the breakpoint, or f would count as planted with no trap at its entry.
  EXPECT_FALSE(f->flags & kFnEntryPlanted);
  EXPECT_NE(set->find(0x1010), nullptr);
  EXPECT_EQ(set->find(0x1018), ret);
  EXPECT_EQ(fault_log(), "");
}

TEST_F(BreakpointTest, ReleaseFunctionWalksSafely) {
  // Eight records, 0x1000 to 0x101C, all to be removed in one call: taking one out during the walk
  // must not lose the next.
  for (std::uint32_t a = 0x1000; a < 0x1020; a += 4) f->plant_breakpoint(kBpEntry, a);
  g->plant_breakpoint(kBpEntry, 0x1040);
  set->release_function(f);
  EXPECT_EQ(set->size(), 1u);
  EXPECT_NE(set->find(0x1040), nullptr);
}

TEST_F(BreakpointTest, DestroyedSetLeavesNoReferences) {
  plant(kSetPoint, 0x1008);
  SourceStop* stop = model().source_stops().add_and_place(m, src, line(13));
  ASSERT_NE(stop, nullptr);
  ASSERT_FALSE(f->setpoints().empty());
  // Destroys the set and its records. The function and the source stop both outlive them, so their
  // pointers to those records must be cleared or they would dangle.
  end_run();
  EXPECT_TRUE(f->setpoints().empty());
  EXPECT_EQ(stop->breakpoint, nullptr);
  // The next run places the stop afresh.
  start_run();
  model().source_stops().place_all();
  ASSERT_NE(stop->breakpoint, nullptr);
  EXPECT_EQ(set->find(0x1018), stop->breakpoint);
}

TEST_F(BreakpointTest, SourceStops) {
  SourceStopList& stops = model().source_stops();
  ASSERT_NE(stops.add_and_place(m, src, line(12)), nullptr);
  // A duplicate gives null and an error for the user, and the list stays at one stop.
  EXPECT_EQ(stops.add_and_place(m, src, line(12)), nullptr);
  ASSERT_EQ(uplink.errors.size(), 1u);
  EXPECT_EQ(uplink.errors[0], "stop already placed on a.cpp:12");
  EXPECT_EQ(stops.size(), 1u);

  // add just lists the stop; there is no breakpoint to take away, so remove is enough.
  // remove_and_unplace below also takes the breakpoint out of the set.
  stops.add(m, src, line(11));  // not placed
  EXPECT_TRUE(stops.remove("a.cpp", 11));
  EXPECT_FALSE(stops.remove("a.cpp", 99));
  EXPECT_EQ(uplink.errors.back(), "Unable to find bp at a.cpp:99");
  EXPECT_TRUE(stops.remove_and_unplace("a.cpp", 12));
  EXPECT_EQ(set->find(0x1010), nullptr);
  EXPECT_TRUE(stops.empty());
}

TEST_F(BreakpointTest, StopListAndReport) {
  SourceStopList& stops = model().source_stops();
  stops.add(m, src, line(11));
  stops.add(m, src, line(13));
  ReplyBuffer reply;
  stops.list(reply.writer());
  char id[12];
  id_text(id, src->id());
  // The last stop added comes first; each is id, file and line, and a 0 closes the list.
  EXPECT_EQ(std::string(reply.str()), std::string(id) + ";a.cpp;13;" + id + ";a.cpp;11;0");
  Breakpoint* bp = plant(kUserStop, 0x1010);
  Breakpoint::report_stop(bp);
  Breakpoint::report_stop(nullptr);
  // Has no source file and no stop, and is not in the set. Its report still sends two events,
  // while the null one before it sends none, which makes 4 in all.
  Breakpoint lone(f, kBpEntry, 0x1040);
  Breakpoint::report_stop(&lone);
  ASSERT_EQ(uplink.events.size(), 4u);
  EXPECT_EQ(uplink.events[0], "information:stopping on file a.cpp line 12");
  EXPECT_EQ(uplink.events[1], "break");
  EXPECT_EQ(uplink.events[2], "information:stopping on file InternalError! sf == 0 line 0");
  EXPECT_NE(fault_log().find("bp == 0"), std::string::npos);
}

}  // namespace
