// Tracked calls per second with a typical filter loaded, against the same
// run without one, through monitor_cv driven by the test client.
//
//   filters_bench PROGRAM FILTER [HITS] [ROUNDS]
//       PROGRAM calls C0::m0 HITS times (its argument); only that method is
//       followed, and every call is reported in both runs. The time runs
//       from the program's start to the end of the run; the figure is the
//       median ratio of the two rates over ROUNDS alternating pairs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/minimal_loop.h"
#include "tests/client/monclient.h"
#include "tests/wine/common/winetest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 120000;

// Every function of the program but C0::m0 left out of what is followed.
const char* const kAllButOneMethod[] = {"$[^C]*", "$C[1-9]*", "$C0::[^m]*", "$C0::m[1-9]*"};

struct Rate {
  int calls = 0;
  double seconds = 0;
};

bool acked(monclient::Client& client, const std::string& command, const std::string& text = "") {
  return client.poke(command, text) == 0x8000;
}

// Answers "run" to every notification until one of that name (with that
// text, when given) arrives; the call records of the batches on the way are
// counted.
bool run_until(monclient::Client& client, const std::string& name, const std::string& text, int& calls) {
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(kWaitMs);
    if (!m || m->name == "error") return false;
    if (m->events) {
      for (const auto& e : m->batch.events) calls += e.name.rfind("mInfo", 0) == 0 ? 1 : 0;
    }
    if (m->name == name && (text.empty() || (!m->text_left_over && m->text == text))) return true;
    if (!acked(client, "run")) return false;
  }
}

std::optional<Rate> one_run(const std::string& program, const std::string& filter, int hits) {
  const std::string dir = winetest::make_work_dir("filters");
  winetest::write_file(winetest::join_path(dir, "monitor.ini"), "constructor_loading=off\n");
  monclient::StartOptions options;
  options.program = winetest::windows_path(MONITOR_CV_EXE);
  options.directory = dir;
  monclient::Client client;
  std::optional<Rate> rate;
  int ignored = 0;
  Rate r;
  bool ok = client.connect(options);
  if (ok && !filter.empty()) {
    winetest::write_file(winetest::join_path(dir, "typical.flt"), filter);
    std::optional<monclient::Message> m = client.query("load_filter", "typical.flt");
    ok = m && m->name == "filter_loaded";
  }
  ok = ok && acked(client, "load", program) && run_until(client, "loaded", "", ignored) &&
       client.query("set_params", std::to_string(hits)).has_value();
  for (const char* pattern : kAllButOneMethod) ok = ok && client.query("exclude_functions", pattern).has_value();
  ok = ok && acked(client, "run") && run_until(client, "information", "running", ignored);
  const Clock::time_point start = Clock::now();
  if (ok && acked(client, "run") && run_until(client, "completed", "", r.calls)) {
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rate = r;
    acked(client, "unload");
    client.wait_exit(kWaitMs);
  }
  if (client.running()) client.kill();
  winetest::remove_work_dir(dir);
  return rate;
}

std::string read_host_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: filters_bench PROGRAM FILTER [HITS] [ROUNDS]\n");
    return 2;
  }
  const std::string program = winetest::windows_path(argv[1]);
  const std::string filter = read_host_file(argv[2]);
  const int hits = argc > 3 ? std::clamp(std::atoi(argv[3]), 2, 100000) : 300;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 50) : 5;
  if (filter.empty()) {
    std::fprintf(stderr, "filters_bench: no filter in %s\n", argv[2]);
    return 1;
  }
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    std::optional<Rate> with = one_run(program, filter, hits);
    std::optional<Rate> without = one_run(program, "", hits);
    if (!with || !without || with->seconds <= 0 || without->seconds <= 0 || with->calls == 0) {
      std::fprintf(stderr, "filters_bench: a run did not complete\n");
      return 1;
    }
    if (with->calls != without->calls) {
      std::fprintf(stderr, "filters_bench: %d calls with the filter, %d without\n", with->calls, without->calls);
      return 1;
    }
    ratios.push_back((with->calls / with->seconds) / (without->calls / without->seconds));
    std::printf("round %d: %d calls, %.3f s with the filter, %.3f s without\n", i + 1, with->calls,
                with->seconds, without->seconds);
  }
  std::printf("figure filters.call_rate %.3f\n", benchdata::median(ratios));
  return 0;
}
