// A program whose debugging information is damaged: bytes flipped at seeded
// places, or the file cut short. Reading it gives an answer (whatever is
// readable, or a refusal) and never a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/debug_bytes.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "tests/model/fresh_model.h"

namespace {

namespace fs = std::filesystem;

std::vector<char> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<char>& bytes, std::size_t size) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

struct Variant {
  const char* name;
  const char* program;  // in the fixtures
  const char* side;     // its side file, or null
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class DamagedProgram : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("monitor_damage_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + GetParam().name);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Reads the copy as a "load" does and gives the number of modules read;
  // the model is thrown away after.
  std::size_t load(const fs::path& program) {
    cv_reset();
    std::unique_ptr<ProgramModel> model = fresh_model();
    ExeinfoList list;
    exeinfos = &list;
    list.read_all(program.string().c_str());
    const std::size_t modules = model->module_list().size();
    exeinfos = nullptr;
    set_current_exeinfo(nullptr);
    model.reset();
    cv_reset();
    return modules;
  }
  fs::path dir_;
};

TEST_P(DamagedProgram, EveryCopyIsReadWithoutHarm) {
  const Variant& v = GetParam();
  const fs::path fixtures = CVREADER_FIXTURE_DIR;
  const fs::path original = fixtures / v.program;
  if (!fs::exists(original)) GTEST_SKIP() << "no fixtures at " << original;
  const fs::path damaged_file = v.side != nullptr ? fixtures / v.side : original;
  benchdata::DebugBytes where;
  ASSERT_TRUE(benchdata::locate_debug_bytes(original.string(), where));
  const std::vector<char> bytes = read_bytes(damaged_file);
  ASSERT_GT(where.size, 0);

  const fs::path program = dir_ / "prog.exe";
  const fs::path side = dir_ / "prog.tds";
  const fs::path target = v.side != nullptr ? side : program;
  if (v.side != nullptr) fs::copy_file(original, program);
  // The undamaged copy is read whole: the damage is what differs.
  write_bytes(target, bytes, bytes.size());
  ASSERT_GT(load(program), 1u);

  std::mt19937 random(1994);
  std::uniform_int_distribution<long> in_block(where.offset, where.offset + where.size - 1);
  for (int i = 0; i < 50; ++i) {
    std::vector<char> copy = bytes;
    const long at = in_block(random);
    copy[static_cast<std::size_t>(at)] = static_cast<char>(copy[static_cast<std::size_t>(at)] ^ (1 + random() % 255));
    write_bytes(target, copy, copy.size());
    SCOPED_TRACE("byte " + std::to_string(at));
    load(program);
  }
  for (int i = 1; i <= 10; ++i) {
    const std::size_t size = static_cast<std::size_t>(where.offset + where.size * i / 11);
    write_bytes(target, bytes, size);
    SCOPED_TRACE("cut at " + std::to_string(size));
    load(program);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedProgram,
                         ::testing::Values(Variant{"trailer", "dbg_objects.cv.exe", nullptr},
                                           Variant{"side", "dbg_objects.tds.exe", "dbg_objects.tds.tds"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
