// Helpers of the utility library's tests: a temporary working directory,
// whole-file reads and writes, a fixed clock for the fault log.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace testutil {

// Reads a file's bytes; "" when it cannot be opened.
std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& bytes);
bool file_exists(const std::string& name);
// The bytes that a text-mode stream of this platform writes for text.
std::string on_disk(const std::string& text);

// Wed Jun 30 21:49:08 1993
std::tm fixed_time();
extern const char* const kFixedTimeText;

// Each test runs in a fresh temporary directory made at run time; the fault
// clock is fixed meanwhile.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

}  // namespace testutil
