/*
 * Gives a test a directory of its own and a fixed fault clock, and takes both away afterwards.
 * SetUp notes the current directory, creates a new one, moves there and publishes its path in the
 * environment, where the child of a death test finds it. Working directory, environment and clock
 * belong to the whole process, so two such tests cannot run at once in threads of one process.
 */
#include "tests/util/support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "util/fault.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure tests ask for impossible sizes and expect null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace testutil {

// Binary mode keeps each '\r' visible. A missing file and an empty one both give "", so use
// file_exists to tell them apart.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string& name) { return std::filesystem::exists(name); }

std::string on_disk(const std::string& text) {
#if defined(_WIN32)
  std::string result;
  for (char c : text) {
    // Added even if a '\r' already stands before the newline, as a Windows text stream does.
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
#else
  return text;
#endif
}

const char* const kFixedTimeText = "Wed Jun 30 21:49:08 1993";

// Has to agree with kFixedTimeText. The weekday is set by hand because nothing here computes it
// from the date.
std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 93;
  t.tm_mon = 5;
  t.tm_mday = 30;
  t.tm_hour = 21;
  t.tm_min = 49;
  t.tm_sec = 8;
  t.tm_wday = 3;
  return t;
}

// A death test's child runs the test again from the start; it works in the
// directory of its parent, which it finds in the environment.
static const char* const kDirVariable = "UTILTEST_DIR";

static bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

static void set_environment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void TempDirTest::SetUp() {
  static std::atomic<int> serial{0};
  namespace fs = std::filesystem;
  previous_ = fs::current_path();
  const char* inherited = std::getenv(kDirVariable);
  // The parent sets the variable in its own environment too, so finding it does not by itself mark
  // a child.
  if (in_death_test_child() && inherited != nullptr) {
    dir_ = inherited;
    fs::current_path(dir_);
#if UTIL_HAS_FAULT_LOG
    set_fault_clock(fixed_time);
#endif
    return;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Time, counter and random number keep apart repeated runs and test programs that run side by
  // side.
  std::string name = std::string("utiltest_") + info->test_suite_name() + "_" + info->name() + "_" +
                     std::to_string(static_cast<long long>(std::time(nullptr))) + "_" +
                     std::to_string(serial++) + "_" + std::to_string(std::random_device{}());
  // Names of parameterised tests contain '/', which would otherwise split the name into nested
  // directories.
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = fs::temp_directory_path() / name;
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  fs::current_path(dir_);
  set_environment(kDirVariable, dir_.string());
#if UTIL_HAS_FAULT_LOG
  set_fault_clock(fixed_time);
#endif
}

void TempDirTest::TearDown() {
#if UTIL_HAS_FAULT_LOG
  set_fault_clock(nullptr);
#endif
  std::error_code ignored;
  // Leaves the directory first, since Windows does not remove a current directory. Errors are
  // ignored, so a failed cleanup does not fail the test.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testutil
