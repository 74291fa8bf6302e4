// What the scanner and the parser share for one evaluation.
#pragma once

#include <string>

#include "evalmod/session.h"

struct ScanState {
  static constexpr std::size_t kTokenBuffer = 100;  // a token and the character after it
  static constexpr std::size_t kTextLimit = 99;     // longest string or pattern

  Session* session = nullptr;
  const char* input = nullptr;  // the expression copy, NUL-terminated
  std::size_t read_index = 0;

  int saved_comment = 0;
  int saved_string = 0;
  int saved_pattern = 0;
  int nesting = 0;  // parentheses inside a pattern
  int lines = 0;
  std::string string_text;
  std::string pattern_text;

  std::string token_text;  // of the last token returned
  int last_token = -1;
  int tokens = 0;
  bool list_done = false;  // the whole expression list has been displayed
};

// Parses and evaluates state.input; the output goes to the session.
void parse_expression(ScanState& state);
