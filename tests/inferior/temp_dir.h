// Each test runs in a directory of its own: the fault log "error.lst" and
// the fixture files of parallel tests never meet.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fault log written so far ("" when none).
  std::string fault_log() const;
  // Whether the log holds a record of source and line with that message.
  bool has_fault(const std::string& source, int line, const std::string& message) const;
  int fault_count() const;

  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};
