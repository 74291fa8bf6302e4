// A fresh emulated PC per test, with a drive C: of its own holding the
// system's DOS programs and the tests' nasm programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dosvm/dos.h"
#include "platform/dosvm/pc.h"
#include "tests/dosvm/drive.h"

namespace dostest {

namespace fs = std::filesystem;

// A fresh directory of the test's own below the current one, entered for
// what host code writes into its working directory (error.lst, logs).
class TestDirectory {
 public:
  void enter() {
    previous_ = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = previous_ / "work" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  void leave() {
    if (!previous_.empty()) fs::current_path(previous_);
  }

 private:
  fs::path previous_;
};

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override { drive_ = dosvmtest::make_test_drive({DOS_PROGRAMS, DOS_TEST_PROGRAMS}); }

  dosvm::Pc& pc() {
    if (!pc_) pc_ = std::make_unique<dosvm::Pc>(dosvm::PcConfig{drive_, 5'000'000});
    return *pc_;
  }

  // Runs a program to its end; the console text it wrote is console_.
  dosvm::PcState run(const std::string& program, const std::string& tail = "") {
    size_t before = pc().dos().console().size();
    int err = pc().start(program, tail);
    EXPECT_EQ(err, 0) << program;
    dosvm::PcState state = err ? pc().state() : pc().run();
    EXPECT_EQ(state, dosvm::PcState::kExited) << program << ": " << pc().error();
    console_ = pc().dos().console().substr(before);
    return state;
  }

  int exit_code() { return pc().dos().exit_code(); }

  std::vector<dosvm::Block> blocks() {
    std::vector<dosvm::Block> out;
    EXPECT_EQ(pc().dos().arena().walk(out), 0);
    return out;
  }

  // The blocks that programs still own.
  std::vector<dosvm::Block> owned() {
    std::vector<dosvm::Block> out;
    for (const dosvm::Block& b : blocks()) {
      if (b.owner != 0) out.push_back(b);
    }
    return out;
  }

  std::string host_file(const std::string& name) {
    std::ifstream in(drive_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path drive_;
  std::unique_ptr<dosvm::Pc> pc_;
  std::string console_;
};

}  // namespace dostest
