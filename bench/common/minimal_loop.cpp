/*
 * Counts how often a debugged program reaches one address, and the time between the first and last
 * hit. The symbol's listed address is shifted by the image's displacement when the
 * process-creation event arrives. Each later hit then takes two debug events: the breakpoint,
 * which restores the original byte, and the single step, which puts the trap back.
 */
#include "bench/common/minimal_loop.h"

#include <windows.h>

#include <chrono>

#include "tests/wine/common/winetest.h"

namespace benchdata {

using Clock = std::chrono::steady_clock;

std::uint32_t counter_add_symbol(const std::string& listing) {
  winetest::Symbols symbols;
  winetest::read_symbols(winetest::windows_path(listing), symbols);
  return winetest::symbol_address(symbols, "__ZN7Counter3addEi");
}

std::int64_t image_displacement(void* process, std::uintptr_t base) {
  DWORD lfanew = 0, preferred = 0;
  ReadProcessMemory(process, reinterpret_cast<LPCVOID>(base + 60), &lfanew, 4, nullptr);
  // 60 is the DOS header's offset of the PE header, and 52 from there lies the 32-bit preferred
  // base. An image at 0x500000 that prefers 0x400000 gives 0x100000.
  ReadProcessMemory(process, reinterpret_cast<LPCVOID>(base + lfanew + 52), &preferred, 4, nullptr);
  return static_cast<std::int64_t>(base) - preferred;
}

HitCount minimal_loop(const std::string& path, const std::string& argument, std::uint32_t symbol) {
  HitCount result;
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::string line = "\"" + path + "\" " + argument;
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
      // The debugger owns the file handle that comes with this event and must close it.
      if (e.u.CreateProcessInfo.hFile) CloseHandle(e.u.CreateProcessInfo.hFile);
      address = static_cast<UINT_PTR>(
          symbol + image_displacement(info.hProcess, reinterpret_cast<UINT_PTR>(e.u.CreateProcessInfo.lpBaseOfImage)));
    } else if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
    } else if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const DWORD code = e.u.Exception.ExceptionRecord.ExceptionCode;
      // The first breakpoint is the one the system raises once the process is initialised, so it
      // plants the trap and is not counted as a hit.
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
        // After the one-byte trap Eip points one past it; stepping back makes the restored
        // instruction run whole, and the trap flag stops the thread right after it.
        c.Eip -= 1;
        c.EFlags |= 0x100;
        SetThreadContext(info.hThread, &c);
        WriteProcessMemory(info.hProcess, reinterpret_cast<LPVOID>(address), &saved, 1, nullptr);
        FlushInstructionCache(info.hProcess, reinterpret_cast<LPCVOID>(address), 1);
      } else if (code == EXCEPTION_SINGLE_STEP) {
        WriteProcessMemory(info.hProcess, reinterpret_cast<LPVOID>(address), &trap, 1, nullptr);
        FlushInstructionCache(info.hProcess, reinterpret_cast<LPCVOID>(address), 1);
      } else {
        // The program's own exceptions go to its own handlers.
        status = DBG_EXCEPTION_NOT_HANDLED;
      }
    }
    // The exit event is continued too, before the loop ends, so that the process can finish.
    ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
    if (e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // With no hit or just one, both times are equal and this gives 0.
  result.seconds = std::chrono::duration<double>(last - first).count();
  return result;
}

}  // namespace benchdata
