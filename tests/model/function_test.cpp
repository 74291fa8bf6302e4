// Functions: exclusion, entry planting, entry addresses, the function table.
#include <gtest/gtest.h>

#include "monitor/model/namecon.h"
#include "monitor/model/reply.h"
#include "support.h"

namespace {

class FunctionTest : public ModelTest {};

// --- is_excluded -----------------------------------------------------------------

struct ExcludedCase {
  const char* what;
  // Bits added to whatever the function helper has already set, so a row names just the bits it is
  // about.
  std::uint32_t function_flags;
  bool module_excluded;
  std::uint32_t class_flags;
  bool excluded;
};

// Runs the test body once for each row; the row's own text is what a failure prints.
class IsExcluded : public FunctionTest, public ::testing::WithParamInterface<ExcludedCase> {};

TEST_P(IsExcluded, Table) {
  const ExcludedCase& c = GetParam();
  Module* m = module("a.obj");
  ClassDescriptor* cls = klass("Shape", 8);
  cls->flags |= c.class_flags;
  if (c.module_excluded) m->flags |= kModExcluded;
  Function* f = function(m, "f", 0x1000, 0x100, 0x20, cls, 0);
  f->flags |= c.function_flags;
  EXPECT_EQ(f->is_excluded(), c.excluded) << c.what;
}

// The rows fix the precedence. A stop or WinMain bit beats the exclusions it is paired with here,
// even the user's own, while a constructor or destructor outlives the exclusion of its class and
// gives way only when the class is wholly excluded as well.
INSTANTIATE_TEST_SUITE_P(
    Rules, IsExcluded,
    ::testing::Values(
        ExcludedCase{"plain", 0, false, 0, false},
        ExcludedCase{"excluded by the user", kFnExcluded, false, 0, true},
        ExcludedCase{"override of an excluded virtual", kFnOverrideExcluded, false, 0, true},
        ExcludedCase{"declared only", kFnDeclaredOnly, false, 0, true},
        ExcludedCase{"static initialiser", kFnStaticInit, false, 0, true},
        ExcludedCase{"module excluded", 0, true, 0, true},
        ExcludedCase{"class excluded", 0, false, kClassExcluded, true},
        ExcludedCase{"constructor of an excluded class", kFnConstructor, false, kClassExcluded, false},
        ExcludedCase{"destructor of an excluded class", kFnDestructor, false, kClassExcluded, false},
        ExcludedCase{"constructor of a wholly excluded class", kFnConstructor, false,
                     kClassExcluded | kClassWhollyExcluded, true},
        ExcludedCase{"stop at entry in an excluded module", kFnStopEntry, true, 0, false},
        ExcludedCase{"stop at exit, excluded by the user", kFnStopExit | kFnExcluded, false, 0, false},
        ExcludedCase{"WinMain in an excluded module", kFnWinMain, true, kClassWhollyExcluded, false}));

// --- should_plant_entry ------------------------------------------------------------

struct PlantCase {
  const char* what;
  bool constructor_loading;
  std::uint32_t function_flags;
  bool class_ctors_with_code;  // the class has a constructor with code
  bool class_ctor_declared_only;
  bool plant;
  // Expected in the one row where planting is put off; an excluded function is not planted either,
  // but leaves no mark.
  bool waits;  // the class is marked as waiting for its first object
};

class ShouldPlant : public FunctionTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(ShouldPlant, Table) {
  const PlantCase& c = GetParam();
  if (c.constructor_loading) options |= kOptConstructorLoading;
  Module* m = module("a.obj");
  ClassDescriptor* cls = klass("Shape", 8);
  // The constructors are made before the member under test, so the class already has them when the
  // planting question is asked.
  if (c.class_ctors_with_code) function(m, "Shape", 0x1001, 0x10, 0x20, cls, kFnConstructor);
  if (c.class_ctor_declared_only) function(m, "Shape", 0x1002, 0, 0, cls, kFnConstructor | kFnDeclaredOnly);
  Function* f = function(m, "area", 0x1003, 0x100, 0x20, cls, c.function_flags);
  EXPECT_EQ(f->should_plant_entry(), c.plant) << c.what;
  // Read after should_plant_entry, so that a mark left by the decision to wait is seen.
  EXPECT_EQ(cls->first_object_mark == 1, c.waits) << c.what;
}

// With constructor_loading on, a member waits only if its class has constructors and all of them
// have code. One declared-only constructor ends the waiting, even beside one with code.
// Constructors, static functions and functions with a stop do not wait.
INSTANTIATE_TEST_SUITE_P(
    Rules, ShouldPlant,
    ::testing::Values(
        PlantCase{"without constructor_loading every function", false, 0, true, false, true, false},
        PlantCase{"member of a class whose constructors have code waits", true, 0, true, false, false, true},
        PlantCase{"a constructor itself", true, kFnConstructor, true, false, true, false},
        PlantCase{"a function with a stop", true, kFnStopExit, true, false, true, false},
        PlantCase{"a static function", true, kFnStatic, true, false, true, false},
        PlantCase{"class without constructor", true, 0, false, false, true, false},
        PlantCase{"class with a declared-only constructor", true, 0, true, true, true, false},
        PlantCase{"an excluded function never", false, kFnExcluded, true, false, false, false}));

// --- entry addresses -----------------------------------------------------------------

struct EntryCase {
  const char* what;
  // Used only when it is above 0 and below the length; otherwise the prologue bytes decide.
  std::uint32_t fixed;
  std::uint16_t length;
  std::vector<std::uint8_t> code;
  std::uint32_t expected_offset;  // from the function's start
  // False where an address is still computed but load sets no breakpoint there.
  bool planted;
};

class EntryAddress : public FunctionTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryAddress, Table) {
  const EntryCase& c = GetParam();
  const std::uint32_t start = 0x401000;
  std::vector<std::uint8_t> code = c.code;
  // Pads with one-byte no-ops to at least four bytes past the function, so the code after its end
  // is readable too. Length 5 with six given bytes maps nine, and the EC at offset 5 is there to
  // be found if a search runs past the end.
  code.resize(std::max<std::size_t>(code.size(), c.length + 4), 0x90);
  memory.map_bytes(start, code);
  Module* m = module("a.obj");
  m->convention = codeview_convention();
  Function* f = function(m, "f", 0x1000, start, c.length);
  f->fixed_entry_offset = c.fixed;
  // Asked before the run starts: the address is worked out from the code bytes alone and needs no
  // breakpoint set.
  EXPECT_EQ(f->entry_address(0, 0), start + c.expected_offset) << c.what;
  BreakpointSet& bps = start_run();
  f->load(0, 0);
  EXPECT_EQ(bps.find(start + c.expected_offset) != nullptr, c.planted) << c.what;
  // The count catches a breakpoint planted at some other address, which the look-up above would
  // miss.
  EXPECT_EQ(bps.size(), c.planted ? 1u : 0u) << c.what;
  // Holds for the rows without an entry too: a function counts as loaded even if nothing was
  // planted.
  EXPECT_TRUE(f->flags & kFnLoaded);
  if (c.planted) {
    // 0xCC is the x86 int3 instruction, which traps when it is executed.
    EXPECT_EQ(memory.byte_at(start + c.expected_offset), 0xCC) << c.what;
  }
}

