// Runs a program of the benchmark in a fresh process of its own and reads
// the one number it leaves in its result file (Wine: under the same server).
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace benchdata {

// command is the whole command line, its program quoted; false when the
// process fails, ends with a code other than 0 or leaves no number.
inline bool run_for_number(const std::string& command, const std::string& result_file, double& number) {
  std::string line = command;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, 600000);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (code != 0) return false;
  bool read = false;
  if (std::FILE* in = std::fopen(result_file.c_str(), "r")) {
    read = std::fscanf(in, "%lf", &number) == 1;
    std::fclose(in);
  }
  std::remove(result_file.c_str());
  return read;
}

}  // namespace benchdata
