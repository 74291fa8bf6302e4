// The self-test queue: test commands that self-test actions of the filters
// make from their texts and the ids of the call that triggered them. The
// queue lives until the end of the event batch; the commands are not sent.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class mdesc;

class SelfTest {
 public:
  // The most characters an expanded test command holds.
  static constexpr std::size_t kMaxText = 199;

  // Makes the test log at log_path empty; the set-up lines go to out.
  explicit SelfTest(std::string log_path = "monitor.st", std::FILE* out = stdout);

  // Queues the test of text for message (null: a call-less test); false,
  // and nothing is queued, when the text cannot be expanded.
  bool add_test(const std::string& text, const mdesc* message);
  // Called at every batch end.
  void clear() { items_.clear(); }

  // The test text with the blanks removed and the codes %S, %T, %F and %M
  // replaced by the ids of the call's source, target, function and message
  // in hexadecimal; false when a code needs a message there is not.
  static bool expand(const std::string& text, const mdesc* message, std::string& out);

  struct Item {
    std::string text;
    const mdesc* message;
    std::string command;  // the expanded text
  };
  const std::vector<Item>& queued() const { return items_; }
  bool running() const { return running_; }
  const std::vector<std::string>& accepted_failures() const { return accepted_failures_; }

 private:
  std::string log_path_;
  std::FILE* out_;
  std::vector<Item> items_;
  bool running_ = false;
  std::vector<std::string> accepted_failures_;
};