// Without a usable fixed offset the entry lies just after the first 8B EC pair that fits inside
// the length. For 55 8B EC the pair starts at 1, giving 1 + 2 = 3. The bytes are searched, not
// decoded, so a pair inside a B8 instruction counts as well. A pair cut by the end, as with length
// 5 and 8B at offset 4, is no match and gives 0. Length 5 is still planted, while length 3 is not,
// although its address comes out as 2.
INSTANTIATE_TEST_SUITE_P(
    Rules, EntryAddress,
    ::testing::Values(
        EntryCase{"fixed entry offset", 6, 0x20, {0x55, 0x8B, 0xEC}, 6, true},
        EntryCase{"fixed offset at the length: prologue rule", 0x20, 0x20, {0x55, 0x8B, 0xEC}, 3, true},
        EntryCase{"fixed offset past the length: prologue rule", 0x40, 0x20, {0x90, 0x90}, 0, true},
        EntryCase{"8B EC first", 0, 0x10, {0x55, 0x8B, 0xEC, 0x90}, 3, true},
        EntryCase{"8B EC at the last position", 0, 6, {0x90, 0x90, 0x90, 0x90, 0x8B, 0xEC}, 6, true},
        EntryCase{"8B at the last byte only", 0, 5, {0x90, 0x90, 0x90, 0x90, 0x8B, 0xEC}, 0, true},
        EntryCase{"8B EC inside another instruction", 0, 8, {0xB8, 0x8B, 0xEC, 0x00, 0x00}, 3, true},
        EntryCase{"8B followed by another byte", 0, 8, {0x8B, 0x45, 0x8B, 0xEC}, 4, true},
        EntryCase{"none found: the first byte", 0, 8, {0x55, 0x89, 0xE5}, 0, true},
        EntryCase{"3 bytes without fixed offset: no entry", 0, 3, {0x8B, 0xEC, 0xC3}, 2, false},
        EntryCase{"length 0 without fixed offset: no entry", 0, 0, {}, 0, false}));

