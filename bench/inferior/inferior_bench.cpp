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

#include "monitor/inferior/ntinfer.h"
#include "monitor/inferior/win32_port.h"
#include "tests/wine/common/winetest.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  int hits = 0;
  double seconds = 0;  // from the first hit to the last
  double rate() const { return hits > 1 && seconds > 0 ? (hits - 1) / seconds : 0; }
};

Result through_ntinferior(const std::string& path, std::uint32_t symbol, int passes) {
  Result result;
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

// The least a debugger can do per hit.
Result minimal_loop(const std::string& path, std::uint32_t symbol, int passes) {
  Result result;
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::string line = "\"" + path + "\" " + std::to_string(passes);
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &info))
    return result;
  const BYTE trap = 0xCC;
  BYTE saved = 0;
  UINT_PTR address = 0;
  bool started = false;
  Clock::time_point first, last;
  for (;;) {
    DEBUG_EVENT e;
    if (!WaitForDebugEvent(&e, 10000)) break;
    DWORD status = DBG_CONTINUE;
    if (e.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      if (e.u.CreateProcessInfo.hFile) CloseHandle(e.u.CreateProcessInfo.hFile);
      UINT_PTR base = reinterpret_cast<UINT_PTR>(e.u.CreateProcessInfo.lpBaseOfImage);
      DWORD lfanew = 0, preferred = 0;
      ReadProcessMemory(info.hProcess, reinterpret_cast<LPCVOID>(base + 60), &lfanew, 4, nullptr);
      ReadProcessMemory(info.hProcess, reinterpret_cast<LPCVOID>(base + lfanew + 52), &preferred, 4, nullptr);
      address = symbol - preferred + base;
    } else if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
    } else if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const DWORD code = e.u.Exception.ExceptionRecord.ExceptionCode;
      if (code == EXCEPTION_BREAKPOINT && !started) {
        started = true;
        ReadProcessMemory(info.hProcess, reinterpret_cast<LPCVOID>(address), &saved, 1, nullptr);
        WriteProcessMemory(info.hProcess, reinterpret_cast<LPVOID>(address), &trap, 1, nullptr);
        FlushInstructionCache(info.hProcess, reinterpret_cast<LPCVOID>(address), 1);
      } else if (code == EXCEPTION_BREAKPOINT) {
        last = Clock::now();
        if (result.hits++ == 0) first = last;
        CONTEXT c;
        c.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(info.hThread, &c);
        c.Eip -= 1;
        c.EFlags |= 0x100;
        SetThreadContext(info.hThread, &c);
        WriteProcessMemory(info.hProcess, reinterpret_cast<LPVOID>(address), &saved, 1, nullptr);
        FlushInstructionCache(info.hProcess, reinterpret_cast<LPCVOID>(address), 1);
      } else if (code == EXCEPTION_SINGLE_STEP) {
        WriteProcessMemory(info.hProcess, reinterpret_cast<LPVOID>(address), &trap, 1, nullptr);
        FlushInstructionCache(info.hProcess, reinterpret_cast<LPCVOID>(address), 1);
      } else {
        status = DBG_EXCEPTION_NOT_HANDLED;
      }
    }
    ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
    if (e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  result.seconds = std::chrono::duration<double>(last - first).count();
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: inferior_bench DEBUGGEES SYMBOLS [HITS] [ROUNDS]\n");
    return 2;
  }
  const std::string program = winetest::join_path(winetest::windows_path(argv[1]), "dbg_loop.exe");
  winetest::Symbols symbols;
  winetest::read_symbols(winetest::windows_path(argv[2]), symbols);
  const std::uint32_t symbol = winetest::symbol_address(symbols, "__ZN7Counter3addEi");
  const int hits = argc > 3 ? std::clamp(std::atoi(argv[3]), 2, 500) : 400;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 51) : 9;
  if (symbol == 0) {
    std::fprintf(stderr, "no Counter::add in %s\n", argv[2]);
    return 2;
  }
  std::vector<double> ours, minimal, ratios;
  for (int round = 0; round < rounds; ++round) {
    // Alternating, so that both see the same state of the machine.
    Result a = through_ntinferior(program, symbol, hits);
    Result b = minimal_loop(program, symbol, hits);
    if (a.hits != hits || b.hits != hits) {
      std::fprintf(stderr, "round %d: %d and %d hits of %d\n", round, a.hits, b.hits, hits);
      return 1;
    }
    ours.push_back(a.rate());
    minimal.push_back(b.rate());
    ratios.push_back(b.rate() > 0 ? a.rate() / b.rate() : 0);
  }
  // The ratio of each round's pair, so that a slow moment of the machine
  // weighs on both sides of it.
  std::printf("breakpoint hits per second (median of %d rounds of %d hits)\n", rounds, hits);
  std::printf("  NTInferior          %8.1f\n", median(ours));
  std::printf("  minimal debug loop  %8.1f\n", median(minimal));
  std::printf("  ratio               %8.3f  (median of the rounds' ratios)\n", median(ratios));
  // The ratio again, in the form scripts/bench collects.
  std::printf("figure inferior.hit_rate %.3f\n", median(ratios));
  return 0;
}
