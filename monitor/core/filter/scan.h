// What the filter scanner and parser share for one parse: it lives in the
// scanner object, so parses never meet through globals.
#pragma once

#include <cstdio>
#include <string>

#include "monitor/core/filter/parse.h"
#include "util/fault.h"

struct FilterScanState {
  // The longest token, or string, the language takes: with its NUL it fills
  // the language's 100-character token buffer.
  static constexpr std::size_t kTokenLimit = 99;

  FilterParseTarget* target = nullptr;
  std::FILE* echo = stdout;

  bool member = false;  // "member" read; the next name ends the member section
  int lines = 0;        // newlines consumed since the parse began
  std::string string_buffer;
  std::string token_text;  // of the last token returned; "" at the end of the file

  // The error context.
  bool named = false;  // filter_name holds the filter being read
  std::string filter_name;
  bool in_expression = false;
  bool in_actions = false;

  bool reported = false;  // some message went to the target in this parse
  bool final_report = false;  // the message stands: later ones are dropped

  void clear_context() {
    named = false;
    filter_name.clear();
    in_expression = false;
    in_actions = false;
  }
};

// Words one error of the file, framed by the error context, and hands it to
// the target.
void filter_error(FilterScanState& state, const char* format, ...) UTIL_PRINTF(2, 3);
