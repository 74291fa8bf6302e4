// What following costs as the program grows, through monitor_cv driven by
// the test client, in the same run as the floor it is held against.
//
//   scale_bench start WHOLE HALF WHOLE.entries HALF.entries [ROUNDS]
//       The start of a run with every function followed: from the "run"
//       that lets the monitor start the program until its first event batch,
//       against a minimal Win32 debugger that starts the same program,
//       writes an int3 at each of the same entry addresses (read the byte,
//       WriteProcessMemory, FlushInstructionCache) and runs it to the first
//       of them; for both programs, and the growth from the half to the
//       whole.
//   scale_bench hits PROGRAM [HITS] [ROUNDS]
//       Hits per second of one followed method (the program's argument
//       makes it call C0::m0 HITS times) with every entry breakpoint planted,
//       against the same run with only that method's.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/minimal_loop.h"
#include "tests/client/monclient.h"
#include "tests/wine/common/winetest.h"

namespace {

using benchdata::median;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// --- the monitor -------------------------------------------------------------------------

constexpr int kWaitMs = 120000;

// One monitor that has loaded a program, answered "run" at every
// notification up to the ones a measurement waits for. Its monitor.ini
// turns constructor loading off, so that every function's entry is planted
// when the program starts, not only the constructors'.
class Monitor {
 public:
  explicit Monitor(const std::string& program) : dir_(winetest::make_work_dir("scale")) {
    monclient::StartOptions options;
    options.program = winetest::windows_path(MONITOR_CV_EXE);
    options.directory = dir_;
    winetest::write_file(winetest::join_path(dir_, "monitor.ini"), "constructor_loading=off\n");
    char path[32768];
    const DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    options.environment = {{"PATH", dir_ + ";" + (n > 0 && n < sizeof path ? path : "")}};
    ok_ = client_.connect(options) && client_.poke("load", program) == 0x8000;
  }
  ~Monitor() {
    if (client_.running()) client_.kill();
    winetest::remove_work_dir(dir_);
  }

  bool ok() const { return ok_; }
  // Answers "run" to every notification before the first named name (with
  // that text, when one is given), which is left unanswered.
  bool until(const std::string& name, const std::string& text = "") {
    while (ok_) {
      std::optional<monclient::Message> m = client_.next_message(kWaitMs);
      if (!m) return ok_ = false;
      if (m->name == "error") {
        std::fprintf(stderr, "the monitor answered error: %s\n", m->text.c_str());
        return ok_ = false;
      }
      if (m->name == name && (text.empty() || (!m->text_left_over && m->text == text))) return true;
      ok_ = client_.poke("run", "") == 0x8000;
    }
    return false;
  }
  bool answer(const std::string& command) { return ok_ = ok_ && client_.poke(command, "") == 0x8000; }
  bool ask(const std::string& command, const std::string& text) {
    return ok_ = ok_ && client_.query(command, text).has_value();
  }
  // Ends the run where it waits, and the monitor.
  void finish() {
    if (answer("terminate") && until("completed")) answer("unload");
    client_.wait_exit(kWaitMs);
  }

 private:
  std::string dir_;
  monclient::Client client_;
  bool ok_ = false;
};

// From the "run" that starts the program to its first event batch.
std::optional<double> monitor_start(const std::string& program) {
  Monitor monitor(program);
  if (!monitor.until("information", "loading")) return std::nullopt;
  const Clock::time_point start = Clock::now();
  if (!monitor.answer("run") || !monitor.until("events")) return std::nullopt;
  const double taken = seconds_since(start);
  monitor.finish();
  return taken;
}

// Every function of the program but C0::m0 left out of what is followed.
const char* const kAllButOneMethod[] = {"$[^C]*", "$C[1-9]*", "$C0::[^m]*", "$C0::m[1-9]*"};

// Hits per second of C0::m0 over a whole run of the program.
std::optional<double> monitor_hits(const std::string& program, int hits, bool only_its_own) {
  Monitor monitor(program);
  if (!monitor.until("loaded") || !monitor.ask("set_params", std::to_string(hits))) return std::nullopt;
  if (only_its_own) {
    for (const char* pattern : kAllButOneMethod)
      if (!monitor.ask("exclude_functions", pattern)) return std::nullopt;
  }
  if (!monitor.answer("run") || !monitor.until("information", "running")) return std::nullopt;
  const Clock::time_point start = Clock::now();
  if (!monitor.answer("run") || !monitor.until("completed")) return std::nullopt;
  const double taken = seconds_since(start);
  monitor.answer("unload");
  return taken > 0 ? hits / taken : 0;
}

// --- the floor ---------------------------------------------------------------------------

std::vector<std::uint32_t> read_entries(const std::string& path) {
  std::vector<std::uint32_t> entries;
  if (std::FILE* in = std::fopen(path.c_str(), "r")) {
    unsigned long address = 0;
    while (std::fscanf(in, "%lx", &address) == 1) entries.push_back(static_cast<std::uint32_t>(address));
    std::fclose(in);
  }
  return entries;
}

// The least a debugger does to start a program with every entry planted:
// the time from CreateProcess until the first of the traps is hit.
std::optional<double> minimal_start(const std::string& program, const std::vector<std::uint32_t>& entries) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::string line = "\"" + program + "\" ";
  const Clock::time_point start = Clock::now();
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &info))
    return std::nullopt;
  std::optional<double> taken;
  std::int64_t delta = 0;
  for (bool planted = false, ending = false;;) {
    DEBUG_EVENT e;
    if (!WaitForDebugEvent(&e, 10000)) break;
    if (e.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      if (e.u.CreateProcessInfo.hFile) CloseHandle(e.u.CreateProcessInfo.hFile);
      delta = benchdata::image_displacement(info.hProcess,
                                            reinterpret_cast<UINT_PTR>(e.u.CreateProcessInfo.lpBaseOfImage));
    } else if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
    } else if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && !planted &&
               e.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
      const BYTE trap = 0xCC;
      for (std::uint32_t entry : entries) {
        auto* at = reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(entry + delta));
        BYTE saved = 0;
        ReadProcessMemory(info.hProcess, at, &saved, 1, nullptr);
        WriteProcessMemory(info.hProcess, at, &trap, 1, nullptr);
        FlushInstructionCache(info.hProcess, at, 1);
      }
      planted = true;
    } else if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && planted && !ending &&
               e.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
      taken = seconds_since(start);
      ending = true;
      TerminateProcess(info.hProcess, 0);
    }
    ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
    if (e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return taken;
}

