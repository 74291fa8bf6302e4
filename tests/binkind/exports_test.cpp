// binkind.dll as the user interface loads it: each export by its name and
// by its ordinal, and one executable looked at through the exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/binkind/pebuild.h"
#include "tests/util/support.h"
#include "tests/wine/common/library.h"

namespace {

using winetest::entry;

using Query = char*(__stdcall*)();
using Count = int(__stdcall*)();
using SetExe = int(__stdcall*)(const char*, const char*);

class Exports : public winetest::LibraryTest {
 protected:
  Exports() : LibraryTest("binkind.dll") {}
};

TEST_F(Exports, NamesAndOrdinalsResolveToTheSameEntry) {
  // Name and ordinal are both fixed because callers may bind by either; a renumbered export would
  // break those that use the number.
  expect_exports({{"BK_CLOSE_EXE", 1},        {"BK_GET_BINKIND", 2},  {"BK_GET_FIRST_DLL", 3},
                 {"BK_GET_FIRST_MODULE", 4}, {"BK_GET_NEXT_DLL", 5}, {"BK_GET_NEXT_MODULE", 6},
                 {"BK_SET_EXE", 7}});
  EXPECT_EQ(by_name("BK_SET_EXE@8"), nullptr);  // undecorated names only
  // One past the last ordinal, so an export added without extending the table above is noticed.
  EXPECT_EQ(by_ordinal(8), nullptr);
}

TEST_F(Exports, AnExecutableThroughTheExports) {
  using namespace pebuild;
  Raw image = with_trailer(importing({"KERNEL32.dll", "MYLIB.DLL"}), "NB09",
                           {{0x120, named_module("main.obj")}, {0x120, named_module("obj\\i386\\x.obj")}});
  testutil::write_file("prog.exe", std::string(image.begin(), image.end()));
  // The calls mix names and ordinals on purpose: 7 is BK_SET_EXE, 5 is BK_GET_NEXT_DLL and 4 is
  // BK_GET_FIRST_MODULE.
  auto set_exe = entry<SetExe>(by_ordinal(7));
  auto close_exe = entry<Count>(by_name("BK_CLOSE_EXE"));
  EXPECT_EQ(set_exe(nullptr, "prog.exe"), 1);
  EXPECT_EQ(entry<Count>(by_name("BK_GET_BINKIND"))(), 9);
  EXPECT_STREQ(entry<Query>(by_name("BK_GET_FIRST_DLL"))(), "MYLIB.DLL");  // the library's heap: kept
  EXPECT_EQ(entry<Query>(by_ordinal(5))(), nullptr);
  EXPECT_STREQ(entry<Query>(by_ordinal(4))(), "main.obj");
  // The image has a second module, but it lies under obj\i386 and is filtered out, so the walk
  // ends after main.obj. KERNEL32.dll drops out of the DLL list in the same way.
  EXPECT_EQ(entry<Query>(by_name("BK_GET_NEXT_MODULE"))(), nullptr);
  EXPECT_EQ(close_exe(), 0);
  // Closing again with nothing open is no error and gives 0 as well.
  EXPECT_EQ(close_exe(), 0);
  EXPECT_EQ(set_exe(nullptr, "missing.exe"), -1);
}

}  // namespace
