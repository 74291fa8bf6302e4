// srcscan.dll as the user interface loads it: each export by its name and
// by its ordinal, and one search through the exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "srcscan/srcscan.h"
#include "tests/util/support.h"
#include "tests/wine/common/library.h"

namespace {

using winetest::entry;

using SetPath = int(__stdcall*)(const char*);
using StatementScan = int(__stdcall*)(const char*, DllItem*);
using Search = int(__stdcall*)(const char*, const char*, const char**, std::uint16_t*);

// Loads srcscan.dll and resolves its four entries by name and by ordinal. One test compares the
// two lookups; the other casts entries to __stdcall pointers, sets the source path, then runs a
// class search and a new-statement scan over two files it writes first.
class Exports : public winetest::LibraryTest {
 protected:
  Exports() : LibraryTest("srcscan.dll") {}
};

TEST_F(Exports, NamesAndOrdinalsResolveToTheSameEntry) {
  expect_exports({{"SET_DORV_SRCSCAN_SOURCE_PATH", 1},
                 {"NEW_STATEMENT_SCAN", 2},
                 {"METHODNAME_SEARCH", 3},
                 {"CLASSNAME_SEARCH", 4}});
  // Decorated, the name would carry @16 for four 4-byte arguments.
  EXPECT_EQ(by_name("_CLASSNAME_SEARCH@16"), nullptr);  // undecorated names only
}

TEST_F(Exports, SearchesRunThroughTheExports) {
  CreateDirectoryA("inc", nullptr);
  testutil::write_file("a.cpp", "#include \"a.h\"\np = new Point(1, 2);\n");
  testutil::write_file("inc\\a.h", "\nclass Point {\n};\n");
  auto set_path = entry<SetPath>(by_ordinal(1));
  auto statement_scan = entry<StatementScan>(by_ordinal(2));
  auto class_search = entry<Search>(by_name("CLASSNAME_SEARCH"));
  ASSERT_NE(class_search, nullptr);
  EXPECT_EQ(set_path("inc"), 1);
  const char* file = nullptr;
  std::uint16_t line = 0;
  EXPECT_EQ(class_search("a.cpp", "Point", &file, &line), 1);
  EXPECT_STREQ(file, "inc\\a.h");
  EXPECT_EQ(line, 2);

  DllItem* head = dll_mkinit_head();
  EXPECT_EQ(statement_scan("a.cpp", head), 1);
  ASSERT_EQ(dll_length(head), 1);
  auto* found = static_cast<srcscan::NewStatement*>(DLL_DATA(dll_first(head)));
  EXPECT_EQ(found->line, 2);
  EXPECT_STREQ(found->name, "p");
}

}  // namespace
