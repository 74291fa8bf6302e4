// The memory a loaded program's model takes in the 32-bit monitor, against
// the size of the program's debugging information, for the large debuggee
// and its half: the address space of a 32-bit process bounds the size of
// program the monitor can follow. Each load runs in a fresh process of its
// own, which reports its committed private bytes before and after.
//
//   memory_bench WHOLE.cv.exe HALF.cv.exe
//   memory_bench --child PROGRAM RESULT-FILE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/common/bench_host.h"
#include "bench/common/child.h"
#include "bench/common/debug_bytes.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"

namespace {

using benchdata::BenchHost;

// The committed private memory of this process, region by region (Wine's
// process counters do not keep the private figure).
SIZE_T private_bytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

int child(const char* program, const char* result_file) {
  const SIZE_T before = private_bytes();
  BenchHost host;
  ExeinfoList list;
  list.set_host(&host);
  exeinfos = &list;
  if (list.read_all(program) != 1) {
    std::fprintf(stderr, "cannot load %s: %s\n", program, host.error.c_str());
    return 1;
  }
  const SIZE_T after = private_bytes();
  std::FILE* out = std::fopen(result_file, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%lu\n", static_cast<unsigned long>(after > before ? after - before : 0));
  std::fclose(out);
  return 0;
}

// The private bytes a fresh process took to load program; 0 on failure.
unsigned long measure(const char* self, const char* program) {
  const std::string result = std::string(program) + ".memory";
  double bytes = 0;
  if (!benchdata::run_for_number(std::string("\"") + self + "\" --child \"" + program + "\" \"" + result + "\"",
                                 result, bytes))
    return 0;
  return static_cast<unsigned long>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: memory_bench WHOLE.cv.exe HALF.cv.exe\n");
    return 2;
  }
  benchdata::DebugBytes whole_info, half_info;
  if (!benchdata::locate_debug_bytes(argv[1], whole_info) || !benchdata::locate_debug_bytes(argv[2], half_info)) {
    std::fprintf(stderr, "no debugging information found\n");
    return 1;
  }
  const unsigned long whole = measure(argv[0], argv[1]);
  const unsigned long half = measure(argv[0], argv[2]);
  if (whole == 0 || half == 0) {
    std::fprintf(stderr, "a load failed\n");
    return 1;
  }
  std::printf("   whole: %lu private bytes for %ld bytes of debugging information\n", whole, whole_info.size);
  std::printf("   half:  %lu private bytes for %ld bytes of debugging information\n", half, half_info.size);
  std::printf("figure memory.per_debug_byte %.2f\n", static_cast<double>(whole) / whole_info.size);
  std::printf("figure memory.growth %.2f\n", static_cast<double>(whole) / half);
  return 0;
}
