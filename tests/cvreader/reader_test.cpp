// Whole loads of small hand-made debugging-information blocks through the
// reader's entry points, checked against the program model they build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "tests/cvreader/cvbuild.h"
#include "tests/model/fresh_model.h"

namespace {

using cvbuild::Bytes;
using cvbuild::Entry;

// Builds small debugging-information blocks in memory, writes them to a temporary stream, loads
// them with cv_load and compares the resulting program model with values worked out by hand. The
// fixture starts each test with cleared reader state and a fresh model; load covers the load
// alone, and load_and_finish adds cv_post_process, which the class tests run before they look up
// classes. Records refer to one another by position: type indexes count from 0x1000 and name
// indexes from 1, so inserting a record or a name shifts the numbers written elsewhere. The last
// few tests call query functions with nothing loaded.
constexpr std::uint16_t kNoModule = 0xFFFF;

// Loads blocks (one per executable) into a fresh model and runs the
// post-load passes.
class ReaderTest : public ::testing::Test {
 protected:
  // The reader keeps state outside the fixture, so it is cleared before the model is made and
  // again after the model is gone. One test also calls this by hand to start over inside a loop.
  void SetUp() override {
    cv_reset();
    model_ = fresh_model();
  }
  void TearDown() override {
    model_.reset();
    cv_reset();
  }

  void load(const std::vector<Entry>& entries) {
    std::uint32_t directory = 0;
    Bytes bytes = cvbuild::debug_info(entries, &directory);
    std::FILE* stream = cvbuild::temp_stream(bytes, directory);
    // A fatal assertion returns only from this helper, not from the test that called it; the test
    // then goes on with whatever the model holds.
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(cv_load(stream, 0), 1);
    std::fclose(stream);
  }
  // Kept apart from load so that tests of the directory walk can look at the model before the
  // post-load passes have touched it.
  void load_and_finish(const std::vector<Entry>& entries) {
    load(entries);
    cv_post_process();
  }

  ProgramModel& model() { return *program_model(); }
  // at() throws for an index that does not exist, so a load that built too few modules fails the
  // test instead of reading past the list.
  Module* module(std::size_t i) { return model().module_list().at(i); }
  // Takes the stored name, which is the recorded name, an "@" and the type index in hex, as in
  // "main@1000".
  Function* function(const char* stored) { return model().functions().find(stored); }

  static std::string decl(std::uint32_t index) {
    char buffer[512];
    cv_type_decl(index, buffer, sizeof buffer);
    return buffer;
  }
  static std::string unmangled(const char* stored) {
    // The text comes back in memory from malloc that the caller owns, so it is copied into a
    // string and freed here.
    char* text = cv_unmangle_ident(stored);
    std::string copy = text;
    std::free(text);
    return copy;
  }

  std::unique_ptr<ProgramModel> model_;
};

// Only the return type and the parameter count vary. The count matters to the tests: it decides
// how many of the frame variables that follow a procedure become parameters before the rest become
// locals.
Bytes proc_type(std::uint32_t ret, std::uint16_t params) {
  Bytes b;
  b.u32(ret).u8(0).u8(0).u16(params).u32(0);
  return cvbuild::type_record(0x0008, b);
}

// params leaves out the hidden this: a count of 2 gives three parameters in the member function
// test below.
Bytes mfunc_type(std::uint32_t ret, std::uint32_t cls, std::uint16_t params) {
  Bytes b;
  b.u32(ret).u32(cls).u32(0).u8(0).u8(0).u16(params).u32(0).u32(0);
  return cvbuild::type_record(0x0009, b);
}

// fields is the type index of a field list, or 0 for none, and name is a place in the names
// subsection. The size comes last as a plain 16-bit number.
Bytes class_type(std::uint16_t leaf, std::uint32_t fields, std::uint32_t name, std::uint16_t size,
                 std::uint16_t property = 0) {
  Bytes b;
  b.u16(1).u32(fields).u16(property).u32(0).u32(0).u32(0).u32(name).u16(size);
  return cvbuild::type_record(leaf, b);
}

// A small program: one module, a function with two parameters, a local and
// a nested block, a data symbol, source lines, names last.
std::vector<Entry> small_program() {
  // Names: 1 obj, 2 main, 3 argc, 4 argv, 5 i, 6 j, 7 counter, 8 file.
  Bytes names = cvbuild::names_subsection(
      {"prog.obj", "main", "argc", "argv", "i", "j", "counter", "c:\\src\\prog.cpp"});
  // The first record gets index 0x1000. The procedure symbol below names that index as its type,
  // which is why main is stored as "main@1000".
  Bytes types = cvbuild::types_subsection({proc_type(0x0074, 2)});  // 0x1000
  // Each triple is segment, offset and length. The segment map on the next line adds a base for
  // each segment, so segment 1 starts at 0x10 + 0x1000 = 0x1010 and segment 2 at 0 + 0x40 = 0x40.
  Bytes mod = cvbuild::module_subsection(1, {{1, 0x10, 0x100}, {2, 0, 0x20}});
  Bytes segmap = cvbuild::segment_map({{1, 0x1000}, {2, 0x40}});
  // The order of the records carries the nesting. The procedure type has two parameters, so argc
  // and argv take those places and i becomes a local. The variable j falls between the block and
  // the first end record and belongs to the block; the second end record closes main.
  Bytes symbols = cvbuild::module_symbols({
      cvbuild::compile_sym(1),
      cvbuild::gproc32(2, 0x1000, 0x20, 0x40, 1, 6, 0x3e),
      cvbuild::bprel32(8, 0x0074, 3),
      cvbuild::bprel32(12, 0x0470, 4),
      cvbuild::bprel32(-4, 0x0074, 5),
      cvbuild::block32(0x28, 0x10),
      cvbuild::bprel32(-8, 0x0074, 6),
      cvbuild::end_sym(),
      cvbuild::end_sym(),
      cvbuild::data32(0x0201, 0x8, 2, 0x0074, 7),
  });
  // File name 8, then segment 1 with pairs of code offset and line number, then the range 0x20 to
  // 0x5f that the lines cover.
  Bytes source = cvbuild::source_module(
      {{8, {{1, {{0x20, 10}, {0x26, 11}, {0x30, 12}}, 0x20, 0x5f}}}});
  // Later tests change this list by position: entry 1 is the types, entry 2 the symbols and the
  // last one the names. Moving an entry here means changing those tests as well.
  return {{0x120, 1, mod},         {0x12b, kNoModule, types}, {0x125, 1, symbols},
          {0x127, 1, source},      {0x12d, kNoModule, segmap}, {0x130, kNoModule, names}};
}

TEST_F(ReaderTest, SmallProgramBuildsItsModel) {
  load_and_finish(small_program());
  ASSERT_EQ(model().module_list().size(), 1u);
  Module* m = module(0);
  EXPECT_EQ(m->name, "prog.obj");
  EXPECT_EQ(m->number, 1);
  EXPECT_EQ(m->compiler_kind, 1);
  EXPECT_TRUE(m->flags & kModCodeView);
  EXPECT_TRUE(m->flags & 0x1);  // C++ by the compile record
  EXPECT_EQ(model().modules().find("prog.obj"), m);
  ASSERT_EQ(m->segments.size(), 2u);
  EXPECT_EQ(m->segments[0].segment_number, 1);
  EXPECT_EQ(m->segments[0].segment, 1);
  // The 0x10 of the module record plus the 0x1000 that the segment map gives for segment 1.
  EXPECT_EQ(m->segments[0].offset, 0x1010u);
  EXPECT_EQ(m->segments[0].length, 0x100u);
  EXPECT_EQ(m->segments[1].offset, 0x40u);

  Function* f = function("main@1000");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->module, m);
  EXPECT_EQ(f->section, 1);
  EXPECT_EQ(f->segment, 0);
  EXPECT_EQ(f->offset, 0x20u);
  EXPECT_EQ(f->length, 0x40);
  EXPECT_EQ(f->fixed_entry_offset, 6u);
  // Kept as recorded: the function's offset 0x20 is not added to it, nor to the entry offset
  // above.
  EXPECT_EQ(f->code_end, 0x3eu);
  EXPECT_EQ(f->return_type.index(), 0x0074u);
  // The size follows from the return type found in the procedure record; 0x0074 is a primitive of
  // four bytes.
  EXPECT_EQ(f->return_size, 4u);
  ASSERT_EQ(m->functions.count(), 1u);
  // Parameters are put at the front as they come.
  ASSERT_EQ(f->parameters.size(), 2u);
  EXPECT_EQ(f->parameters.at(0)->name, "argv");
  EXPECT_EQ(f->parameters.at(1)->name, "argc");
  EXPECT_EQ(f->parameters.at(1)->frame_offset, 8);
  ASSERT_NE(f->outermost, nullptr);
  // Two of the three frame variables were used up as parameters, so only i is left for the
  // outermost block.
  ASSERT_EQ(f->outermost->autos.size(), 1u);
  EXPECT_EQ(f->outermost->autos.at(0)->name, "i");
  ASSERT_EQ(f->outermost->nested.size(), 1u);
  Block* inner = f->outermost->nested[0].get();
  EXPECT_EQ(inner->offset, 0x28u);
  EXPECT_EQ(inner->length, 0x10);
  ASSERT_EQ(inner->autos.size(), 1u);
  EXPECT_EQ(inner->autos.at(0)->name, "j");

