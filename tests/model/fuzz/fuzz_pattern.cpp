// Fuzz target of the pattern matcher: the input is an expression, a NUL and
// a subject. Whatever the two hold, a search ends within its step bound,
// and a match lies inside the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitor/model/namepat.h"
#include "monitor/model/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string expression(input.substr(0, split));
  std::string subject(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

  Pattern pattern(expression, subject, -1);
  std::size_t start = 0;
  std::ptrdiff_t last = 0;
  int found = pattern.match_first(&start, &last);
  if (found != 0 && found != 1) std::abort();
  if (pattern.steps() > Pattern::kMaxSteps + 1) std::abort();
  if (found == 1) {
    if (pattern.runaway() || pattern.malformed()) std::abort();
    if (start > subject.size() || last + 1 < static_cast<std::ptrdiff_t>(start) ||
        last >= static_cast<std::ptrdiff_t>(subject.size()))
      std::abort();
  }

  // The same texts as a user's name pattern and a name.
  std::string name = subject.substr(0, subject.find('\0'));
  std::string text = expression.substr(0, expression.find('\0'));
  NamePattern folding(text.c_str(), true);
  NamePattern plain(text.c_str(), false);
  (void)folding.matches(name.c_str());
  (void)plain.matches(name.c_str());
  return 0;
}
