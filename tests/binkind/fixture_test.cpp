// The debuggees' variants: the kind of each, the DLLs it imports less the
// system's, and the modules that the writer's model gives, after the
// user-module test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "binkind/binkind.h"
#include "tests/binkind/lists.h"
#include "tests/mspdb40/jgbuild.h"
#include "tests/util/support.h"

#ifndef BINKIND_FIXTURE_DIR
#define BINKIND_FIXTURE_DIR ""
#endif

namespace {

namespace fs = std::filesystem;
using Raw = std::vector<std::uint8_t>;

Raw bytes_of(const fs::path& path) {
  std::string text = testutil::read_file(path.string());
  return Raw(text.begin(), text.end());
}

// The imported DLL names through the import data directory, a way the
// library does not go (it looks for the ".idata" section).
std::vector<std::string> imports_of(const Raw& image) {
  // The headers are read at the fixed offsets of a 32-bit PE image: the word at 60 leads to the NT
  // headers, and the section table follows their 24 bytes of signature and file header plus the
  // optional header, whose size stands at nt + 20.
  auto u32 = [&image](std::size_t at) { return jgbuild::get32(image, at); };
  std::size_t nt = u32(60);
  std::size_t sections = nt + 24 + (image[nt + 20] | image[nt + 21] << 8);
  std::size_t count = image[nt + 6] | image[nt + 7] << 8;
  // Finds the section whose raw data covers the rva and shifts by its file offset: in a section at
  // rva 0x3000 stored at 0x400, rva 0x3004 gives 0x404. An rva in no section gives 0, which ends
  // the loop below before its first descriptor.
  auto file_offset = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t s = sections + 40 * i;
      if (u32(s + 12) <= rva && rva < u32(s + 12) + u32(s + 16)) return rva - u32(s + 12) + u32(s + 20);
    }
    return 0;
  };
  std::vector<std::string> names;
  // The descriptors lie 20 bytes apart with the name's rva at 12; a zero there marks the
  // terminator.
  for (std::size_t d = file_offset(u32(nt + 128)); d != 0 && u32(d + 12) != 0; d += 20) {
    names.emplace_back(reinterpret_cast<const char*>(&image[file_offset(u32(d + 12))]));
  }
  return names;
}

std::vector<std::string> debuggee_files() {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code passed, a folder that cannot be opened gives an empty loop and not an
  // exception while the cases are still being listed.
  for (const auto& entry : fs::directory_iterator(BINKIND_FIXTURE_DIR, error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".model.json";
    if (file.size() > suffix.size() && file.ends_with(suffix)) {
      // "dbg_loop.model.json" gives "dbg_loop".
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  // A directory is listed in no particular order, so sorting keeps the order of the cases steady.
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("");  // one skipped case when the fixtures are absent
  return names;
}

class Debuggee : public testutil::TempDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void TearDown() override {
    // This also covers a test that a failed ASSERT leaves between set_exe and close_exe.
    binkind::close_exe();
    TempDirTest::TearDown();
  }
  static std::vector<std::string> dlls() { return binkindtest::dlls(); }
  static std::vector<std::string> modules() { return binkindtest::modules(); }
};

TEST_P(Debuggee, EveryVariantGivesItsKindDllsAndModules) {
  fs::path dir = fs::absolute(BINKIND_FIXTURE_DIR);
  const std::string name = GetParam();
  if (name.empty()) GTEST_SKIP() << "no fixtures in " << dir.string() << " (build the win32 preset)";
  std::ifstream in(dir / (name + ".model.json"));
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // turns into a plain failure.
  nlohmann::json model = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(model.is_discarded());
  std::vector<std::string> expected_modules;
  for (const auto& m : model["modules"]) {
    std::string module = m["name"];
    if (binkind::is_user_module(module.c_str())) expected_modules.push_back(module);
  }
  ASSERT_FALSE(expected_modules.empty());

  std::string ext = fs::exists(dir / (name + ".exe")) ? ".exe" : ".dll";
  std::vector<std::string> expected_dlls;
  for (const std::string& dll : imports_of(bytes_of(dir / (name + ext)))) {
    if (!binkind::is_system_dll(dll.c_str())) expected_dlls.push_back(dll);
  }
  // One known import has to survive the filter, or two empty lists could agree below and prove
  // nothing.
  EXPECT_NE(std::find(expected_dlls.begin(), expected_dlls.end(), "msvcrt.dll"), expected_dlls.end());

  // The database is named without a folder: it opens from the working one.
  fs::create_symlink(dir / (name + ".pdb"), name + ".pdb");
  const struct {
    const char* variant;
    int kind;
  } variants[] = {{"", 1}, {".cv", 6}, {".tds", 1}, {".pdb", 10}, {".dwarf", 1}};
  // The DLL list has to be the same for each variant; the module list is compared just where the
  // expected kind is not 1.
  for (const auto& v : variants) {
    fs::path file = dir / (name + v.variant + ext);
    SCOPED_TRACE(file.string());
    ASSERT_EQ(binkind::set_exe(nullptr, file.string().c_str()), 1);
    EXPECT_EQ(binkind::get_binkind(), v.kind);
    EXPECT_EQ(dlls(), expected_dlls);
    if (v.kind != 1) {
      EXPECT_EQ(modules(), expected_modules);
    }
    EXPECT_EQ(binkind::close_exe(), 0);
  }
  EXPECT_FALSE(testutil::file_exists("error.lst")) << testutil::read_file("error.lst");
}

INSTANTIATE_TEST_SUITE_P(Debuggees, Debuggee, ::testing::ValuesIn(debuggee_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // A test's name may not be empty, so the skipped case needs one of its
                           // own.
                           return info.param.empty() ? std::string("none") : info.param;
                         });

}  // namespace
