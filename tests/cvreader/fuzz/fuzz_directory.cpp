// The whole reader over one debugging-information block laid out as a
// ".tds" side file: signature, directory offset, subsections, directory.
#include <cstring>

#include "tests/cvreader/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint32_t directory;
  std::memcpy(&directory, data + 4, 4);
  std::FILE* stream = fuzz::stream_of(data, size);
  if (stream == nullptr) return 0;
  fuzz::fresh_run();
  if (directory < size && std::fseek(stream, static_cast<long>(directory), SEEK_SET) == 0) {
    cv_load(stream, 0);
    cv_post_process();
    fuzz::ask_every_query(cv_state().types.count());
  }
  std::fclose(stream);
  fuzz::fresh_run();
  return 0;
}