  ASSERT_EQ(m->data_symbols.size(), 1u);
  DataSymbol* counter = m->data_symbols.at(0);
  EXPECT_EQ(counter->name, "counter");
  EXPECT_EQ(counter->segment_index, 2);
  EXPECT_EQ(counter->address_, 8u);
  EXPECT_EQ(counter->type.index(), 0x0074u);
  // The symbol is reached by name through the model as well as through its module, and both ways
  // lead to the same object.
  EXPECT_EQ(model().globals().find("counter"), counter);

  ASSERT_EQ(m->source_files.size(), 1u);
  SourceFile* file = m->source_files[0].get();
  EXPECT_EQ(file->recorded_path(), "c:\\src\\prog.cpp");
  EXPECT_EQ(file->start_offset, 0x20);
  ASSERT_EQ(file->lines.segments.size(), 1u);
  SegmentLines* lines = file->lines.segments[0].get();
  EXPECT_EQ(lines->section_index, 1);
  EXPECT_EQ(lines->segment_number, 0);
  ASSERT_EQ(lines->count(), 3u);
  EXPECT_EQ(lines->entries[2].line, 12u);
  EXPECT_EQ(lines->entries[2].offset, 0x30);
  // The index is the entry's place in the list, counted from 0, so the third line has 2.
  EXPECT_EQ(lines->entries[2].index, 2u);

  EXPECT_EQ(unmangled("main@1000"), "main");
}

// Guards against a directory loop that stops one entry short. The other tests mostly end with
// names or an ignored entry, where such a slip would be harder to see.
TEST_F(ReaderTest, TheLastEntryIsRun) {
  std::vector<Entry> entries = small_program();
  // Names first, module last: the module is run, so it has its name.
  std::swap(entries.front(), entries.back());
  load(entries);
  ASSERT_EQ(model().module_list().size(), 1u);
  EXPECT_EQ(module(0)->name, "prog.obj");
  EXPECT_EQ(module(0)->number, 1);
  // Its symbols came before it in the directory: no module had that index
  // yet, so they were not read.
  EXPECT_EQ(function("main@1000"), nullptr);
  EXPECT_TRUE(module(0)->source_files.empty());
}

