// A debug-information reader for the tests of the executable reader: it
// reads nothing and records how it was called and where the stream stood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReaderCall {
  std::string what;      // "cv_load", "borland_load", "cv_post_process", ...
  long position = -1;    // of the stream handed over
  std::uint32_t argument = 0;  // debug base or version word
};

std::vector<ReaderCall>& reader_calls();
// The answer of the next loads (1: read).
void set_reader_result(int result);
