// libFuzzer target: any bytes as the executable, through every export's
// path (kind, DLL list, module list, close).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "binkind/binkind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* name = "fuzz_input.exe";
  FILE* out = std::fopen(name, "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  if (binkind::set_exe(nullptr, name) < 0) return 0;
  binkind::get_binkind();
  for (char* dll = binkind::get_first_dll(); dll != nullptr; dll = binkind::get_next_dll()) {
    std::free(dll);
  }
  for (char* m = binkind::get_first_module(); m != nullptr; m = binkind::get_next_module()) {
  }
  binkind::close_exe();
  return 0;
}
