// Loads of the fixture writer's debuggees staged as a user's files would
// stand: an executable whose record no longer matches its database, one
// whose database is not there, and a program with its DLL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/pdbreader/nb10.h"
#include "monitor/reader/reader.h"
#include "platform/mspdb40/mspdb40.h"
#include "tests/pdbreader/compare.h"
#include "tests/pdbreader/fixture.h"
#include "util/format.h"

namespace {

using namespace pdbfixture;

class StagedLoadTest : public LoadTest {
 protected:
  // NAME's image staged as as, with the 32-bit words of its "NB10" record
  // at the given offsets after the signature (4 signature, 8 age) raised
  // by one.
  std::string stage_patched(const std::string& name, const std::string& as, std::vector<std::size_t> words) {
    std::string staged = stage(name, as);
    if (staged.empty()) return staged;
    std::vector<std::uint8_t> image = read_bytes(dir_ / staged);
    std::size_t at = nb10_offset(image);
    EXPECT_NE(at, std::string::npos) << name;
    for (std::size_t word : words) ++image[at + 4 + word];
    write_bytes(dir_ / staged, image);
    return staged;
  }

  // The error reply and fault record of a database that does not open,
  // with the access library's own code and text for that open.
  void expect_open_error(const std::string& guess, std::uint32_t signature) {
    std::int32_t code = 0;
    char text[kPdbErrorTextSize] = {};
    PdbDatabase* db = nullptr;
    ASSERT_EQ(PDBOpen(guess.c_str(), "r", signature, &code, text, &db), 0);
    std::string reply = string_printf("Error opening PDB : %s : code %d", text, code);
    EXPECT_EQ(host_.error, reply);
    EXPECT_TRUE(has_fault("nb10info", 166, reply));
    EXPECT_TRUE(has_fault("nb10info", 158, "MyGuess " + guess));
    EXPECT_EQ(program_model()->module_list().size(), 0u);
  }
};

// The record's age no longer matches: the validated open fails and the
// database named like the executable is read instead, whole.
class AgedRecordTest : public StagedLoadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AgedRecordTest, OpensTheGuessedDatabase) {
  const std::string name = GetParam();
  if (image_of(name).empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  std::string ext = image_of(name).extension().string();
  std::string staged = stage_patched(name, name + ext, {8});
  ASSERT_EQ(load(staged, ext == ".dll"), 1);
  EXPECT_TRUE(has_fault("nb10info", 158, "MyGuess " + name + ".pdb"));
  EXPECT_EQ(host_.error, "");
  bool reading = false;
  for (const std::string& text : host_.info) reading = reading || text == "Reading " + name + ".pdb";
  EXPECT_TRUE(reading);
  compare_model(*program_model(), read_model(name), 1, 0,
                type_server(name + ".pdb", nb10_signature(read_bytes(dir_ / staged))));
}

INSTANTIATE_TEST_SUITE_P(Debuggees, AgedRecordTest, ::testing::Values("dbg_objects", "dbg_shapes"));

TEST_F(StagedLoadTest, ASignatureUnlikeTheGuessedDatabaseIsAnErrorReply) {
  if (image_of("dbg_loop").empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  std::string staged = stage_patched("dbg_loop", "dbg_loop.exe", {4, 8});
  // The executable is read, without a database.
  EXPECT_EQ(load(staged), 1);
  expect_open_error("dbg_loop.pdb", nb10_signature(read_bytes(dir_ / staged)));
}

TEST_F(StagedLoadTest, AMissingDatabaseIsAnErrorReply) {
  if (image_of("dbg_loop").empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  std::string staged = stage("dbg_loop", "dbg_loop.exe");
  fs::remove(dir_ / "dbg_loop.pdb");
  EXPECT_EQ(load(staged), 1);
  expect_open_error("dbg_loop.pdb", nb10_signature(read_bytes(dir_ / staged)));
}

// The record's name is read to its NUL, blanks and all.
TEST_F(StagedLoadTest, ADatabaseNameWithABlankOpens) {
  if (image_of("dbg_loop").empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  std::string staged = stage("dbg_loop", "loop.exe");
  fs::rename(dir_ / "dbg_loop.pdb", dir_ / "dbg loop.pdb");
  std::vector<std::uint8_t> image = read_bytes(dir_ / staged);
  std::size_t at = nb10_offset(image);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image[at + 16 + 3], '_');
  image[at + 16 + 3] = ' ';
  write_bytes(dir_ / staged, image);
  ASSERT_EQ(load(staged), 1);
  EXPECT_TRUE(has_fault("nb10info", 139, "exe dir .\\ szPDB dbg loop.pdb"));
  EXPECT_FALSE(has_fault("nb10info", 158, "MyGuess loop.pdb"));
  compare_model(*program_model(), read_model("dbg_loop"), 1, 0,
                type_server("dbg loop.pdb", nb10_signature(image)));
}

// The program and its DLL are databases 1 and 2; the first one's handles
// keep their answers after the second is read.
TEST_F(StagedLoadTest, AProgramAndItsDllAreDatabasesOneAndTwo) {
  if (image_of("dbg_dll").empty() || image_of("dbg_shapes").empty())
    GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  std::string program = stage("dbg_dll", "dbg_dll.exe");
  std::string library = stage("dbg_shapes", "dbg_shapes.dll");
  ASSERT_EQ(load(program), 1);
  ASSERT_EQ(load(library, true), 1);
  ASSERT_EQ(nb10_infos().count(), 2u);
  EXPECT_EQ(nb10_infos().at(1)->number(), 1u);
  EXPECT_EQ(nb10_infos().at(2)->number(), 2u);
  Json first = read_model("dbg_dll");
  Json second = read_model("dbg_shapes");
  std::size_t first_modules = list(first, "modules").size();
  ASSERT_EQ(program_model()->module_list().size(), first_modules + list(second, "modules").size());
  for (std::size_t i = 0; i < program_model()->module_list().size(); ++i) {
    Module* m = program_model()->module_list().at(i);
    EXPECT_EQ(m->executable, executables_[i < first_modules ? 0 : 1].get()) << m->name;
  }
  PdbTypeServer* first_types = type_server("dbg_dll.pdb", nb10_signature(read_bytes(dir_ / program)));
  PdbTypeServer* second_types = type_server("dbg_shapes.pdb", nb10_signature(read_bytes(dir_ / library)));
  compare_model(*program_model(), first, 1, 0, first_types);
  compare_model(*program_model(), second, 2, first_modules, second_types);
  // And the first database again, after questions to the second.
  Records records(first, 1, first_types);
  for (std::uint32_t index = 0x1000; index < 0x1000 + list(first, "types").size(); ++index) {
    std::string name;
    const char* expected = records.classname(index, name);
    const char* got = cv_type_classname(records.handle(index));
    EXPECT_EQ(got == nullptr, expected == nullptr) << hex(index);
    if (got != nullptr && expected != nullptr) {
      EXPECT_EQ(std::string(got), name) << hex(index);
    }
  }
}

}  // namespace
