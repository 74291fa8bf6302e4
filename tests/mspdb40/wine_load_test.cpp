// Under Wine: mspdb40.dll loaded by name as its importers load it, each of
// its functions found by its undecorated name, and one fixture database
// read through them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/mspdb40/mspdb40.h"
#include "tests/mspdb40/pdbtest.h"

namespace {

// Relative to the working directory, so the test has to start in a sibling of that folder. It
// serves both to find the executable and as the directory handed to PDBOpenValidate.
const char* const kDebuggees = "..\\debuggees";

const char* const kExports[] = {
    "PDBOpenValidate", "PDBOpen",         "PDBOpenTpi",      "PDBOpenDBI",
    "DBIQueryNextMod", "ModQueryImod",    "ModQueryName",    "ModQuerySymbols",
    "ModQueryLines",   "TypesQueryTiMin", "TypesQueryTiMac", "TypesQueryPbCVRecordForTi",
    "DBIClose",        "PDBClose"};

// The step through void* lets one cast serve any function pointer type. A missing export stays
// null, so callers can test the result before using it.
template <typename F>
F find(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The export of that name, typed as the header declares it (decltype only
// names the declaration: nothing links against the library).
#define FIND(function) find<decltype(&function)>(library_, #function)

class WineLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so the tests can use library_ without checking it
    // again.
    library_ = LoadLibraryA("mspdb40.dll");
    ASSERT_NE(library_, nullptr) << "error " << GetLastError();
  }
  void TearDown() override {
    // TearDown runs even after a failed load, hence the null check.
    if (library_ != nullptr) FreeLibrary(library_);
  }
  HMODULE library_ = nullptr;
};

TEST_F(WineLibrary, ExportsEveryFunctionByItsPlainName) {
  for (const char* name : kExports) {
    // EXPECT rather than ASSERT, so one run names all the missing exports.
    EXPECT_NE(GetProcAddress(library_, name), nullptr) << name;
  }
}

TEST_F(WineLibrary, ReadsAFixtureDatabase) {
  std::string exe = std::string(kDebuggees) + "\\dbg_loop.pdb.exe";
  pdbtest::Nb10 record = pdbtest::find_nb10(pdbtest::read_bytes(exe));
  // read_bytes gives no bytes for a file it can't open, and find_nb10 then finds nothing, so an
  // absent fixture skips the test instead of failing it.
  if (!record.found) GTEST_SKIP() << "no fixture at " << exe;

  auto open_validate = FIND(PDBOpenValidate);
  auto open_dbi = FIND(PDBOpenDBI);
  auto open_tpi = FIND(PDBOpenTpi);
  auto next_mod = FIND(DBIQueryNextMod);
  auto mod_name = FIND(ModQueryName);
  auto mod_symbols = FIND(ModQuerySymbols);
  auto ti_min = FIND(TypesQueryTiMin);
  auto ti_mac = FIND(TypesQueryTiMac);
  auto record_for = FIND(TypesQueryPbCVRecordForTi);
  auto dbi_close = FIND(DBIClose);
  auto pdb_close = FIND(PDBClose);
  // Checked together before the first call, because calling through a null pointer would crash the
  // run.
  ASSERT_TRUE(open_validate && open_dbi && open_tpi && next_mod && mod_name && mod_symbols &&
              ti_min && ti_mac && record_for && dbi_close && pdb_close);

  std::int32_t code = -1;
  char text[kPdbErrorTextSize] = "";
  PdbDatabase* database = nullptr;
  // Name, signature and age come from the executable's own record, so the open must accept the
  // pair as matching.
  ASSERT_EQ(open_validate(record.name.c_str(), kDebuggees, "r", record.signature, record.age, &code,
                          text, &database),
            1)
      << text;
  EXPECT_EQ(code, kPdbOk);

  PdbTypeServer* types = nullptr;
  ASSERT_EQ(open_tpi(database, "r", &types), 1);
  EXPECT_EQ(ti_min(types), 0x1000);
  // The upper bound lies above 0x1000, so there is at least one record and index 0x1000 can be
  // asked for below.
  EXPECT_GT(ti_mac(types), 0x1000);
  const std::uint8_t* type = nullptr;
  EXPECT_EQ(record_for(types, 0x1000, &type), 1);
  EXPECT_NE(type, nullptr);

  PdbModuleServer* modules = nullptr;
  ASSERT_EQ(open_dbi(database, "r", exe.c_str(), &modules), 1);
  PdbModule* module = nullptr;
  // A null module asks for the first one.
  ASSERT_EQ(next_mod(modules, nullptr, &module), 1);
  ASSERT_NE(module, nullptr);
  char name[kPdbModuleNameSize];
  ASSERT_EQ(mod_name(module, name, nullptr), 1);
  EXPECT_STREQ(name, "loop.obj");
  std::int32_t size = 0;
  // No buffer is passed: just the size is wanted.
  EXPECT_EQ(mod_symbols(module, nullptr, &size), 1);
  EXPECT_GT(size, 4);
  // The old module goes in by value before the same variable is overwritten. The end of the list
  // is a success with a null module, so this fixture has exactly one.
  ASSERT_EQ(next_mod(modules, module, &module), 1);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(dbi_close(modules), 1);
  EXPECT_EQ(pdb_close(database), 1);
}

}  // namespace
