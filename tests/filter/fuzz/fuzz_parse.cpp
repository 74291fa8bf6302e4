// libFuzzer target: any bytes as a filter file. A parse gives 0 or 1, every
// refusal carries a message, an accepted file holds a filter and no message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/filter/parse_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* echo = std::fopen("/dev/null", "wb");
  filter_test::RecordingTarget target;
  std::FILE* in = filter_test::stream_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (in == nullptr || echo == nullptr) return 0;
  int result = filter_parse(in, target, echo);
  std::fclose(in);
  if (result != 0 && result != 1) std::abort();
  if (result == 1 && target.messages.empty()) std::abort();
  if (result == 0 && (!target.messages.empty() || target.filters.empty())) std::abort();
  for (const auto& filter : target.filters) {
    if (print_filter(*filter).empty()) std::abort();
  }
  return 0;
}