// Puts the module symbols, the source lines and the global symbols in the last place in turn.
// Whichever comes last must still be read, so the same expectations hold for the three orders.
TEST_F(ReaderTest, SymbolsAndLinesLastAreRun) {
  Bytes globals = cvbuild::global_symbols({cvbuild::data32(0x0202, 0x10, 2, 0x0074, 7)});
  for (std::uint16_t last : {0x125, 0x127, 0x129}) {
    SCOPED_TRACE(last);
    // gtest calls SetUp once per test, not once per loop round. Without this call the second round
    // would add to the first round's model and the module count of 1 would fail.
    SetUp();
    // Names first, then the module; the subsection under test last.
    std::vector<Entry> entries = small_program();
    // Moves the last entry, the names, to the front and keeps the others in order, which leaves
    // the module ahead of its symbols and lines.
    std::rotate(entries.begin(), entries.end() - 1, entries.end());
    entries.push_back({0x129, kNoModule, globals});
    auto it = std::find_if(entries.begin(), entries.end(),
                           [last](const Entry& e) { return e.type == last; });
    // Carries the chosen entry to the end without disturbing the order of the rest. For 0x129,
    // which is already last, the rotation changes nothing.
    std::rotate(it, it + 1, entries.end());
    load(entries);
    ASSERT_EQ(model().module_list().size(), 1u);
    EXPECT_EQ(module(0)->name, "prog.obj");
    EXPECT_NE(function("main@1000"), nullptr);
    EXPECT_EQ(module(0)->source_files.size(), 1u);
    // The module's own "counter" and the global one.
    EXPECT_EQ(module(0)->data_symbols.size(), 2u);
  }
}

TEST_F(ReaderTest, NamesNotLastDoNotEndTheLoad) {
  std::vector<Entry> entries = small_program();
  // Copied before pop_back, which destroys the original.
  Entry names = entries.back();
  entries.pop_back();
  // Module and types now stand before the names, symbols and lines after them. Names must resolve
  // for both sides, and the walk must go on past the names entry.
  entries.insert(entries.begin() + 2, names);
  entries.push_back({0x12a, kNoModule, Bytes().u32(0)});  // ignored, last
  load(entries);
  EXPECT_EQ(module(0)->name, "prog.obj");
  EXPECT_NE(function("main@1000"), nullptr);
}

TEST_F(ReaderTest, UnknownAndIgnoredSubsectionsAreSkipped) {
  std::vector<Entry> entries = small_program();
  Entry names = entries.back();
  entries.pop_back();
  // The odd entries go in before the names, so the names stay last as in the small program. The
  // four payload bytes have no meaning; the test only asks that the entries around them still
  // load.
  for (std::uint16_t type : {0x121, 0x126, 0x12a, 0x12f, 0x134, 0x8120}) {
    entries.push_back({type, kNoModule, Bytes().u32(0x12345678)});
  }
  entries.push_back(names);
  load(entries);
  EXPECT_EQ(module(0)->name, "prog.obj");
  EXPECT_NE(function("main@1000"), nullptr);
}

TEST_F(ReaderTest, SubsectionOutsideTheFileIsSkipped) {
  std::vector<Entry> entries = small_program();
  std::uint32_t directory = 0;
  Bytes bytes = cvbuild::debug_info(entries, &directory);
  // The types entry (second) claims far more bytes than the file has.
  bytes.put_u32(directory + 16 + 12 + 8, 0x7FFFFFFF);
  std::FILE* stream = cvbuild::temp_stream(bytes, directory);
  ASSERT_EQ(cv_load(stream, 0), 1);
  std::fclose(stream);
  // The stored name still ends in "@1000" although no such type was read: the suffix is made from
  // the index in the symbol record, not from the type itself.
  Function* f = function("main@1000");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->return_size, 0u);  // the procedure type is not known
  EXPECT_EQ(module(0)->data_symbols.size(), 1u);
}

TEST_F(ReaderTest, DirectoryCountBeyondTheFile) {
  std::uint32_t directory = 0;
  Bytes bytes = cvbuild::debug_info(small_program(), &directory);
  // The count of entries is 4 bytes into the directory header. It now claims 0x10000000 entries
  // where six exist, and the load still has to end, report success and keep the real ones.
  bytes.put_u32(directory + 4, 0x10000000);
  std::FILE* stream = cvbuild::temp_stream(bytes, directory);
  EXPECT_EQ(cv_load(stream, 0), 1);
  std::fclose(stream);
  EXPECT_EQ(module(0)->name, "prog.obj");
}

// Only the first f is kept. The procedures named "?ctor" and "$x" are dropped and the second f
// repeats a stored name, yet each is followed by variables. Those must vanish with their
// procedure; if they fell back to the f before them, it would gain parameters or locals.
TEST_F(ReaderTest, DroppedAndDuplicateProceduresTakeTheirVariables) {
  // Names: 1 obj, 2 f, 3 a, 4 ?ctor, 5 b, 6 $x, 7 c, 8 d
  Bytes names = cvbuild::names_subsection({"m.obj", "f", "a", "?ctor", "b", "$x", "c", "d"});
  Bytes types = cvbuild::types_subsection({proc_type(0x0074, 1)});
  // No end records are written, so each new procedure record has to close the one before it.
  Bytes symbols = cvbuild::module_symbols({
      cvbuild::gproc32(2, 0x1000, 0x10, 0x10),
      cvbuild::bprel32(8, 0x0074, 3),
      cvbuild::gproc32(4, 0x1000, 0x20, 0x10),
      cvbuild::bprel32(8, 0x0074, 5),
      cvbuild::bprel32(-4, 0x0074, 5),
      cvbuild::gproc32(6, 0x1000, 0x30, 0x10),
      cvbuild::bprel32(-4, 0x0074, 7),
      cvbuild::gproc32(2, 0x1000, 0x40, 0x10),  // the same stored name again
      cvbuild::bprel32(-4, 0x0074, 8),
  });
  load({{0x120, 1, cvbuild::module_subsection(1, {})},
        {0x12b, kNoModule, types},
        {0x125, 1, symbols},
        {0x130, kNoModule, names}});
  Function* f = function("f@1000");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->offset, 0x10u);
  ASSERT_EQ(f->parameters.size(), 1u);
  EXPECT_EQ(f->parameters.at(0)->name, "a");
  // The outermost block comes into being only when a local needs it, and f has none. A leaked b, c
  // or d would show up here.
  EXPECT_EQ(f->outermost, nullptr);
  EXPECT_EQ(module(0)->functions.count(), 1u);
}

