// The least a debugger can do per breakpoint hit, as a yardstick for the
// monitor's own loops: a bare Win32 debug loop that plants one trap, and at
// each hit steps over it with the trap flag and plants it again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace benchdata {

struct HitCount {
  int hits = 0;
  double seconds = 0;  // from the first hit to the last
  double rate() const { return hits > 1 && seconds > 0 ? (hits - 1) / seconds : 0; }
};

// dbg_loop's Counter::add, the function both benchmarks trap, in the nm
// listing at the host path; 0 when the listing lacks it.
std::uint32_t counter_add_symbol(const std::string& listing);

// Runs the program with the one argument, a trap at the symbol's address
// (as the program's image names it, before relocation), to its end.
HitCount minimal_loop(const std::string& program, const std::string& argument, std::uint32_t symbol);

// How far the image at base (of the process whose handle is given) lies
// from the base its headers prefer: what an address of the file moves by.
std::int64_t image_displacement(void* process, std::uintptr_t base);

// The benchmarks alternate with the loop round by round and take the median
// of the rounds' ratios, so that a slow moment of the machine weighs on both
// sides of one ratio.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace benchdata
