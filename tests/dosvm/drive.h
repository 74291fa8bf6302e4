// A drive C: of the test's own under the working directory, named after the
// test, holding a copy of every program of the given folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace dosvmtest {

inline std::filesystem::path make_test_drive(std::initializer_list<const char*> program_dirs) {
  namespace fs = std::filesystem;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path drive = fs::current_path() / "drives" / name;
  fs::remove_all(drive);
  fs::create_directories(drive);
  for (const char* dir : program_dirs) {
    for (const auto& e : fs::directory_iterator(dir)) fs::copy_file(e.path(), drive / e.path().filename());
  }
  return drive;
}

}  // namespace dosvmtest
