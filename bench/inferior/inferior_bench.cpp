// Breakpoint hits per second through NTInferior against a minimal Win32 debug
// loop doing the same work (plant, hit, step over, plant again, continue) on
// the same program in the same run.
//
// Arguments: the debuggees' directory, dbg_loop's symbol listing (nm), the
// number of hits per run (at most 500) and the number of rounds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/minimal_loop.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/inferior/win32_port.h"
#include "tests/wine/common/winetest.h"

namespace {

using benchdata::HitCount;
using benchdata::median;
using Clock = std::chrono::steady_clock;

HitCount through_ntinferior(const std::string& path, std::uint32_t symbol, int passes) {
  HitCount result;
  Win32DebugPort port;
  auto inferior = NTInferior::start(port, path.c_str(), std::to_string(passes).c_str());
  if (!inferior) return result;
  const NTHeader* exe = inferior->images().back().get();
  const std::uint32_t address = symbol - exe->nt_headers().image_base + inferior->image_base();
  std::uint8_t saved = 0;
  if (!insert_breakpoint(address, saved)) return result;
  Clock::time_point first, last;
  set_breakpoint_callback([&](NTFrame&) {
    last = Clock::now();
    if (result.hits++ == 0) first = last;
    inferior->step_over_breakpoint(saved);
  });
  inferior->run();
  set_breakpoint_callback(nullptr);
  result.seconds = std::chrono::duration<double>(last - first).count();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: inferior_bench DEBUGGEES SYMBOLS [HITS] [ROUNDS]\n");
    return 2;
  }
  const std::string program = winetest::join_path(winetest::windows_path(argv[1]), "dbg_loop.exe");
  const std::uint32_t symbol = benchdata::counter_add_symbol(argv[2]);
  const int hits = argc > 3 ? std::clamp(std::atoi(argv[3]), 2, 500) : 400;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 51) : 9;
  if (symbol == 0) {
    std::fprintf(stderr, "no Counter::add in %s\n", argv[2]);
    return 2;
  }
  std::vector<double> ours, minimal, ratios;
  for (int round = 0; round < rounds; ++round) {
    // Alternating, so that both see the same state of the machine.
    HitCount a = through_ntinferior(program, symbol, hits);
    HitCount b = benchdata::minimal_loop(program, std::to_string(hits), symbol);
    if (a.hits != hits || b.hits != hits) {
      std::fprintf(stderr, "round %d: %d and %d hits of %d\n", round, a.hits, b.hits, hits);
      return 1;
    }
    ours.push_back(a.rate());
    minimal.push_back(b.rate());
    ratios.push_back(b.rate() > 0 ? a.rate() / b.rate() : 0);
  }
  std::printf("breakpoint hits per second (median of %d rounds of %d hits)\n", rounds, hits);
  std::printf("  NTInferior          %8.1f\n", median(ours));
  std::printf("  minimal debug loop  %8.1f\n", median(minimal));
  std::printf("  ratio               %8.3f  (median of the rounds' ratios)\n", median(ratios));
  // The ratio again, in the form scripts/bench collects.
  std::printf("figure inferior.hit_rate %.3f\n", median(ratios));
  return 0;
}
