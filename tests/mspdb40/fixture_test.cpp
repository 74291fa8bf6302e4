// The access library over the fixture writer's program databases: each
// debuggee's NAME.pdb opens from the record in NAME.pdb.exe (or .dll) and
// holds what the writer's model says: its types, its modules in order, each
// module's procedures in its symbol block and its source files in its line
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mspdb40/mspdb40.h"
#include <nlohmann/json.hpp>
#include "tests/mspdb40/pdbtest.h"

#ifndef MSPDB40_FIXTURE_DIR
#define MSPDB40_FIXTURE_DIR ""
#endif

namespace {

namespace fs = std::filesystem;
using pdbtest::Opened;

constexpr std::uint16_t kCompile = 0x0001, kLocalProc = 0x0204, kGlobalProc = 0x0205;

// Collects the name part of each *.model.json in the fixture directory. The error_code form of the
// iterator gives an empty range when the directory can't be opened, so a tree without fixtures
// yields no names instead of an exception.
std::vector<std::string> debuggees() {
  std::vector<std::string> names;
  std::error_code error;
  const std::string suffix = ".model.json";
  for (const auto& entry : fs::directory_iterator(MSPDB40_FIXTURE_DIR, error)) {
    std::string file = entry.path().filename().string();
    // The strict comparison rejects a file named just like the suffix, which would give an empty
    // name. "x.model.json" has 12 characters and the suffix 11, which leaves "x".
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  // Directory order is unspecified; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a little-endian value: bytes 05 02 give 0x0205. There is no bounds check, so the caller
// must make sure that at + 1 lies inside the vector.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The names of the procedures of a symbol block, after checking that its
// records chain from the signature to the block's end.
std::multiset<std::string> procedures(const std::vector<std::uint8_t>& block) {
  // A multiset ignores the order of the procedures but still counts repeated names.
  std::multiset<std::string> names;
  EXPECT_GE(block.size(), 4u);
  // EXPECT_GE does not stop the function, so this return keeps the signature read inside the
  // block.
  if (block.size() < 4) return names;
  EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24, 1);
  std::size_t at = 4;
  bool compiled = false;
  while (at + 4 <= block.size()) {
    std::size_t length = u16(block, at);
    std::uint16_t kind = u16(block, at + 2);
    // A record that overruns the block leaves at on its start, so the comparison with the block
    // size after the loop fails.
    if (at + 2 + length > block.size()) break;
    compiled = compiled || kind == kCompile;
    // The name follows 33 bytes of fields after the kind.
    constexpr std::size_t kProcName = 4 + 33;
    // length leaves out its own two bytes, so the record spans length + 2. A name "main" needs 37
    // + 1 + 4 = 42 bytes, hence a length of at least 40; a shorter record is stepped over without
    // a name.
    std::size_t n = length + 2 > kProcName ? block[at + kProcName] : 0;
    if ((kind == kLocalProc || kind == kGlobalProc) && kProcName + 1 + n <= length + 2) {
      names.insert(std::string(block.begin() + static_cast<std::ptrdiff_t>(at + kProcName + 1),
                               block.begin() + static_cast<std::ptrdiff_t>(at + kProcName + 1 + n)));
    }
    at += 2 + length;
  }
  EXPECT_EQ(at, block.size()) << "the records do not end with the block";
  EXPECT_TRUE(compiled);
  return names;
}

// Calls the query twice, first with a null buffer for the size and then to fill the bytes.
std::vector<std::uint8_t> block(std::int32_t (*query)(PdbModule*, std::uint8_t*, std::int32_t*),
                                PdbModule* module) {
  std::int32_t size = 0;
  EXPECT_EQ(query(module, nullptr, &size), 1);
  // The spare byte keeps data() non-null for an empty block, so the second call still passes a
  // real buffer; the resize drops it again.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  EXPECT_EQ(query(module, bytes.data(), &size), 1);
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

class Fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixture, DatabaseHoldsTheModel) {
  fs::path dir = MSPDB40_FIXTURE_DIR;
  std::string name = GetParam();
  fs::path image = dir / (name + ".pdb.exe");
  if (!fs::exists(image)) image = dir / (name + ".pdb.dll");
  ASSERT_TRUE(fs::exists(image)) << image;
  std::ifstream in(dir / (name + ".model.json"));
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // checks.
  const nlohmann::json model = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(model.is_discarded());

  pdbtest::Nb10 record = pdbtest::find_nb10(pdbtest::read_bytes(image));
  ASSERT_TRUE(record.found);
  EXPECT_EQ(record.name, name + ".pdb");
  Opened opened;
  pdbtest::open_validate(&opened, record.name, dir.string(), record.signature, record.age);
  ASSERT_EQ(opened.result, 1) << opened.text;
  Opened plain;
  pdbtest::open(&plain, (dir / record.name).string(), record.signature);
  ASSERT_EQ(plain.result, 1) << plain.text;

  PdbTypeServer* types = nullptr;
  ASSERT_EQ(PDBOpenTpi(opened.database, "r", &types), 1);
  EXPECT_EQ(TypesQueryTiMin(types), 0x1000);
  // The upper bound is one past the last index: three types run from 0x1000 to 0x1002 and the
  // bound is 0x1003.
  EXPECT_EQ(TypesQueryTiMac(types) - TypesQueryTiMin(types),
            static_cast<std::int32_t>(model.at("types").size()));
  for (std::int32_t ti = TypesQueryTiMin(types); ti < TypesQueryTiMac(types); ++ti) {
    const std::uint8_t* type = nullptr;
    ASSERT_EQ(TypesQueryPbCVRecordForTi(types, static_cast<std::uint16_t>(ti), &type), 1);
    EXPECT_GE(type[0] | type[1] << 8, 2) << ti;
  }

  PdbModuleServer* modules = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", image.string().c_str(), &modules), 1);
  const nlohmann::json& expected = model.at("modules");
  PdbModule* module = nullptr;
  std::size_t k = 0;
  // A null module asks for the first one; later calls pass the current module and get its
  // successor, or null at the end.
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);
  for (; module != nullptr; ++k) {
    // Stops at a surplus module before expected[k] is read out of range; missing modules show up
    // in the count after the loop.
    ASSERT_LT(k, expected.size());
    const nlohmann::json& m = expected[k];
    char module_name[kPdbModuleNameSize];
    ASSERT_EQ(ModQueryName(module, module_name, nullptr), 1);
    EXPECT_EQ(module_name, m.at("name").get<std::string>());
    SCOPED_TRACE(module_name);

    std::multiset<std::string> wanted;
    for (const nlohmann::json& f : m.at("functions")) wanted.insert(f.at("pdb_name").get<std::string>());
    EXPECT_EQ(procedures(block(ModQuerySymbols, module)), wanted);

    std::vector<std::uint8_t> lines = block(ModQueryLines, module);
    std::size_t files = m.at("files").size();
    if (files == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(u16(lines, 0), files);
    }
    ASSERT_EQ(DBIQueryNextMod(modules, module, &module), 1);
  }
  EXPECT_EQ(k, expected.size());
  EXPECT_EQ(DBIClose(modules), 1);
}

// The parameter itself becomes the test name, so fixture names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Debuggees, Fixture, ::testing::ValuesIn(debuggees()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
// Without this, googletest reports a failure when debuggees() returns no names.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fixture);

}  // namespace