// The bytes hold the 8B EC pair that gives offset 3 under the codeview convention; here it is
// ignored and the entry stays at 0x2000.
TEST_F(FunctionTest, DefaultConventionPutsTheEntryAtTheStart) {
  memory.map_bytes(0x2000, {0x55, 0x8B, 0xEC, 0x90, 0x90, 0x90});
  Module* m = module("a.obj", false);
  Function* f = function(m, "f", 0x1000, 0x2000, 6);
  EXPECT_EQ(f->entry_address(0, 0), 0x2000u);
  EXPECT_EQ(default_convention()->detail_flag(), 0);
  EXPECT_EQ(second_convention()->detail_flag(), 1);
  EXPECT_EQ(codeview_convention()->detail_flag(), 0);
}

// The second argument of load is added to the stored start: 0x500000 + 0x100 = 0x500100, and the
// fixed offset of 4 then puts the entry at 0x500104. Only memory at the moved address is mapped,
// so planting at the unmoved one could not work.
TEST_F(FunctionTest, BaseMovesTheEntry) {
  memory.map_bytes(0x500100, std::vector<std::uint8_t>(0x40, 0x90));
  Module* m = module("a.obj");
  Function* f = function(m, "f", 0x1000, 0x100, 0x20);
  f->fixed_entry_offset = 4;
  BreakpointSet& bps = start_run();
  f->load(0, 0x500000);
  EXPECT_EQ(f->absolute_start, 0x500100u);
  EXPECT_EQ(f->entry, 0x500104u);
  EXPECT_NE(bps.find(0x500104), nullptr);
}

// --- WinMain ---------------------------------------------------------------------------

TEST_F(FunctionTest, WinMainNames) {
  // A name counts when it is WinMain or LibMain, in that spelling or in capitals, and then either
  // ends or goes on with an @ suffix. Longer words and the all-lowercase form do not count.
  struct Case {
    const char* stored;
    bool winmain;
  } cases[] = {{"WinMain", true},     {"WINMAIN", true},      {"WinMain@1004", true}, {"WinMainX", false},
               {"WinMain_2", false},  {"LibMain@10", true},   {"LIBMAIN", true},      {"LibMainly", false},
               {"winmain", false},    {"WinMai", false}};
  Module* m = module("a.obj");
  start_run();
  std::uint32_t offset = 0x1000;
  for (const Case& c : cases) {
    Function* f = model().adopt(new Function);
    // The name is in place before set_module and load, and the flag is read only after both.
    f->name = c.stored;
    f->offset = offset;
    offset += 0x100;
    f->set_module(m);
    f->load(0, 0);
    EXPECT_EQ((f->flags & kFnWinMain) != 0, c.winmain) << c.stored;
  }
}

