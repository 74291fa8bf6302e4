// Parses filter texts into a recording target, for the tests and the fuzz
// target.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/core/filter/action.h"
#include "monitor/core/filter/parse.h"
#include "tests/util/temp_file.h"

namespace filter_test {

// Holds what a filter set would: the initial names and the passive filters,
// with the set's duplicate rules.
class RecordingTarget : public FilterParseTarget {
 public:
  bool add_initial_name(const std::string& name) override {
    for (const std::string& held : initial) {
      if (held == name) return false;
    }
    initial.push_back(name);
    return true;
  }
  bool add_filter(std::unique_ptr<Filter> filter) override {
    for (const auto& held : filters) {
      if (held->name == filter->name) return false;
    }
    filters.push_back(std::move(filter));
    return true;
  }
  void report_error(const std::string& text) override { messages.push_back(text); }

  std::vector<std::string> initial;
  std::vector<std::unique_ptr<Filter>> filters;
  std::vector<std::string> messages;
};

// A stream over the bytes (a temporary file: portable, and binary so that
// both builds read the same bytes).
inline std::FILE* stream_of(std::string_view bytes) {
  std::FILE* f = testutil::temp_file();
  if (f == nullptr) return nullptr;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

inline std::string read_all(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

struct ParseRun {
  int result = -1;
  RecordingTarget target;
  std::string echoed;  // the high bytes the scanner skipped

  // The error reply the load would give: the last message.
  std::string message() const {
    return target.messages.empty() ? std::string() : target.messages.back();
  }
  std::vector<std::string> dumps() const {
    std::vector<std::string> out;
    for (const auto& f : target.filters) out.push_back(print_filter(*f));
    return out;
  }
};

inline std::unique_ptr<ParseRun> parse_text(std::string_view text) {
  auto run = std::make_unique<ParseRun>();
  std::FILE* in = stream_of(text);
  std::FILE* echo = testutil::temp_file();
  if (in == nullptr || echo == nullptr) return run;
  run->result = filter_parse(in, run->target, echo);
  run->echoed = read_all(echo);
  std::fclose(in);
  std::fclose(echo);
  return run;
}

}  // namespace filter_test
