// Runs EXPVAL over the stand-in of the MONITOR module and collects what a
// test compares: the result text, the return value and the calls made.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "evalmod/expval.h"
#include "platform/monitor16/exptypeif.h"

struct Evaluation {
  std::string text;
  int returned;
  std::vector<std::string> calls;
};

inline Evaluation evaluate(const char* expression, std::uint32_t context = 0x1234) {
  monitor16_clear_calls();
  char result[512];
  std::memset(result, 'x', sizeof result);
  int returned = EXPVAL(context, expression, result);
  return {result, returned, monitor16_calls()};
}
