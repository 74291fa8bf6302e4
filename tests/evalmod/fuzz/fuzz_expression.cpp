// Expressions over the stand-in of the MONITOR module: whatever the text,
// EXPVAL ends with a terminated result inside its 512 bytes, an expression
// refused for its length calls nothing, and nothing of one evaluation
// reaches the next (the same text again gives the same result and calls).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "evalmod/expval.h"
#include "platform/monitor16/exptypeif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // EXPVAL takes a NUL-ended text.
  std::string expression(reinterpret_cast<const char*>(data), size);
  expression = expression.c_str();
  std::string first_result;
  std::vector<std::string> first_calls;
  int first_returned = 0;
  for (int run = 0; run < 2; ++run) {
    monitor16_clear_calls();
    char result[512];
    std::memset(result, 'x', sizeof result);
    int returned = EXPVAL(0x1234, expression.c_str(), result);
    if (std::memchr(result, '\0', sizeof result) == nullptr) std::abort();
    if (returned != 0 && returned != 1) std::abort();
    if (expression.size() > 511 && !monitor16_calls().empty()) std::abort();
    if (run == 0) {
      first_result = result;
      first_calls = monitor16_calls();
      first_returned = returned;
    } else if (first_result != result || first_calls != monitor16_calls() || first_returned != returned) {
      std::abort();
    }
  }
  return 0;
}
