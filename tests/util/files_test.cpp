/*
 * Runs the file wrappers, the path search and the configuration reader on real files, each test in
 * a fresh directory. Failures are checked twice: by the result of the call and by the record left
 * in error.lst. Those records name a source file and a line number, such as "zfile" 122, which
 * must agree with what the library reports. The search path, the default directories and the
 * winout file are global, so the teardown clears them before the next test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/util/support.h"
#include "util/config.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace {

using testutil::on_disk;
using testutil::read_file;
using testutil::write_file;

// Already converted to disk form, so records can be joined and compared with read_file directly.
// Passing one through on_disk again would double the '\r' on Windows.
std::string record(const char* file, int line, const std::string& message) {
  return on_disk("\n" + std::string(testutil::kFixedTimeText) + "\n\t" + file + "\t" +
                 std::to_string(line) + "\n\t" + message + "\n");
}

// Uses the library's own separator so that expected paths match the ones it builds. An empty dir
// gives a path that begins with the separator.
std::string in_dir(const std::string& dir, const std::string& name) {
  return dir + path_separator() + name;
}

class Files : public testutil::TempDirTest {
 protected:
  void TearDown() override {
    clear_search_paths();
    // Closed before the base teardown removes the directory, since Windows keeps a file that is
    // still open.
    winout_close();
    TempDirTest::TearDown();
  }
};

TEST_F(Files, FileGetcReadsTheByte255ApartFromTheEnd) {
  // The length is given because the data ends in a null byte, where construction from a plain
  // literal would stop.
  write_file("bytes", std::string("\x41\xff\x00", 3));
  FILE* f = file_open("bytes", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_getc(f), 0x41);
  // The byte comes back as the int 255. Passed through a signed char it would become -1, which
  // equals EOF in common C libraries, and a reader would stop too early.
  EXPECT_EQ(file_getc(f), 255);
  EXPECT_EQ(file_getc(f), 0);
  EXPECT_EQ(file_getc(f), EOF);
  EXPECT_EQ(file_close(f), 0);
}

TEST_F(Files, StreamWrappers) {
  FILE* f = file_open("out", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_putc('x', f), 'x');
  file_puts("yz", f);
  file_printf(f, "%d", 42);
  // One byte from putc, two from puts and two from printf; file_puts adds no newline.
  EXPECT_EQ(file_tell(f), 5);
  file_close(f);
  f = file_open("out", "rb");
  // Offset 3 skips "xyz", which leaves "42".
  EXPECT_EQ(file_seek(f, 3, SEEK_SET), 0);
  char line[8];
  EXPECT_STREQ(file_gets(line, sizeof line, f), "42");
  file_close(f);
  EXPECT_EQ(file_open("absent", "r"), nullptr);
}

TEST_F(Files, AllocationFailuresAreRecordedAndGiveNull) {
  // Half the address range is more than an allocator can give, so the failure does not depend on
  // the machine's memory.
  EXPECT_EQ(checked_malloc(SIZE_MAX / 2), nullptr);
  void* block = checked_malloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(checked_realloc(block, SIZE_MAX / 2), nullptr);
  EXPECT_EQ(zfree(block), 0);  // the failed realloc left it alone
  // Two failures leave two records in call order, with different line numbers for malloc and
  // realloc. The successful request for 16 bytes leaves none.
  EXPECT_EQ(read_file("error.lst"),
            record("zfile", 122, "out of memory") + record("zfile", 139, "out of memory"));
}

TEST_F(Files, HeapStrdup) {
  char* copy = heap_strdup("text");
  EXPECT_STREQ(copy, "text");
  zfree(copy);
  EXPECT_EQ(heap_strdup(nullptr), nullptr);
}

TEST_F(Files, WinoutWritesFormattedTextUnchangedAndCutsAt4095) {
  winout_printf("a%d\n", 1);
  std::string longer(5000, 'w');
  winout_printf("%s", longer.c_str());
  winout_close();
  // The limit holds for each call: the 3 characters of the first text do not count against the
  // 4095 of the second.
  EXPECT_EQ(read_file("winout.txt"), on_disk("a1\n") + std::string(4095, 'w'));
}

// --- search paths --------------------------------------------------------------

std::vector<std::string> split(const char* text) {
  // Storage for the split text, gone when this function returns; the entries are therefore copied
  // into strings first.
  std::vector<char> buffer(std::strlen(text) + 1);
  char* entries[PATH_MAX_ENTRIES];
  // Starts at -1, which no list gives, so a count that was never stored is noticed.
  int count = -1;
  int result = split_path_list(text, buffer.data(), entries, &count);
  EXPECT_EQ(result, count);
  return std::vector<std::string>(entries, entries + count);
}

// Separators make the entries, so n semicolons give n + 1 of them: " a ; b;" has two and yields
// "a", "b" and an empty one, and the empty text yields one empty entry. Tabs and newlines around
// an entry go as blanks do.
TEST_F(Files, SplitPathListDropsBlanksAndKeepsEmptyEntries) {
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {" a ; b;", {"a", "b", ""}},
      {"", {""}},
      {"a;;b", {"a", "", "b"}},
      {"c:\\tools\t;\nd:\\lib", {"c:\\tools", "d:\\lib"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.entries) << c.text;
  EXPECT_FALSE(testutil::file_exists("error.lst"));
}

TEST_F(Files, APathListOfMoreThanAHundredEntriesIsCut) {
  std::string text;
  // A semicolon after each name makes 131 entries with the empty last one. The first hundred, d0
  // to d99, are kept, and the cut is recorded once.
  for (int i = 0; i < 130; ++i) text += "d" + std::to_string(i) + ";";
  std::vector<std::string> entries = split(text.c_str());
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries[99], "d99");
  EXPECT_EQ(read_file("error.lst"), record("futil", 114, "max path size reached"));
}

TEST_F(Files, OpenOnPathTriesTheNameThenEachDirectory) {
  std::filesystem::create_directories("one");
  std::filesystem::create_directories("two");
  write_file(in_dir("two", "monitor.ini"), "x=1\n");
  const char* found = nullptr;
  FILE* f = open_on_path("one;two", "monitor.ini", &found, "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The file is not in the working directory or in "one", so the path reported is the one built
  // from the second entry.
  EXPECT_EQ(std::string(found), in_dir("two", "monitor.ini"));

  write_file("monitor.ini", "x=2\n");
  f = open_on_path("one;two", "monitor.ini", &found, "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The plain name is tried before the directories, so this file now hides the one in "two", and
  // found is the name without a directory.
  EXPECT_STREQ(found, "monitor.ini");

  EXPECT_EQ(open_on_path("one;two", "absent.ini", &found, "r"), nullptr);
  // A null list is accepted; the name itself is then the one thing to try.
  EXPECT_EQ(open_on_path(nullptr, "absent.ini", &found, "r"), nullptr);
}

TEST_F(Files, AnEmptyEntryTriesTheRootDirectory) {
  char empty[] = "";
  char* entries[] = {empty};
  const char* found = nullptr;
  // The odd name makes it unlikely that a real file in the root directory is hit.
  FILE* f = open_in_dirs(entries, 1, "surely-absent-monitor-test.file", &found, "r");
  EXPECT_EQ(f, nullptr);
  // found is set even though the open failed: it holds the path that was tried, which here starts
  // at the root because the entry is empty.
  EXPECT_EQ(std::string(found), in_dir("", "surely-absent-monitor-test.file"));
}

TEST_F(Files, PathsLongerThan255CharactersAreBuiltWhole) {
  std::string dir(300, 'd');
  std::string name(100, 'n');
  char* entries[] = {dir.data()};
  const char* found = nullptr;
  EXPECT_EQ(open_in_dirs(entries, 1, name.c_str(), &found, "r"), nullptr);
  // The open fails, but found still shows more than 400 characters uncut.
  EXPECT_EQ(std::string(found), in_dir(dir, name));
}

TEST_F(Files, FindInDirsGivesAHeapCopyOfThePath) {
  std::filesystem::create_directories("inc");
  write_file(in_dir("inc", "a.h"), "");
  char inc[] = "inc";
  char none[] = "none";
  char* entries[] = {none, inc};
  char* found = nullptr;
  // With a count of 0 no entry is looked at, so the file is not found although "inc" holds it.
  EXPECT_EQ(find_in_dirs("a.h", &found, 0, entries), 0);
  EXPECT_EQ(find_in_dirs("b.h", &found, 2, entries), 0);
  // "none" does not exist; it is passed over and the search goes on with "inc".
  ASSERT_EQ(find_in_dirs("a.h", &found, 2, entries), 1);
  EXPECT_EQ(std::string(found), in_dir("inc", "a.h"));
  // The path is a heap copy that belongs to the caller, unlike the one open_on_path stores, which
  // these tests do not free.
  zfree(found);
}

TEST_F(Files, OpenOnSearchPathUsesTheSearchPathThenTheDefaults) {
  for (const char* d : {"src", "lib", "def"}) std::filesystem::create_directories(d);
  write_file(in_dir("lib", "x.cpp"), "");
  write_file(in_dir("def", "y.cpp"), "");
  const char* found = nullptr;
  FILE* f = nullptr;
  // No search path is set yet, so the file in "lib" is not found.
  EXPECT_EQ(open_on_search_path("x.cpp", &found, &f, "r"), 0);
  EXPECT_EQ(set_search_path(" src ; lib "), 2);
  ASSERT_EQ(open_on_search_path("x.cpp", &found, &f, "r"), 1);
  std::fclose(f);
  EXPECT_EQ(std::string(found), in_dir("lib", "x.cpp"));
  // y.cpp lies in "def" alone, which is not searched until it is added as a default directory
  // below.
  EXPECT_EQ(open_on_search_path("y.cpp", &found, &f, "r"), 0);
  EXPECT_EQ(add_default_directory("def"), 1);
  EXPECT_EQ(add_default_directory("def"), 1);  // no duplicates
  ASSERT_EQ(open_on_search_path("y.cpp", &found, &f, "r"), 1);
  std::fclose(f);
  EXPECT_EQ(std::string(found), in_dir("def", "y.cpp"));
  // Setting a path replaces the old one: "lib" is no longer searched, and the remaining default
  // "def" has no x.cpp.
  EXPECT_EQ(set_search_path("src"), 1);
  EXPECT_EQ(open_on_search_path("x.cpp", &found, &f, "r"), 0);
}

TEST_F(Files, TheDefaultListHoldsAHundredDirectories) {
  for (int i = 0; i < 100; ++i) add_default_directory(("d" + std::to_string(i)).c_str());
  EXPECT_FALSE(testutil::file_exists("error.lst"));
  // The list is full, so the count stays at 100 and the extra directory is recorded as a fault.
  EXPECT_EQ(add_default_directory("one too many"), 100);
  EXPECT_EQ(read_file("error.lst"), record("futil", 614, "default path size limit reached"));
}

// --- configuration -------------------------------------------------------------

TEST_F(Files, ConfigLinesGiveTrimmedKeysAndValues) {
  // A line is split at its first '=', so "a=b=c" gives the value "b=c". Lines without '=', the
  // section heading among them, make no entry, while an empty key or an empty value does. Five of
  // the seven lines therefore count.
  write_file("monitor.ini",
             "[section]\n"
             "  key  =  some value \t\n"
             "a=b=c\n"
             "no equals sign here\n"
             "empty=\n"
             "=nokey\n"
             "Case=upper\n");
  Config config(nullptr, "monitor.ini");
  ASSERT_EQ(config.loaded(), 1);
  struct Case {
    const char* key;
    const char* value;  // null: no entry
  } cases[] = {{"key", "some value"}, {"a", "b=c"},     {"empty", ""},
               {"", "nokey"},         {"Case", "upper"}, {"case", nullptr},
               {"[section]", nullptr}, {"no equals sign here", nullptr}};
  for (const Case& c : cases) {
    if (c.value == nullptr)
      EXPECT_EQ(config.get(c.key), nullptr) << c.key;
    else
      EXPECT_STREQ(config.get(c.key), c.value) << c.key;
  }
  EXPECT_EQ(config.length(), 5);
}

TEST_F(Files, ConfigDuplicatesTheFirstIsReadAndSet) {
  write_file("monitor.ini", "k=first\nk=second\n");
  Config config(nullptr, "monitor.ini");
  EXPECT_STREQ(config.get("k"), "first");
  const char* stored = config.set("k", "changed");
  EXPECT_STREQ(stored, "changed");
  // find_first sets the place from which find_next goes on, so the two must be called in this
  // order.
  ConfigEntry* first = config.find_first("k", nullptr);
  ConfigEntry* second = config.find_next("k", nullptr);
  ASSERT_NE(second, nullptr);
  // For a key that exists, set returns the value now held by the first entry with that key; the
  // second entry is left alone.
  EXPECT_EQ(first->value(), stored);
  EXPECT_STREQ(second->value(), "second");
  EXPECT_EQ(config.find_next("k", nullptr), nullptr);

  const char* fresh = "new value";
  // For a new key, set returns the very pointer it was given.
  EXPECT_EQ(config.set("added", fresh), fresh);
  EXPECT_STREQ(config.get("added"), "new value");
  EXPECT_EQ(config.equals("k", "changed"), 1);
  EXPECT_EQ(config.equals("k", "first"), 0);
  EXPECT_EQ(config.equals("missing", "x"), 0);
}

TEST_F(Files, AConfigWhoseFileIsMissingHoldsNothing) {
  Config config("nowhere;either", "monitor.ini");
  EXPECT_EQ(config.loaded(), 0);
  EXPECT_EQ(config.get("k"), nullptr);
  // Without a loaded file, set stores nothing and returns null, so callers cannot use such a
  // Config as an empty table.
  EXPECT_EQ(config.set("k", "v"), nullptr);
  EXPECT_EQ(config.get("k"), nullptr);
  EXPECT_TRUE(config.empty());
}

TEST_F(Files, ConfigIsFoundAlongThePathList) {
  std::filesystem::create_directories("bin");
  write_file(in_dir("bin", "monitor.ini"), "trace=on\n");
  Config config("elsewhere;bin", "monitor.ini");
  EXPECT_EQ(config.loaded(), 1);
  EXPECT_EQ(config.equals("trace", "on"), 1);
}

TEST_F(Files, ConfigWithCrlfLineEnds) {
  // A text-mode stream of Windows takes "\r\n" as the line end; elsewhere the
  // '\r' is part of the value, and a '\r' of the text itself is kept by both.
  write_file("monitor.ini", "switch=on\r\nname = x y \r\nodd=v\r\r\n");
  Config config(nullptr, "monitor.ini");
#if defined(_WIN32)
  EXPECT_STREQ(config.get("switch"), "on");
  EXPECT_EQ(config.equals("switch", "on"), 1);
  EXPECT_STREQ(config.get("name"), "x y");
  // The stream takes away the '\r' next to the '\n'; the one before it belongs to the text.
  EXPECT_STREQ(config.get("odd"), "v\r");
#else
  EXPECT_STREQ(config.get("switch"), "on\r");
  // '\r' is not among the characters trimmed, so trimming stops there and the blank in front of it
  // stays too.
  EXPECT_STREQ(config.get("name"), "x y \r");
  EXPECT_STREQ(config.get("odd"), "v\r\r");
#endif
}

TEST_F(Files, AConfigLineLongerThanAReadContinuesAsTheNextLine) {
  std::string value(5000, 'v');
  write_file("monitor.ini", "long=" + value + "=tail\nafter=1\n");
  Config config(nullptr, "monitor.ini");
  // 4095 characters per read: "long=" and 4090 of the value; the rest of the
  // value's characters become the key of the next line.
  EXPECT_EQ(std::string(config.get("long")), std::string(4090, 'v'));
  // 5000 - 4090 = 910 characters are left for the second read, and the '=' after them makes them a
  // key.
  EXPECT_STREQ(config.get(std::string(910, 'v').c_str()), "tail");
  EXPECT_STREQ(config.get("after"), "1");
}

}  // namespace
