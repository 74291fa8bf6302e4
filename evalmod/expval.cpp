/*
 * Runs one evaluation from start to end: it resets the session and the far pointers, parses a
 * private copy of the expression, and copies out what the session collected. Failures end in the
 * return value, not in an exception.
 */
#include "evalmod/expval.h"

#include <cstring>
#include <exception>
#include <string>

#include "evalmod/farptr.h"
#include "evalmod/scan.h"
#include "evalmod/session.h"

namespace {

constexpr std::size_t kExpressionLimit = Session::kBufferSize - 1;

void copy_result(const Session& s, char* result) {
  if (result == nullptr) return;
  std::size_t n = s.result().size();
  // Cuts a long result so that the NUL still fits.
  if (n > Session::kBufferSize - 1) n = Session::kBufferSize - 1;
  std::memcpy(result, s.result().data(), n);
  result[n] = '\0';
}

}  // namespace

extern "C" std::int16_t EXPTYPEIF_CALL EXPVAL(std::uint32_t context, const char* expression, char* result) {
  if (expression == nullptr || expression[0] == '\0') {
    if (result != nullptr) result[0] = '\0';
    return 1;
  }
  Session& s = Session::current();
  s.begin(context);
  far_reset();
  // No exception leaves the library; what was displayed before one is kept.
  try {
    if (std::strlen(expression) > kExpressionLimit) {
      error_cannot(s, "evaluate more than 511 characters");
    } else {
      std::string copy(expression);
      // Must follow far_reset, which would drop the handle of the class list.
      s.set_classes(static_cast<DllList*>(far_to(EXPTYPEIF_CLASSLIST())));
      ScanState state;
      state.session = &s;
      state.input = copy.c_str();
      parse_expression(state);
    }
  } catch (const std::exception&) {
    s.error("");
  }
  copy_result(s, result);
  return s.failed() ? 0 : 1;
}
