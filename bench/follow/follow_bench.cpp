// Followed calls per second of dbg_loop's Counter::add through monitor_cv,
// driven as the user interface drives it (the entry and return records of
// each call with the object followed, every batch answered with "run" at
// once), against the minimal debug loop on the same program, alternating in
// one run. A followed call costs two traps (its entry and its return point),
// the minimal loop's hit one: the loop's call rate is half its hit rate.
//
// Arguments: monitor_cv, the debuggees' directory, dbg_loop's symbol listing
// (nm), the calls per run (at most 500) and the number of rounds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/minimal_loop.h"
#include "tests/client/monclient.h"
#include "tests/client/readable.h"
#include "tests/wine/common/winetest.h"

namespace {

using benchdata::HitCount;
using benchdata::median;
using Clock = std::chrono::steady_clock;

struct Followed {
  int calls = 0;    // entry records of Counter::add
  int returns = 0;  // the return records that followed them
  double seconds = 0;  // from the first entry to the last
  std::string error;
  double rate() const { return calls > 1 && seconds > 0 ? (calls - 1) / seconds : 0; }
};

// An entry of Counter::add on the counter object the monitor follows.
bool is_add_entry(const monclient::Event& e) {
  if (e.name.rfind("mInfo", 0) != 0) return false;
  monclient::CallRecord call;
  return monclient::parse_call_record(e.name, e.fields, &call, nullptr) && call.function == "Counter::add" &&
         call.target.cls == "Counter";
}

// One run of the program under the monitor, from "load" to "completed".
Followed through_monitor(const std::string& monitor, const std::string& program, int calls) {
  Followed f;
  const std::string dir = winetest::make_work_dir("follow");
  monclient::Client client;
  monclient::StartOptions options;
  options.program = monitor;
  options.directory = dir;
  Clock::time_point first, last;
  bool in_add = false;
  if (!client.connect(options)) {
    f.error = client.last_error();
  } else if (std::optional<monclient::Message> set = client.query("set_params", std::to_string(calls));
             !set || set->name != "params_set") {
    f.error = "set_params was not answered";
  } else if (client.poke("load", program) < 0) {
    f.error = "load was not acknowledged";
  } else {
    for (;;) {
      std::optional<monclient::Message> m = client.next_message(30000);
      if (!m) {
        f.error = "the monitor went quiet";
        break;
      }
      for (const monclient::Event& e : m->batch.events) {
        if (is_add_entry(e)) {
          last = Clock::now();
          if (f.calls++ == 0) first = last;
          in_add = true;
        } else if (e.name == "mRet" && in_add) {
          ++f.returns;
          in_add = false;
        }
      }
      const bool completed = m->name == "completed";
      if (client.poke(completed ? "unload" : "run", "") < 0) {
        f.error = "a go command was not acknowledged";
        break;
      }
      if (completed) break;
    }
    if (!client.wait_exit(20000)) f.error = "the monitor did not exit";
  }
  f.seconds = std::chrono::duration<double>(last - first).count();
  winetest::remove_work_dir(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: follow_bench MONITOR DEBUGGEES SYMBOLS [CALLS] [ROUNDS]\n");
    return 2;
  }
  const std::string monitor = winetest::windows_path(argv[1]);
  const std::string debuggees = winetest::windows_path(argv[2]);
  // Both run the program with its debugging information (behind its code,
  // which the minimal loop does not read).
  const std::string program = winetest::join_path(debuggees, "dbg_loop.cv.exe");
  const std::uint32_t symbol = benchdata::counter_add_symbol(argv[3]);
  const int calls = argc > 4 ? std::clamp(std::atoi(argv[4]), 2, 500) : 300;
  const int rounds = argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 51) : 7;
  if (symbol == 0) {
    std::fprintf(stderr, "no Counter::add in %s\n", argv[3]);
    return 2;
  }
  std::vector<double> ours, minimal, ratios;
  for (int round = 0; round < rounds; ++round) {
    Followed a = through_monitor(monitor, program, calls);
    HitCount b = benchdata::minimal_loop(program, std::to_string(calls), symbol);
    if (!a.error.empty() || a.calls != calls || a.returns != calls || b.hits != calls) {
      std::fprintf(stderr, "round %d: %d calls and %d returns followed, %d hits of %d%s%s\n", round, a.calls,
                   a.returns, b.hits, calls, a.error.empty() ? "" : "; ", a.error.c_str());
      return 1;
    }
    const double loop_calls = b.rate() / 2;
    ours.push_back(a.rate());
    minimal.push_back(loop_calls);
    ratios.push_back(loop_calls > 0 ? a.rate() / loop_calls : 0);
  }
  std::printf("followed calls per second (median of %d rounds of %d calls)\n", rounds, calls);
  std::printf("  monitor_cv, entry and return   %8.1f\n", median(ours));
  std::printf("  minimal debug loop, hits / 2   %8.1f\n", median(minimal));
  std::printf("  ratio                          %8.3f  (median of the rounds' ratios)\n", median(ratios));
  std::printf("figure follow.call_rate %.3f\n", median(ratios));
  return 0;
}
