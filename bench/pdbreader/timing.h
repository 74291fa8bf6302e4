// The in-process clock of the load programs and how they hand back their
// time.
#pragma once

#include <windows.h>

#include <cstdio>

namespace benchtime {

// The seconds that step took, or -1 when it failed.
template <class Step>
double seconds(Step&& step) {
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  bool ok = step();
  QueryPerformanceCounter(&end);
  return ok ? static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart) : -1;
}

inline bool write_result(const char* file, double seconds) {
  std::FILE* out = std::fopen(file, "w");
  if (out == nullptr) return false;
  bool ok = std::fprintf(out, "%.9f\n", seconds) > 0;
  return std::fclose(out) == 0 && ok;
}

}  // namespace benchtime