// Two hidden parameters that the type's count leaves out. For "@A@f" the count is 2, so this, a
// and b are parameters and c is a local. For g the count is 1, so the return-value pointer comes
// on top of a.
TEST_F(ReaderTest, MemberFunctionParametersAndHiddenReturn) {
  // Names: 1 obj, 2 @A@f, 3 this, 4 a, 5 b, 6 c, 7 __$ReturnUdt, 8 g
  Bytes names = cvbuild::names_subsection(
      {"m.obj", "@A@f", "this", "a", "b", "c", "__$ReturnUdt", "g"});
  Bytes types = cvbuild::types_subsection({mfunc_type(0x0074, 0, 2), proc_type(0x0003, 1)});
  Bytes symbols = cvbuild::module_symbols({
      cvbuild::gproc32(2, 0x1000, 0x10, 0x10),
      cvbuild::bprel32(-4, 0x0470, 3),
      cvbuild::bprel32(8, 0x0074, 4),
      cvbuild::bprel32(12, 0x0074, 5),
      cvbuild::bprel32(-8, 0x0074, 6),
      cvbuild::gproc32(8, 0x1001, 0x20, 0x10),
      cvbuild::bprel32(8, 0x0470, 7),
      cvbuild::bprel32(12, 0x0074, 4),
      cvbuild::bprel32(0, 0, 5),  // no type: not attached, not counted again
  });
  load({{0x120, 1, cvbuild::module_subsection(1, {})},
        {0x12b, kNoModule, types},
        {0x125, 1, symbols},
        {0x130, kNoModule, names}});
  Function* f = function("@A@f@1000");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->parameters.size(), 3u);
  EXPECT_EQ(f->parameters.at(0)->name, "b");
  EXPECT_EQ(f->parameters.at(1)->name, "a");
  // The this variable has the frame offset -4 like a local, yet becomes a parameter. It came
  // first, so later ones pushed it to the end of the list.
  EXPECT_EQ(f->parameters.at(2)->name, "this");
  EXPECT_TRUE(f->parameters.at(2)->hidden);
  ASSERT_NE(f->outermost, nullptr);
  EXPECT_EQ(f->outermost->autos.at(0)->name, "c");
  // A class path without "::": the stored name comes back whole.
  EXPECT_EQ(unmangled("@A@f@1000"), "@A@f@1000");

  Function* g = function("g@1001");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->flags & kFnReturnsHidden);
  // The hidden return pointer and a. The last variable record has type 0 and is neither a
  // parameter here nor a reason for a different count.
  ASSERT_EQ(g->parameters.size(), 2u);
  EXPECT_EQ(g->parameters.at(0)->name, "a");
  EXPECT_EQ(g->return_type.index(), 0x0003u);
}

TEST_F(ReaderTest, SixteenBitKinds) {
  Bytes names = cvbuild::names_subsection({"m.obj", "f", "x", "gv"});
  Bytes proc16;
  // Of the 16-bit fields, 0x2345 comes back as the length, 0x20 as the code end and 0x100 as the
  // offset. The type is the primitive 0x0074, so the function is stored as "f@74" and no types
  // subsection is needed.
  proc16.u32(0).u32(0).u32(0).u16(0x2345).u16(3).u16(0x20).u16(0x100).u16(1).u16(0)
      .u32(0x0074).u32(2).u32(0).lp("");
  Bytes bprel16;
  // These bits would be -4 if they were read as signed; the expectation below wants 0xFFFC =
  // 65532.
  bprel16.u16(0xFFFC).u32(0x0074).u32(3);
  Bytes data16;
  data16.u16(0x44).u16(2).u16(0).u32(0x0074).u32(4);
  Bytes symbols = cvbuild::module_symbols({
      cvbuild::symbol_record(0x0105, proc16),
      cvbuild::symbol_record(0x0100, bprel16),
      cvbuild::symbol_record(0x0102, data16),
  });
  load({{0x120, 1, cvbuild::module_subsection(1, {})},
        {0x125, 1, symbols},
        {0x130, kNoModule, names}});
  Function* f = function("f@74");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->length, 0x2345);
  EXPECT_EQ(f->offset, 0x100u);
  EXPECT_EQ(f->code_end, 0x20u);
  // 16-bit frame offsets are zero-extended.
  ASSERT_EQ(f->parameters.size() + (f->outermost ? f->outermost->autos.size() : 0), 1u);
  Auto* x = f->parameters.empty() ? f->outermost->autos.at(0) : f->parameters.at(0);
  EXPECT_EQ(x->frame_offset, 0xFFFC);
  ASSERT_EQ(module(0)->data_symbols.size(), 1u);
  EXPECT_EQ(module(0)->data_symbols.at(0)->address_, 0x44u);
}

// A record of an unknown kind comes first, so f is found only if the reader steps over it by its
// length. The overlong record comes last, since nothing after it could be located.
TEST_F(ReaderTest, UnknownSymbolKindsAndOverrunsAreSkipped) {
  Bytes names = cvbuild::names_subsection({"m.obj", "f", "g"});
  Bytes truncated;
  truncated.u16(0x40).u16(0x0205).u32(0);  // claims 64 bytes, has 6
  Bytes symbols = cvbuild::module_symbols({
      cvbuild::symbol_record(0x0333, Bytes().u32(5)),
      cvbuild::gproc32(2, 0x0003, 0x10, 0x10),
      truncated,
  });
  load({{0x120, 1, cvbuild::module_subsection(1, {})},
        {0x125, 1, symbols},
        {0x130, kNoModule, names}});
  EXPECT_NE(function("f@3"), nullptr);
  EXPECT_EQ(module(0)->functions.count(), 1u);
}

// The second load adds to the model of the first, with no reset between. Each block counts its own
// types from 0x1000, so the second block's indexes must be moved past the one record that the
// first block brought in.
TEST_F(ReaderTest, TwoExecutablesShareTheTables) {
  load_and_finish(small_program());
  std::vector<Entry> second = small_program();
  // Another object name and a function type that points at its own record.
  second.back().bytes = cvbuild::names_subsection(
      {"dll.obj", "dllmain", "argc", "argv", "i", "j", "dllcounter", "c:\\src\\dll.cpp"});
  second[1].bytes = cvbuild::types_subsection({cvbuild::type_record(0x0002, Bytes().u16(10).u16(0x0074)),
                                               proc_type(0x1000, 2)});
  // Its own index 0x1001 becomes 0x1002 after the shift by one, which gives "dllmain@1002"; the
  // return type goes from 0x1000 to 0x1001 in the same way.
  Bytes symbols = cvbuild::module_symbols({cvbuild::gproc32(2, 0x1001, 0x20, 0x40)});
  second[2].bytes = symbols;
  load_and_finish(second);
  ASSERT_EQ(model().module_list().size(), 2u);
  EXPECT_EQ(module(1)->name, "dll.obj");
  // Both blocks call their module 1 in the directory; the model's number keeps counting across
  // loads.
  EXPECT_EQ(module(1)->number, 2);  // run-wide
  Function* f = function("dllmain@1002");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->module, module(1));
  // Its return type is the second executable's first record, shifted.
  EXPECT_EQ(f->return_type.index(), 0x1001u);
  EXPECT_EQ(decl(0x1001), "near32 * long");
  // An index 0x10000 higher names the same type, so the queries go by the low 16 bits here.
  EXPECT_EQ(decl(0x1001 + 0x10000), "near32 * long");
  EXPECT_EQ(cv_type_ptype(0x1002), 20);
}