// --- the figures -------------------------------------------------------------------------

int start_figures(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: scale_bench start WHOLE HALF WHOLE.entries HALF.entries [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 6 ? std::clamp(std::atoi(argv[6]), 1, 51) : 7;
  const char* labels[] = {"whole", "half"};
  std::string programs[2];
  std::vector<std::uint32_t> entries[2];
  for (int which = 0; which < 2; ++which) {
    programs[which] = winetest::windows_path(argv[2 + which]);
    entries[which] = read_entries(winetest::windows_path(argv[4 + which]));
    if (entries[which].empty()) {
      std::fprintf(stderr, "no entries in %s\n", argv[4 + which]);
      return 2;
    }
    std::printf("%s: %s, %zu entry breakpoints\n", labels[which], programs[which].c_str(), entries[which].size());
  }
  std::vector<double> ours[2], floor[2], ratios[2], growths;
  for (int round = 0; round < rounds; ++round) {
    // Alternating, so that both sides of each ratio see the same state of
    // the machine.
    for (int which = 0; which < 2; ++which) {
      std::optional<double> a = monitor_start(programs[which]);
      std::optional<double> b = minimal_start(programs[which], entries[which]);
      if (!a || !b || *b <= 0) {
        std::fprintf(stderr, "%s, round %d: a start failed\n", labels[which], round);
        return 1;
      }
      ours[which].push_back(*a);
      floor[which].push_back(*b);
      ratios[which].push_back(*a / *b);
    }
    growths.push_back(ours[0].back() / ours[1].back());
  }
  std::printf("start of a run, every entry planted (medians of %d rounds)\n", rounds);
  for (int which = 0; which < 2; ++which) {
    std::printf("  %-5s monitor %8.4f s, minimal start %8.4f s, ratio %6.3f\n", labels[which], median(ours[which]),
                median(floor[which]), median(ratios[which]));
  }
  std::printf("  growth of the monitor's start, whole against half: %.3f\n", median(growths));
  std::printf("figure scale.start %.3f\n", median(ratios[0]));
  std::printf("figure scale.start_half %.3f\n", median(ratios[1]));
  std::printf("figure scale.start_growth %.3f\n", median(growths));
  return 0;
}

int hit_figures(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scale_bench hits PROGRAM [HITS] [ROUNDS]\n");
    return 2;
  }
  const std::string program = winetest::windows_path(argv[2]);
  const int hits = argc > 3 ? std::clamp(std::atoi(argv[3]), 2, 100000) : 1000;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 51) : 9;
  std::vector<double> all, own, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::optional<double> a = monitor_hits(program, hits, false);
    std::optional<double> b = monitor_hits(program, hits, true);
    if (!a || !b || *b <= 0) {
      std::fprintf(stderr, "round %d: a run failed\n", round);
      return 1;
    }
    all.push_back(*a);
    own.push_back(*b);
    ratios.push_back(*a / *b);
  }
  std::printf("hits per second of C0::m0 (median of %d rounds of %d hits)\n", rounds, hits);
  std::printf("  every entry planted  %8.1f\n", median(all));
  std::printf("  only its own         %8.1f\n", median(own));
  std::printf("  ratio                %8.3f  (median of the rounds' ratios)\n", median(ratios));
  std::printf("figure scale.hit_rate %.3f\n", median(ratios));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "start") return start_figures(argc, argv);
  if (mode == "hits") return hit_figures(argc, argv);
  std::fprintf(stderr, "usage: scale_bench start|hits ...\n");
  return 2;
}
