// Source files: line-table searches and finding files on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"
#include "util/futil.h"

namespace fs = std::filesystem;

namespace {

// One module with one file whose four entries sit at 0x100, 0x108, 0x110 and 0x120. Tests add
// segments or files after these, and expectations about ties and fallbacks depend on that creation
// order.
class LinesTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    m = module("a.obj");
    a = file(m, "src\\a.cpp");
    // Each pair is a line number, then its offset. The segment number is left at the builder's
    // default of 0, which is why the searches below pass 0.
    seg = lines(a, {{10, 0x100}, {11, 0x108}, {12, 0x110}, {13, 0x120}});
  }
  Module* m = nullptr;
  SourceFile* a = nullptr;
  SegmentLines* seg = nullptr;
};

TEST_F(LinesTest, NameIsThePartAfterTheLastBackslash) {
  EXPECT_EQ(a->name, "a.cpp");
  EXPECT_FALSE(a->has_recorded_path());
}

// One search of the fixture's table. Mode 0 answers only from entries inside start to end, while
// mode 1 may fall back to an entry outside that range.
struct FindLineCase {
  const char* what;
  std::uint32_t address, start, end;
  int mode;
  std::uint32_t line;  // 0: no answer
};

// Takes its table from LinesTest and its searches from the parameter, so each case runs on a
// freshly built segment.
class FindLine : public LinesTest, public ::testing::WithParamInterface<FindLineCase> {};

TEST_P(FindLine, SegmentLines) {
  const FindLineCase& c = GetParam();
  LineEntry* e = seg->find_line(c.address, c.start, c.end, c.mode);
  if (c.line == 0) {
    EXPECT_EQ(e, nullptr) << c.what;
  } else {
    // This one is fatal because the next check dereferences e.
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->line, c.line) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FindLine,
    ::testing::Values(FindLineCase{"exact, mode 0", 0x108, 0x108, 0x118, 0, 11},
                      FindLineCase{"exact, mode 1", 0x110, 0x108, 0x118, 1, 12},
                      FindLineCase{"between two entries", 0x10c, 0x108, 0x118, 0, 11},
                      FindLineCase{"before the first entry of the range", 0x104, 0x108, 0x118, 0, 11},
                      FindLineCase{"past the last entry", 0x130, 0x108, 0x130, 0, 13},
                      FindLineCase{"no entry in the range, mode 0", 0x104, 0x200, 0x210, 0, 0},
                      FindLineCase{"no entry in the range, mode 1 between two", 0x104, 0x200, 0x210, 1, 10},
                      FindLineCase{"no entry in the range, mode 1 past all", 0x150, 0x200, 0x210, 1, 0},
                      FindLineCase{"the range's bounds count", 0x120, 0x120, 0x120, 0, 13}));

// An offset belongs to the entry at or before it, up to the next entry. The last entry has no
// successor to bound it, so 0x120 is covered and 0x121 is not.
TEST_F(LinesTest, FindEntryAndCovers) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t line;
  } cases[] = {{0x100, 10}, {0x10c, 11}, {0x120, 13}, {0x121, 0}, {0xff, 0}};
  for (const Case& c : cases) {
    LineEntry* e = a->lines.find_entry(0, c.offset);
    EXPECT_EQ(e ? e->line : 0, c.line) << std::hex << c.offset;
    EXPECT_EQ(a->lines.covers(0, c.offset), c.line != 0) << std::hex << c.offset;
  }
  // Another segment number is another code segment.
  EXPECT_EQ(a->lines.find_entry(1, 0x108), nullptr);
  // A later segment of the same number answers when the first cannot.
  lines(a, {{40, 0x400}, {41, 0x410}});
  // 0x404 lies past the first segment's last entry at 0x120, so the search has to go on to the new
  // segment.
  ASSERT_NE(a->lines.find_entry(0, 0x404), nullptr);
  EXPECT_EQ(a->lines.find_entry(0, 0x404)->line, 40u);
}

TEST_F(LinesTest, LineNumbersCompareAsSixteenBits) {
  lines(a, {{0x10005, 0x300}});
  // Starts at a value that no segment here has, so the later check for 0 proves that the search
  // wrote it.
  std::uint16_t segment = 9;
  LineEntry* e = nullptr;
  ASSERT_TRUE(a->lines.find_line_number(5, segment, e));
  EXPECT_EQ(e->offset, 0x300);
  EXPECT_EQ(segment, 0);
  ASSERT_TRUE(a->lines.find_line_number(0x1000c, segment, e));
  EXPECT_EQ(e->line, 12u);
  EXPECT_FALSE(a->lines.find_line_number(99, segment, e));
}

TEST_F(LinesTest, NearestFileWinsAndTheFirstOnATie) {
  SourceFile* b = file(m, "b.h");
  lines(b, {{1, 0x10a}, {2, 0x112}});
  SourceFile* c = file(m, "c.h");
  lines(c, {{1, 0x10a}, {2, 0x112}});
  // a's entry at 0x108 is 2 from 0x10a, b's and c's 0; b comes before c.
  EXPECT_EQ(find_source_file_by_address(m->source_files, 0, 0x10a), b);
  // At 0x109, a's entry 0x108 is 1 away and b's 0x10a does not lie before.
  EXPECT_EQ(find_source_file_by_address(m->source_files, 0, 0x109), a);
  // 0x500 lies past the last entry of all three files, so no file covers it.
  EXPECT_EQ(find_source_file_by_address(m->source_files, 0, 0x500), nullptr);
  // a alone covers 0x118.
  EXPECT_EQ(find_source_file_by_address(m->source_files, 0, 0x118), a);
}