TEST_F(ReaderTest, GlobalSymbolsGoToTheFirstModule) {
  Bytes names = cvbuild::names_subsection({"a.obj", "b.obj", "gv", "??_C@x"});
  Bytes globals = cvbuild::global_symbols({cvbuild::data32(0x0202, 0x10, 2, 0x0074, 3),
                                           cvbuild::data32(0x0202, 0x20, 2, 0x0074, 4)});
  load({{0x120, 1, cvbuild::module_subsection(1, {})},
        {0x120, 2, cvbuild::module_subsection(2, {})},
        {0x129, kNoModule, globals},
        {0x130, kNoModule, names}});
  ASSERT_EQ(module(0)->data_symbols.size(), 1u);
  EXPECT_EQ(module(0)->data_symbols.at(0)->name, "gv");
  EXPECT_EQ(module(1)->data_symbols.size(), 0u);
}

TEST_F(ReaderTest, SourceNamesWithoutDriveTakeTheExecutableDirectory) {
  std::vector<Entry> entries = small_program();
  entries.back().bytes = cvbuild::names_subsection(
      {"prog.obj", "main", "argc", "argv", "i", "j", "counter", "prog.cpp"});
  load(entries);
  SourceFile* file = module(0)->source_files[0].get();
  // No directory was given in this test, so the path is a separator and the file name. A recorded
  // path with a drive, as in the small program, stays as it is, and name keeps the text from the
  // names subsection.
  EXPECT_EQ(file->recorded_path(), "\\prog.cpp");
  EXPECT_EQ(file->name, "prog.cpp");
}

// --- classes ----------------------------------------------------------------------