// --- planting ----------------------------------------------------------------------------

TEST_F(FunctionTest, SecondEntryAtOneAddressKeepsOneBreakpoint) {
  memory.map(0x1000, 0x40);
  Module* m = module("a.obj");
  Function* f = function(m, "f", 0x1000, 0x1000, 0x20);
  f->fixed_entry_offset = 4;
  BreakpointSet& bps = start_run();
  Breakpoint* first = f->plant_entry_breakpoint(0, 0);
  // The second call must find the breakpoint already at 0x1004 and leave its saved byte alone.
  // Reading memory again would save the 0xCC just written, and taking the breakpoint away would
  // then put the trap back in place of the program's code.
  Breakpoint* second = f->plant_entry_breakpoint(0, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(bps.size(), 1u);
  EXPECT_EQ(first->saved_byte, 0);  // the program's byte, not the trap byte
  EXPECT_EQ(fault_log(), "");
}

// The same double planting as in the test before, but with compiler_kind 0 it is reported. The
// address in the message is the start plus the fixed offset, 0x1000 + 4.
TEST_F(FunctionTest, SecondEntryOfAnotherCompilerIsAFault) {
  memory.map(0x1000, 0x40);
  Module* m = module("a.obj");
  m->compiler_kind = 0;
  Function* f = function(m, "f", 0x1000, 0x1000, 0x20);
  f->fixed_entry_offset = 4;
  start_run();
  f->plant_entry_breakpoint(0, 0);
  f->plant_entry_breakpoint(0, 0);
  EXPECT_NE(fault_log().find("Unexpected status of 2 when loading at 00001004 in function f@1000"),
            std::string::npos)
      << fault_log();
}

// With compiler_kind 0 a second planting is normally a fault. A breakpoint marked for deletion is
// the exception: it is taken back into use, the same object is returned, its mark goes and nothing
// is logged.
TEST_F(FunctionTest, DeleteAfterMarkIsClearedByReplanting) {
  memory.map(0x1000, 0x40);
  Module* m = module("a.obj");
  m->compiler_kind = 0;
  Function* f = function(m, "f", 0x1000, 0x1000, 0x20);
  f->fixed_entry_offset = 4;
  start_run();
  Breakpoint* bp = f->plant_entry_breakpoint(0, 0);
  bp->flags |= kBpDeleteAfter;
  EXPECT_EQ(f->plant_entry_breakpoint(0, 0), bp);
  EXPECT_FALSE(bp->flags & kBpDeleteAfter);
  EXPECT_EQ(fault_log(), "");
}

// start_run is left out, so there is no breakpoint set to plant into; the caller gets null and the
// log names the function.
TEST_F(FunctionTest, PlantWithoutRunIsAFaultNotACrash) {
  Module* m = module("a.obj");
  Function* f = function(m, "f", 0x1000, 0x1000, 0x20);
  f->fixed_entry_offset = 4;
  EXPECT_EQ(f->plant_entry_breakpoint(0, 0), nullptr);
  EXPECT_NE(fault_log().find("no breakpoint set for f@1000"), std::string::npos);
}

TEST_F(FunctionTest, FailedArmRestoresNothing) {
  // The code is not readable: the trap byte cannot be written, and taking
  // the breakpoint away must not write a byte that was never saved.
  Module* m = module("a.obj");
  // Nothing is mapped at 0x7000, so the access at 0x7004 fails.
  Function* f = function(m, "f", 0x1000, 0x7000, 0x20);
  f->fixed_entry_offset = 4;
  BreakpointSet& bps = start_run();
  Breakpoint* bp = f->plant_entry_breakpoint(0, 0);
  // A failed arming still yields a breakpoint object that belongs to the set; callers have to ask
  // armed() to learn whether the trap is in place.
  ASSERT_NE(bp, nullptr);
  EXPECT_FALSE(bp->armed());
  // Counted after the failed arming, so that only a write made by remove can change the number.
  int writes = memory.writes();
  bp->remove();
  EXPECT_EQ(memory.writes(), writes);
  EXPECT_EQ(bps.size(), 0u);
}

// --- names -------------------------------------------------------------------------------

TEST_F(FunctionTest, NamesFromTheReader) {
  Module* m = module("a.obj");
  std::uint32_t i = types().int_type();
  Function* f = function(m, "sum", 0x1000, 0x100, 0x10);
  f->parameters.append(variable("a", i, 8));
  // The last argument marks this parameter as the object pointer. It stands between the other two,
  // and the full name must skip it without leaving an extra comma.
  f->parameters.append(variable("this", types().char_pointer(), 12, true));
  f->parameters.append(variable("b", types().char_pointer(), 16));
  EXPECT_STREQ(f->um_name(), "sum");
  EXPECT_STREQ(f->full_name(), "sum(int,char *)");
  Function* g = function(m, "none", 0x1001, 0x200, 0x10);
  EXPECT_STREQ(g->full_name(), "none()");
  // With no object pointer among its parameters, the function ends up flagged as static although
  // the test never set that bit.
  EXPECT_EQ(g->this_auto(), nullptr);
  EXPECT_TRUE(g->flags & kFnStatic);
  // A placeholder has just its text: both names return it unchanged, with no parameter list added.
  Function* p = Function::placeholder("ghost@12");
  EXPECT_STREQ(p->um_name(), "ghost@12");
  EXPECT_STREQ(p->full_name(), "ghost@12");
  // It was never put into a table, so the test still owns it.
  delete p;
}

// After the id, a record has the declaration, a 0, and a last field that is 1 for a listed
// function in use and 0 for an excluded one. Constructors and destructors show no return type even
// though these rows give them int.
TEST_F(FunctionTest, ListEntries) {
  Module* m = module("a.obj");
  ClassDescriptor* shape = klass("Shape", 8);
  FakeType blank;  // a type the reader gives no text for
  blank.kind = kKindBlank;
  struct Case {
    const char* name;
    std::uint32_t flags;
    // No type and a type without text differ in the output: index 0 writes nothing before the
    // name, while the blank type still leaves its separating space.
    std::uint32_t return_type;  // 0: none
    const char* record;         // after the id
  } cases[] = {
      {"Shape::area", kFnVirtual, types().int_type(), ";virtual int Shape::area();0;1;"},
      {"Shape::count", kFnStatic, types().int_type(), ";static int Shape::count();0;1;"},
      {"Shape::Shape", kFnConstructor, types().int_type(), ";Shape::Shape();0;1;"},
      {"Shape::~Shape", kFnDestructor, types().int_type(), ";Shape::~Shape();0;1;"},
      {"Shape::old", 0, types().add(blank), "; Shape::old();0;1;"},
      {"Shape::untyped", kFnExcluded, 0, ";Shape::untyped();0;0;"},
  };
  std::uint32_t offset = 0x1000;
  for (const Case& c : cases) {
    offset += 0x100;
    Function* f = function(m, c.name, offset, offset, 0x10, shape, c.flags);
    f->return_type.set_index(c.return_type);
    ReplyBuffer reply;
    f->format_list_entry(reply.writer());
    char id[12];
    // Ids are handed out at run time, so the expected text is put together from the function's
    // real id.
    EXPECT_EQ(std::string(reply.str()), std::string(id_text(id, f->id())) + c.record) << c.name;
  }
}

// --- the function table -------------------------------------------------------------------

TEST_F(FunctionTest, RemovingAPatternKeepsWhatAnotherCovers) {
  Module* m = module("a.obj");
  Function* draw = function(m, "draw_all", 0x1000, 0x100, 0x10);
  Function* dump = function(m, "dump", 0x1001, 0x200, 0x10);
  Function* other = function(m, "other", 0x1002, 0x300, 0x10);
  FunctionTable& table = model().functions();
  // A pattern takes effect at once on functions already in the table: d* catches draw_all and
  // dump.
  table.add_re("d*");
  table.add_re("draw*");
  EXPECT_TRUE(draw->flags & kFnExcluded);
  EXPECT_TRUE(dump->flags & kFnExcluded);
  EXPECT_FALSE(other->flags & kFnExcluded);
  // draw_all stays excluded because draw* still matches it; dump has no other pattern and is
  // freed.
  table.remove_re("d*");
  EXPECT_TRUE(draw->flags & kFnExcluded);
  EXPECT_FALSE(dump->flags & kFnExcluded);
  // Removing a pattern that was never added is logged and leaves draw* in force, which is why
  // filters are still active afterwards.
  table.remove_re("nothing*");
  EXPECT_NE(fault_log().find("mre nothing* not found"), std::string::npos);
  EXPECT_TRUE(table.filters_active());
  table.remove_re("draw*");
  EXPECT_FALSE(table.filters_active());
}

TEST_F(FunctionTest, ExcludeByIdAndUnknownIds) {
  Module* m = module("a.obj");
  Function* f = function(m, "f", 0x1000, 0x100, 0x10);
  char id[12];
  id_text(id, f->id());
  // A bad id does not stop the good one from being applied. The text ffffff is valid hex but
  // belongs to no function, and zz is not hex at all; both are reported the same way.
  model().functions().set_excluded({id, "ffffff", "zz"}, true);
  EXPECT_TRUE(f->flags & kFnExcluded);
  EXPECT_NE(fault_log().find("Unable to translate ffffff"), std::string::npos);
  EXPECT_NE(fault_log().find("Unable to translate zz"), std::string::npos);
  EXPECT_EQ(function_of_id(id), f);
  EXPECT_EQ(function_of_id("0"), nullptr);
}

TEST_F(FunctionTest, ClearFiltersClearsOverrideExclusion) {
  // Set before the exclusion below, so that excluding Shape::area also reaches its override in
  // Circle.
  options |= kOptVirtualExclude;
  Module* m = module("a.obj");
  ClassDescriptor* shape = klass("Shape", 8);
  ClassDescriptor* circle = klass("Circle", 12);
  base(circle, shape, 0);
  Function* area = function(m, "Shape::area", 0x1000, 0x100, 0x10, shape, kFnVirtual);
  Function* circle_area = function(m, "Circle::area", 0x1000, 0x200, 0x10, circle, kFnVirtual);
  FunctionTable& table = model().functions();
  table.exclude(area, true);
  EXPECT_TRUE(circle_area->flags & kFnOverrideExcluded);
  EXPECT_TRUE(circle_area->is_excluded());
  // Set only after the exclusion checks, since a stop would lift the exclusion of area. It gives
  // clear_filters a stop to remove as well.
  area->set_stop(true, true);
  table.clear_filters();
  EXPECT_FALSE(area->flags & (kFnExcluded | kFnStopEntry));
  EXPECT_FALSE(circle_area->flags & kFnOverrideExcluded);
  EXPECT_FALSE(circle_area->is_excluded());
}

TEST_F(FunctionTest, ClearFiltersDestroysPlaceholders) {
  FunctionTable& table = model().functions();
  Function* p = Function::placeholder("ghost@12");
  // A result of 0 means the table took the placeholder, which from then on is the table's to
  // destroy.
  ASSERT_EQ(table.insert(p), 0);
  // Kept now because p must not be touched once clear_filters has destroyed it; the number is
  // enough to show that the registry entry went too.
  std::uint32_t id = p->id();
  table.clear_filters();
  EXPECT_EQ(table.find("ghost@12"), nullptr);
  EXPECT_EQ(model().function_ids().find(id), nullptr);
}

TEST_F(FunctionTest, VisibleAutosBeyondTheFunctionIsAFault) {
  Module* m = module("a.obj");
  Function* f = function(m, "f", 0x1000, 0x100, 0x10);
  // Loading fills in the absolute start that visible_autos compares with.
  f->load(0, 0);
  // The function runs from 0x100 for 0x10 bytes, so 0x120 is outside. The end itself, 0x110, is
  // still accepted, as the last check shows.
  EXPECT_EQ(f->visible_autos(0x120), nullptr);
  EXPECT_NE(fault_log().find("f: abs_addressD 100 abs_address 120 lengthD 10"), std::string::npos) << fault_log();
  EXPECT_NE(f->visible_autos(0x110), nullptr);
}

TEST_F(FunctionTest, ReturnValueShapedByType) {
  Module* m = module("a.obj");
  FakeType s;
  s.kind = kKindShort;
  s.size = 2;
  FakeType d;
  d.kind = kKindDouble;
  d.size = 8;
  struct Case {
    std::uint32_t type;
    bool value;
    std::uint32_t expected;
  } cases[] = {{types().add(s), true, 0x5678}, {types().char_type(), true, 0x78}, {types().int_type(), true, 0x12345678},
               {types().add(d), false, 0}};
  NTFrame& frame = target.frame();
  // One register value serves every row: a short takes its low two bytes, 0x5678, a char the
  // lowest one, 0x78, and an int all four. A double is not returned in eax, so no value is
  // expected for it.
  frame.context().registers().eax = 0x12345678;
  for (const Case& c : cases) {
    // The type index doubles as offset and start, which keeps the functions of the loop apart.
    Function* f = function(m, "r", c.type, 0x100 + c.type, 0x10);
    f->return_type.set_index(c.type);
    GPtr out;
    // Declared beside the pointer because a scalar result is kept in it and must live as long as
    // the pointer is read.
    ReturnValue buffer;
    EXPECT_EQ(f->return_value(out, frame, buffer), c.value);
    if (!c.value) continue;
    std::uint32_t v = 0;
    // Reads four bytes even for a char or short, so the bytes above the value have to be zero.
    EXPECT_TRUE(out.read_bytes(&v, sizeof v));
    EXPECT_EQ(v, c.expected);
  }
  // For a class, eax holds the address of the object rather than the value, so the result points
  // into the program's memory and not into the local buffer.
  std::uint32_t object = types().class_type("Obj", 8);
  Function* f = function(m, "o", object, 0x900, 0x10);
  f->return_type.set_index(object);
  GPtr out;
  ReturnValue buffer;
  EXPECT_TRUE(f->return_value(out, frame, buffer));
  EXPECT_FALSE(out.is_local());
  EXPECT_EQ(out.rm_ptr(), 0x12345678u);
}

TEST(NameConventionTest, ClassAndMemberParts) {
  NameConvention* c = default_convention();
  // A "::" inside template arguments is not the class's own.
  EXPECT_EQ(c->class_part("Map<std::string,List<int>>::find"), "Map<std::string,List<int>>");
  // Only the outermost class is returned for a nested name.
  EXPECT_EQ(c->class_part("Outer::Inner::f"), "Outer");
  // A name without a qualifier has no class part, and the result tests as false.
  EXPECT_FALSE(c->class_part("plain"));
  EXPECT_EQ(c->is_constructor("Shape::Shape"), 1);
  EXPECT_EQ(c->is_constructor("Shape::area"), 0);
  EXPECT_EQ(c->is_destructor("Shape::~Shape"), 1);
  // The part after the tilde has to repeat the class name; a tilde alone does not make a
  // destructor.
  EXPECT_EQ(c->is_destructor("Shape::~Other"), 0);
  EXPECT_EQ(c->is_qualified("Shape::area"), 0);  // the names translate to themselves
}

}  // namespace