TEST_F(LinesTest, SourceLineOfAFunctionTriesModeOneSecond) {
  SourceFile* file = nullptr;
  LineEntry* entry = nullptr;
  ASSERT_TRUE(find_source_line(m->source_files, 0, 0x10c, 0x108, 0x118, file, entry));
  EXPECT_EQ(file, a);
  EXPECT_EQ(entry->line, 11u);
  // No line inside the range: the second pass answers with the line before.
  ASSERT_TRUE(find_source_line(m->source_files, 0, 0x104, 0x200, 0x210, file, entry));
  EXPECT_EQ(entry->line, 10u);
}

TEST_F(LinesTest, NewStatementsAttachToTheirLines) {
  // Line 12 has two entries that follow one another; both get its variable.
  SegmentLines* s = lines(a, {{10, 0x500}, {11, 0x508}, {12, 0x510}, {12, 0x514}, {13, 0x520}});
  std::vector<NewStatement> found = {{9, "before"}, {11, "p"}, {12, "q"}, {20, "z"}};
  a->lines.attach_newvars(found);
  EXPECT_FALSE(s->entries[0].has_newvar());
  EXPECT_EQ(s->entries[1].newvar(), "p");
  EXPECT_EQ(s->entries[2].newvar(), "q");
  EXPECT_EQ(s->entries[3].newvar(), "q");
  EXPECT_FALSE(s->entries[4].has_newvar());
  EXPECT_EQ(seg->entries[1].newvar(), "p");  // every segment gets the merge
}

TEST_F(LinesTest, NewStatementLineScansOnce) {
  fs::create_directories("tree");
  write_text_file("tree/a.cpp", "int x;\n");
  // The name differs from the recorded path, so the file can only be found through the latter.
  SourceFile* f = file(m, "n.cpp", "tree/a.cpp");
  lines(f, {{5, 0x700}, {6, 0x708}});
  // The fake looks statements up by the exact path it is given, so the key must be spelled like
  // the recorded path.
  scanner.statements["tree/a.cpp"] = {{6, "obj"}};
  LineEntry* entry = nullptr;
  ASSERT_TRUE(find_new_statement_line(m->source_files, 0, 0x708, 0x700, 0x710, entry));
  EXPECT_EQ(entry->newvar(), "obj");
  // The second search is answered from the variable already attached to the entry, so the scan
  // count stays at one.
  ASSERT_TRUE(find_new_statement_line(m->source_files, 0, 0x708, 0x700, 0x710, entry));
  EXPECT_EQ(scanner.scanned.size(), 1u);
  // a.cpp cannot be found: it is not scanned again.
  EXPECT_EQ(a->scan_state, kScanNotFound);
}

// --- finding files on disk ------------------------------------------------------------

class LocateTest : public ModelTest {
 protected:
  // Both folders hold an a.cpp with different text, so the text read back tells which of them
  // locate() chose.
  void SetUp() override {
    ModelTest::SetUp();
    fs::create_directories("rec");
    fs::create_directories("search");
    write_text_file("rec/a.cpp", "recorded\n");
    write_text_file("search/a.cpp", "searched\n");
    search_dir = (fs::current_path() / "search").string();
    set_search_path(search_dir.c_str());
    m = module("a.obj");
  }
  // The search path is not part of the fixture object; without this reset it would carry over into
  // later tests.
  void TearDown() override {
    clear_search_paths();
    ModelTest::TearDown();
  }
  std::string search_dir;
  Module* m = nullptr;
};

TEST_F(LocateTest, RecordedPathFirstWithoutPriority) {
  SourceFile* f = file(m, "a.cpp", "rec/a.cpp");
  ASSERT_TRUE(f->locate());
  EXPECT_EQ(read_text_file(f->full_path()), "recorded\n");
}

TEST_F(LocateTest, SearchPathFirstWithPriority) {
  // The model was given a pointer to this word, so a bit set after SetUp still takes effect.
  options |= kOptSourcePathPriority;
  SourceFile* f = file(m, "a.cpp", "rec/a.cpp");
  ASSERT_TRUE(f->locate());
  EXPECT_EQ(read_text_file(f->full_path()), "searched\n");
}

TEST_F(LocateTest, FileWithoutRecordedPathIsSearchedByName) {
  SourceFile* f = file(m, "a.cpp");
  ASSERT_TRUE(f->locate());
  EXPECT_EQ(read_text_file(f->found_path), "searched\n");
  SourceFile* none = file(m, "missing.cpp");
  EXPECT_FALSE(none->locate());
  EXPECT_EQ(none->full_path(), "");
}

// The first call fails although the search folder has an a.cpp, and it drops the recorded path.
// Only the second call, left with the bare name, finds that file.
TEST_F(LocateTest, UnfoundDotDotPathIsForgotten) {
  options |= kOptSourcePathPriority;
  SourceFile* f = file(m, "a.cpp", "../elsewhere/a.cpp");
  EXPECT_FALSE(f->locate());
  EXPECT_FALSE(f->has_recorded_path());
  ASSERT_TRUE(f->locate());  // now by its name
  EXPECT_EQ(read_text_file(f->found_path), "searched\n");
}

// The first locate() stores the path it found. Once that file is removed, the stored path must not
// be trusted, and the lookup starts over.
TEST_F(LocateTest, FoundPathIsReopenedAndDroppedWhenGone) {
  SourceFile* f = file(m, "a.cpp", "rec/a.cpp");
  ASSERT_TRUE(f->locate());
  fs::remove("rec/a.cpp");
  ASSERT_TRUE(f->locate());  // the recorded path is gone: the search path
  EXPECT_EQ(read_text_file(f->found_path), "searched\n");
}

}  // namespace
