// One monitor per test, in a working directory of its own (its error.lst,
// message log and transfer file), driven by the test client.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/client/monclient.h"
#include "tests/wine/common/winetest.h"

namespace linktest {

inline std::string monitor_cv() { return winetest::windows_path(MONITOR_CV_EXE); }
inline std::string monitor_pdb() { return winetest::windows_path(MONITOR_PDB_EXE); }

// A notification as the tests compare it: "name" or "name:text", with the
// folder of the program shown as "<dir>".
inline std::string seen(const monclient::Message& m, const std::string& dir) {
  if (m.text_left_over || m.text.empty()) return m.name;
  std::string text = m.text;
  for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
  return m.name + ":" + text;
}

class MonitorRun {
 public:
  explicit MonitorRun(const std::string& program = monitor_cv())
      : dir_(winetest::make_work_dir("run")) {
    options_.program = program;
    options_.directory = dir_;
  }

  // The directory stays when the test failed, for a look at the files.
  ~MonitorRun() {
    if (client_.running()) client_.kill();
    if (!::testing::Test::HasFailure()) winetest::remove_work_dir(dir_);
  }

  monclient::StartOptions& options() { return options_; }
  monclient::Client& client() { return client_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return winetest::join_path(dir_, name); }

  // A file in the monitor's directory before it starts.
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(winetest::write_file(path(name), text)) << name;
  }
  std::string file(const std::string& name) const {
    return winetest::read_file(path(name)).value_or("");
  }
  // The fault log with its line ends as "\n".
  std::string error_log() const {
    std::string text = file("error.lst");
    std::erase(text, '\r');
    return text;
  }

  bool start() { return client_.start(options_); }
  bool connect() { return client_.connect(options_); }

  // Ends the conversation the way the user interface does at its end; the
  // monitor must exit with code 0.
  void finish() {
    ASSERT_TRUE(client_.terminate()) << "no WM_DDE_TERMINATE in answer";
    std::optional<DWORD> code = client_.wait_exit(20000);
    ASSERT_TRUE(code.has_value()) << "the monitor did not exit";
    EXPECT_EQ(*code, 0u);
  }

 private:
  std::string dir_;
  monclient::StartOptions options_;
  monclient::Client client_;
};

}  // namespace linktest