TEST_F(ReaderTest, ClassesWithBasesMembersAndMethods) {
  // Names.
  enum : std::uint32_t { kObj = 1, kBase, kDerived, kX, kY, kBaseCtor, kArea, kDtor, kStat,
                         kCount, kStruct, kUnion, kVB, kDiamond, kDerivedCtor, kCountSym,
                         kBaseCtorCode };
  Bytes names = cvbuild::names_subsection({"m.obj", "Base", "Derived", "x", "y", "Base", "area",
                                           "~Derived", "stat", "count", "Pod", "U", "VB",
                                           "Diamond", "Derived", "Derived::count",
                                           "Base::Base"});
  // Types (0x1000 + k).
  Bytes base_fields;  // 0x1000
  // A data member: type, attributes, name and, at the end, its offset. The method sub-leaf after
  // it holds a count, the index of a method list and the method's name.
  base_fields.u16(0x0406).u32(0x0074).u16(3).u32(kX).u32(0).u16(0)           // x at 0
      .u16(0x0408).u16(1).u32(0x1001).u32(kBaseCtor);                        // Base()
  Bytes base_methods;  // 0x1001: one constructor
  base_methods.u16(3).u32(0x1002).u32(0);
  Bytes derived_fields;  // 0x1004
  // The base sub-leaf is 10 bytes long, and two padding bytes bring it to 12. The reader must step
  // over them to find y. Further down, area claims a count of 3 while its list at 0x1005 has one
  // entry; the four methods expected below show that the list decides.
  derived_fields.u16(0x0400).u32(0x1003).u16(3).u16(0)                       // Base at 0
      .u8(0xF2).u8(0xF1)                                                     // padding
      .u16(0x0406).u32(0x0074).u16(3).u32(kY).u32(0).u16(4)                  // y at 4
      .u16(0x0407).u32(0x0074).u16(3).u32(kCount).u32(0)                     // static count
      .u16(0x0408).u16(3).u32(0x1005).u32(kArea)                             // area
      .u16(0x0408).u16(1).u32(0x1006).u32(kDtor)                             // ~Derived
      .u16(0x0408).u16(1).u32(0x1007).u32(kStat)                             // stat
      .u16(0x0408).u16(1).u32(0x1001).u32(kDerivedCtor);                     // Derived()
  Bytes area_methods;  // 0x1005: virtual (intro, with a vtable offset)
  // The low two bits are the access, the bits above them the kind of method: 3 | (4 << 2) = 0x13.
  // This kind has one more 32-bit number at the end of its entry, which the other lists do not
  // have.
  area_methods.u16(3 | (4 << 2)).u32(0x1002).u32(0).u32(0);
  Bytes dtor_methods;  // 0x1006
  dtor_methods.u16(3).u32(0x1002).u32(0);
  Bytes static_methods;  // 0x1007
  // Kind 2 gives 3 | (2 << 2) = 0x0B, a static method. Its type 0x1008 is a plain procedure,
  // without a class.
  static_methods.u16(3 | (2 << 2)).u32(0x1008).u32(0);
  Bytes vb_fields;  // 0x100b: a virtual base Base
  // Unlike the plain base above, a virtual base records no place within the object; the post-load
  // passes work that out, and the end of the test checks it.
  vb_fields.u16(0x0401).u32(0x1003).u32(0x0474).u16(3).u16(0).u16(1);
  // The place in this list is the type index, and records refer forward as well as back: the
  // constructor list 0x1001 uses 0x1002, which in turn uses the class 0x1003. New records belong
  // at the end.
  std::vector<Bytes> records = {
      cvbuild::type_record(0x0204, base_fields),                         // 0x1000
      cvbuild::type_record(0x0207, base_methods),                        // 0x1001
      mfunc_type(0x0003, 0x1003, 0),                                     // 0x1002
      class_type(0x0004, 0x1000, kBase, 4),                              // 0x1003
      cvbuild::type_record(0x0204, derived_fields),                      // 0x1004
      cvbuild::type_record(0x0207, area_methods),                        // 0x1005
      cvbuild::type_record(0x0207, dtor_methods),                        // 0x1006
      cvbuild::type_record(0x0207, static_methods),                      // 0x1007
      proc_type(0x0074, 0),                                              // 0x1008
      class_type(0x0004, 0x1004, kDerived, 8),                           // 0x1009
      class_type(0x0005, 0, kStruct, 2),                                 // 0x100a
      cvbuild::type_record(0x0204, vb_fields),                           // 0x100b
      class_type(0x0004, 0x100b, kVB, 12),                               // 0x100c
      class_type(0x0004, 0x1000, kBase, 4),                              // 0x100d: twice
      class_type(0x0004, 0, kDerived, 0, 0x80),                          // 0x100e: forward
  };
  Bytes union_body;
  // Written out by hand because a union has one zero index between property and name where
  // class_type writes three.
  union_body.u16(0).u32(0).u16(0).u32(0).u32(kUnion).u16(4);
  records.push_back(cvbuild::type_record(0x0006, union_body));           // 0x100f
  Bytes types = cvbuild::types_subsection(records);
  // Code: Base::Base and Derived::area have code.
  Bytes symbols = cvbuild::module_symbols({
      cvbuild::gproc32(kBaseCtorCode, 0x1002, 0x10, 0x10),
  });
  // A global with the full name "Derived::count". The post-load passes tie it to the static member
  // count, whose own record holds no address.
  Bytes globals = cvbuild::global_symbols({cvbuild::data32(0x0202, 0x10, 2, 0x0074, kCountSym)});
  load_and_finish({{0x120, 1, cvbuild::module_subsection(kObj, {})},
                   {0x12b, kNoModule, types},
                   {0x125, 1, symbols},
                   {0x129, kNoModule, globals},
                   {0x130, kNoModule, names}});

  ClassTable& classes = model().classes();
  ClassDescriptor* base = classes.find("Base");
  ClassDescriptor* derived = classes.find("Derived");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(derived, nullptr);
  EXPECT_TRUE(base->flags & kClassDefinedTwice);
  EXPECT_EQ(base->size, 4u);
  // Stays at the first definition's index although 0x100d defines Base again with the same fields.
  EXPECT_EQ(base->type_index, 0x1003u);
  ASSERT_EQ(base->members.size(), 1u);  // the second definition adds none
  // A class defined twice gets no declared-only methods; the one with code
  // is added once for each definition.
  ASSERT_EQ(base->member_functions.size(), 2u);
  EXPECT_EQ(base->member_functions[0], base->member_functions[1]);

  ASSERT_EQ(derived->bases.size(), 1u);
  EXPECT_EQ(derived->bases[0]->name, "Base");
  EXPECT_EQ(derived->bases[0]->cls, base);
  EXPECT_EQ(derived->bases[0]->offset, 0);
  EXPECT_EQ(derived->base_size, 4);
  // Base's 4 bytes and the 4 bytes of y; with no virtual base this equals the class size.
  EXPECT_EQ(derived->non_virtual_size, 8);
  EXPECT_EQ(derived->derivation, 1);
  ASSERT_EQ(derived->members.size(), 2u);
  EXPECT_EQ(derived->members[0]->name, "y");
  EXPECT_EQ(derived->members[0]->offset, 4u);
  EXPECT_EQ(derived->members[0]->type.index(), 0x0074u);
  EXPECT_EQ(derived->members[1]->name, "count");
  EXPECT_TRUE(derived->members[1]->is_static());
  // Only a static member has such a symbol, found through the class name, "::" and the member's
  // name.
  ASSERT_NE(derived->members[1]->storage(), nullptr);
  EXPECT_EQ(derived->members[1]->storage()->name, "Derived::count");

  // Derived has no code in this block, so its methods exist only because the field list declares
  // them, in the order area, destructor, stat, constructor.
  ASSERT_EQ(derived->member_functions.size(), 4u);
  Function* area = derived->member_functions[0];
  // Put together from the class name, the method name and the type in the method list entry, in
  // the same form as functions that have code.
  EXPECT_EQ(area->name, "Derived::area@1002");
  EXPECT_TRUE(area->flags & kFnDeclaredOnly);
  EXPECT_TRUE(area->flags & kFnVirtual);
  EXPECT_TRUE(area->flags & kFnMethod);
  EXPECT_EQ(area->klass, derived);
  EXPECT_TRUE(derived->member_functions[1]->flags & kFnDestructor);
  EXPECT_TRUE(derived->member_functions[2]->flags & kFnStatic);
  Function* ctor = derived->member_functions[3];
  EXPECT_TRUE(ctor->flags & kFnConstructor);
  EXPECT_FALSE(ctor->flags & kFnInitial);

  Function* base_ctor = base->member_functions[0];
  // The method entry led to the function already read from the symbols instead of a second,
  // declared-only one.
  EXPECT_EQ(base_ctor, function("Base::Base@1002"));
  EXPECT_TRUE(base_ctor->flags & kFnConstructor);
  EXPECT_FALSE(base_ctor->flags & kFnDeclaredOnly);

  ClassDescriptor* pod = classes.find("Pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_TRUE(pod->flags & kClassStruct);
  // Unions get no class descriptor, but the type record can still be printed.
  EXPECT_EQ(classes.find("U"), nullptr);
  EXPECT_EQ(decl(0x100f), "<union U>");

  ClassDescriptor* vb = classes.find("VB");
  ASSERT_NE(vb, nullptr);
  ASSERT_EQ(vb->bases.size(), 1u);
  EXPECT_EQ(vb->bases[0]->is_virtual, 1);
  ASSERT_EQ(vb->virtual_bases.size(), 1u);
  // The link must be the same Base object that Derived uses, since its non-virtual size goes into
  // the offset below.
  EXPECT_EQ(vb->virtual_bases[0]->cls, base);
  // Placed at the end of the object: size minus the base's non-virtual size.
  EXPECT_EQ(vb->virtual_bases[0]->offset, 12u - 4u);

  EXPECT_EQ(decl(0x1009), "<class Derived>");
  EXPECT_STREQ(cv_type_classname(0x1009), "Derived");
  EXPECT_EQ(cv_type_size(0x1009), 8u);
  EXPECT_EQ(cv_type_ptype(0x1009), 15);
  EXPECT_STREQ(cv_type_classname(0x100e), "Derived");  // forward reference: the name only
}

// The suffix of stored names is the low 16 bits of the type index as "%x"
// writes them.
TEST(StoredNames, TypeSuffixIsLowSixteenBitsInHex) {
  // Values with bits above the low 16 must lose them: 0x12345 gives "f@2345" and 0xffff0000 gives
  // "f@0". Small values have no leading zeros, so 0x9 gives "f@9".
  for (std::uint32_t type : {0x0u, 0x9u, 0x74u, 0x100u, 0x1000u, 0xabcdu, 0xffffu, 0x12345u, 0xffff0000u}) {
    std::string text = "f";
    append_type_suffix(text, type);
    char expected[16];
    std::snprintf(expected, sizeof expected, "f@%x", static_cast<unsigned>(type & 0xffff));
    EXPECT_EQ(text, expected) << type;
  }
}

TEST_F(ReaderTest, IndexSubLeafContinuesTheFieldList) {
  Bytes names = cvbuild::names_subsection({"m.obj", "Long", "a", "b", "c"});
  Bytes first;   // 0x1000: a, then continue in 0x1001
  // Sub-leaf 0x0405 holds the index of the list where the fields go on, which is how a class can
  // have more fields than fit in one record.
  first.u16(0x0406).u32(0x0074).u16(3).u32(3).u32(0).u16(0).u16(0x0405).u32(0x1001);
  Bytes second;  // 0x1001: b, then back to 0x1000 (a cycle)
  // After b this leads back to the start. The walk has to notice that, or a and b would be added
  // without end.
  second.u16(0x0406).u32(0x0074).u16(3).u32(4).u32(0).u16(4).u16(0x0405).u32(0x1000);
  Bytes bad;     // 0x1003: an unknown sub-leaf after c
  // The reader cannot know how long an unknown sub-leaf is, so it stops there; c, read before it,
  // is kept.
  bad.u16(0x0406).u32(0x0074).u16(3).u32(5).u32(0).u16(0).u16(0x04ff).u32(0);
  Bytes types = cvbuild::types_subsection({cvbuild::type_record(0x0204, first),
                                           cvbuild::type_record(0x0204, second),
                                           class_type(0x0004, 0x1000, 2, 8),
                                           cvbuild::type_record(0x0204, bad),
                                           class_type(0x0005, 0x1003, 5, 4)});
  load_and_finish({{0x120, 1, cvbuild::module_subsection(1, {})},
                   {0x12b, kNoModule, types},
                   {0x130, kNoModule, names}});
  ClassDescriptor* cls = model().classes().find("Long");
  ASSERT_NE(cls, nullptr);
  ASSERT_EQ(cls->members.size(), 2u);
  EXPECT_EQ(cls->members[0]->name, "a");
  EXPECT_EQ(cls->members[1]->name, "b");
  ClassDescriptor* c = model().classes().find("c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->members.size(), 1u);
}

// The loop runs b, c, b, c and never returns to the first list, so a check against the starting
// index alone would not end it. Self is the shortest case, a list that goes on in itself.
TEST_F(ReaderTest, FieldListCycleAwayFromTheFirstListEnds) {
  Bytes names = cvbuild::names_subsection({"m.obj", "Chain", "a", "b", "c", "Self", "d"});
  // Makes a field list with one member and a continuation, so each list visited twice would show
  // as an extra member.
  auto member_then = [](std::uint32_t name, std::uint32_t next) {
    Bytes fields;
    fields.u16(0x0406).u32(0x0074).u16(3).u32(name).u32(0).u16(0).u16(0x0405).u32(next);
    return cvbuild::type_record(0x0204, fields);
  };
  // 0x1000 a -> 0x1001 b -> 0x1002 c -> back to 0x1001; 0x1004 d -> itself.
  Bytes types = cvbuild::types_subsection({member_then(3, 0x1001), member_then(4, 0x1002),
                                           member_then(5, 0x1001), class_type(0x0004, 0x1000, 2, 4),
                                           member_then(7, 0x1004), class_type(0x0004, 0x1004, 6, 4)});
  load_and_finish({{0x120, 1, cvbuild::module_subsection(1, {})},
                   {0x12b, kNoModule, types},
                   {0x130, kNoModule, names}});
  ClassDescriptor* chain = model().classes().find("Chain");
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->members.size(), 3u);
  EXPECT_EQ(chain->members[0]->name, "a");
  EXPECT_EQ(chain->members[1]->name, "b");
  EXPECT_EQ(chain->members[2]->name, "c");
  ClassDescriptor* self = model().classes().find("Self");
  ASSERT_NE(self, nullptr);
  ASSERT_EQ(self->members.size(), 1u);
  EXPECT_EQ(self->members[0]->name, "d");
}

// A nested class's constructor carries only the last part of the class path: "Inner" in
// "Outer::Inner". In the other class the constructor repeats the whole path in its "@" form. Both
// must be recognised and matched to their code.
TEST_F(ReaderTest, BorlandClassPathsAndInnerConstructors) {
  // Names: 1 obj, 2 Outer::Inner, 3 Inner, 4 Outer::Inner::Inner,
  // 5 @zoo@Keeper@, 6 @zoo@Keeper@::@zoo@Keeper@, 7 @zoo@Keeper@::feed, 8 feed
  Bytes names = cvbuild::names_subsection({"m.obj", "Outer::Inner", "Inner", "Outer::Inner::Inner",
                                           "@zoo@Keeper@", "@zoo@Keeper@::@zoo@Keeper@",
                                           "@zoo@Keeper@::feed", "feed"});
  Bytes inner_fields;
  inner_fields.u16(0x0408).u16(1).u32(0x1001).u32(3);
  Bytes keeper_fields;
  // The first method has name 5, the same as the class, and the second has name 8, feed. Both use
  // the method list 0x1001, which is also the one used by Inner.
  keeper_fields.u16(0x0408).u16(1).u32(0x1001).u32(5).u16(0x0408).u16(1).u32(0x1001).u32(8);
  Bytes methods;
  methods.u16(3).u32(0x1002).u32(0);
  Bytes types = cvbuild::types_subsection({cvbuild::type_record(0x0204, inner_fields),
                                           cvbuild::type_record(0x0207, methods),
                                           mfunc_type(0x0003, 0x1003, 0),
                                           class_type(0x0004, 0x1000, 2, 1),
                                           cvbuild::type_record(0x0204, keeper_fields),
                                           class_type(0x0004, 0x1004, 5, 1)});
  Bytes symbols = cvbuild::module_symbols({cvbuild::gproc32(4, 0x1002, 0x10, 0x10),
                                           cvbuild::gproc32(6, 0x1002, 0x20, 0x10),
                                           cvbuild::gproc32(7, 0x1002, 0x30, 0x10)});
  load_and_finish({{0x120, 1, cvbuild::module_subsection(1, {})},
                   {0x12b, kNoModule, types},
                   {0x125, 1, symbols},
                   {0x130, kNoModule, names}});
  ClassDescriptor* inner = model().classes().find("Outer::Inner");
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->member_functions.size(), 1u);
  EXPECT_TRUE(inner->member_functions[0]->flags & kFnConstructor);
  EXPECT_FALSE(inner->member_functions[0]->flags & kFnDeclaredOnly);

  ClassDescriptor* keeper = model().classes().find("zoo::Keeper");
  ASSERT_NE(keeper, nullptr);
  // The descriptor is found under the readable path, while the recorded form is kept because the
  // stored function names are built from it.
  EXPECT_EQ(keeper->raw_name, "@zoo@Keeper@");
  EXPECT_EQ(decl(0x1005), "<class zoo::Keeper>");
  ASSERT_EQ(keeper->member_functions.size(), 2u);
  Function* ctor = keeper->member_functions[0];
  // The two "@" near the end are not the same: the first closes the class path, the second starts
  // the type suffix.
  EXPECT_EQ(ctor, function("@zoo@Keeper@::@zoo@Keeper@@1002"));
  EXPECT_TRUE(ctor->flags & kFnConstructor);
  EXPECT_EQ(unmangled("@zoo@Keeper@::@zoo@Keeper@@1002"), "zoo::Keeper::zoo::Keeper");
  EXPECT_EQ(unmangled("@zoo@Keeper@::feed@1002"), "zoo::Keeper::feed");
  // Its name differs from the class path, so sharing a method list with the constructor does not
  // make it one.
  EXPECT_FALSE(keeper->member_functions[1]->flags & kFnConstructor);
}

