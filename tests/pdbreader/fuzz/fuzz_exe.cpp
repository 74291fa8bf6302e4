// The search of an executable's debug directory for its "NB10" record.
#include <cstdio>

#include "tests/pdbreader/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::rewind(f);
  find_nb10_record(f);
  std::fclose(f);
  fuzz::forget_faults();
  return 0;
}
