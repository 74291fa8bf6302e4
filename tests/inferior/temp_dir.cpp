/*
 * Gives a test a fresh working directory and reads back the fault log written there. SetUp
 * remembers the old directory and enters the new one; TearDown needs that remembered path to
 * return. The log queries reread error.lst on each call, so they see what has been written up to
 * then.
 */
#include "tests/inferior/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void InTempDir::SetUp() {
  static std::atomic<int> serial{0};
  previous_ = fs::current_path();
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = fs::temp_directory_path() /
         ("target-" + name + "-" + std::to_string(stamp) + "-" + std::to_string(serial++));
  fs::create_directories(dir_);
  fs::current_path(dir_);
}

void InTempDir::TearDown() {
  // Left before it is removed, since Windows does not delete a process's current directory.
  fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string InTempDir::fault_log() const {
  std::ifstream in(dir_ / "error.lst", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The log is a text file: CR LF line ends on Windows.
  std::string log = text.str();
  std::string plain;
  for (char c : log)
    if (c != '\r') plain.push_back(c);
  return plain;
}

bool InTempDir::has_fault(const std::string& source, int line, const std::string& message) const {
  std::string record = "\t" + source + "\t" + std::to_string(line) + "\n\t" + message + "\n";
  return fault_log().find(record) != std::string::npos;
}

int InTempDir::fault_count() const {
  std::string log = fault_log();
  int n = 0;
  // Counts the newline and tab that stand between a record's number and its message.
  for (std::size_t at = log.find("\n\t"); at != std::string::npos; at = log.find("\n\t", at + 2)) ++n;
  return n;
}