// --- entry points ------------------------------------------------------------------

TEST_F(ReaderTest, UnmangleIdentAlwaysGivesACopy) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  // The type suffix is cut and an "@" path before "::" is rewritten. Without "::" a name that
  // starts with "@" comes back whole, suffix included. Names with nothing to change, even the
  // empty one, still come back as memory the caller frees.
  const Case cases[] = {
      {"count@1004", "count"},
      {"@Shape@::area@1010", "Shape::area"},
      {"@Outer@Inner@::f@10", "Outer::Inner::f"},
      {"@Shape@::~@Shape@@10", "Shape::~Shape"},
      {"plain", "plain"},
      {"@Shape@area@10", "@Shape@area@10"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unmangled(c.stored), c.shown) << c.stored;
  // Long enough to show a result cut to a small fixed buffer.
  std::string long_name(2000, 'n');
  EXPECT_EQ(unmangled((long_name + "@1000").c_str()), long_name);
}

// A primitive's index says by itself what it is, so these answers need no type table. Bit-field
// queries give -1 and name queries null where the type has no such thing.
TEST_F(ReaderTest, QueriesBeforeAnyLoadAnswerForPrimitives) {
  EXPECT_EQ(cv_type_size(0x0074), 4u);
  EXPECT_EQ(cv_type_size(0x10074), 4u);
  EXPECT_EQ(cv_type_startbit(0x0074), -1);
  EXPECT_EQ(cv_type_numberbits(0x0074), -1);
  EXPECT_EQ(cv_type_classname(0x0074), nullptr);
  EXPECT_EQ(cv_type_enum_name(0x0074, 1), nullptr);
  // The index 0x0474 is a pointer to 0x0074: the pointer part sits in the bits above the low byte,
  // and following it leaves 0x0074.
  EXPECT_EQ(cv_type_next_type_index(0x0474), 0x0074u);
  EXPECT_EQ(decl(0x0474), "<32near *> long");
  // Six bytes hold five characters and the terminator. The text is cut to fit, and the returned
  // pointer stands on the terminator, so a caller can append from there.
  char small[6];
  char* end = cv_type_decl(0x0474, small, sizeof small);
  EXPECT_STREQ(small, "<32ne");
  EXPECT_EQ(end, small + 5);
}

// These functions answer with fixed values and do no reading, which is why a null stream is
// accepted. The bit-field answers are 0 here, not the -1 that the cv_ functions give for a type
// without bits.
TEST_F(ReaderTest, BorlandLayoutStubs) {
  EXPECT_EQ(borland_load(nullptr, 0x400), 1);
  EXPECT_EQ(borland_model(), 0);
  borland_post_process();
  EXPECT_EQ(borland_type_size(0x1000), 0u);
  EXPECT_EQ(borland_type_startbit(0x1000), 0);
  EXPECT_EQ(borland_type_numberbits(0x1000), 0);
  EXPECT_EQ(borland_type_next_type_index(0x1000), 0u);
  EXPECT_EQ(borland_type_classname(0x1000), nullptr);
  EXPECT_EQ(borland_type_enum_name(0x1000, 0), nullptr);
  EXPECT_EQ(borland_type_ptype(0x1000), 23);
  // Filled beforehand so that a write would show. The call returns the start of the buffer and
  // leaves the text alone, where cv_type_decl writes and returns the end.
  char buffer[8] = "keep";
  EXPECT_EQ(borland_type_decl(0x1000, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "keep");
}

}  // namespace
