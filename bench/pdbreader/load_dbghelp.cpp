// One timed load of a program's symbols by the system's own debugging-help
// library (under Wine, Wine's dbghelp, which reads program database 2.00
// files): options, initialise, load the module, enumerate every symbol,
// clean up. The load counts only if the library reports a program-database
// load with more than kLeastSymbols symbols.
//
//   pdbreader_load_dbghelp PROGRAM RESULT-FILE
#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <string>

#include "bench/pdbreader/timing.h"

namespace {

constexpr DWORD kLeastSymbols = 20000;

BOOL CALLBACK count_symbol(PSYMBOL_INFO, ULONG, PVOID context) {
  ++*static_cast<unsigned long*>(context);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pdbreader_load_dbghelp PROGRAM RESULT-FILE\n");
    return 2;
  }
  // The database is looked for beside the program.
  std::string program = argv[1];
  std::size_t slash = program.find_last_of("\\/");
  std::string folder = slash == std::string::npos ? "" : program.substr(0, slash);
  HANDLE process = GetCurrentProcess();
  IMAGEHLP_MODULE64 info = {};
  info.SizeOfStruct = sizeof info;
  unsigned long enumerated = 0;
  const double seconds = benchtime::seconds([&] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES);
    if (!SymInitialize(process, folder.empty() ? nullptr : folder.c_str(), FALSE)) return false;
    DWORD64 base = SymLoadModuleEx(process, nullptr, program.c_str(), nullptr, 0, 0, nullptr, 0);
    bool ok = base != 0 && SymEnumSymbols(process, base, "*", count_symbol, &enumerated) &&
              SymGetModuleInfo64(process, base, &info);
    SymCleanup(process);
    return ok;
  });
  if (seconds < 0) {
    std::fprintf(stderr, "dbghelp did not load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::printf("dbghelp: %s, symbol type %d, %lu symbols, %lu enumerated\n", argv[1], static_cast<int>(info.SymType),
              static_cast<unsigned long>(info.NumSyms), enumerated);
  if (info.SymType != SymPdb || info.NumSyms <= kLeastSymbols) {
    std::fprintf(stderr, "dbghelp did not read the program database (type %d, %lu symbols)\n",
                 static_cast<int>(info.SymType), static_cast<unsigned long>(info.NumSyms));
    return 1;
  }
  return benchtime::write_result(argv[2], seconds) ? 0 : 1;
}
