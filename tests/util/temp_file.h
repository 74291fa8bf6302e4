// A temporary file opened for update and deleted when closed.
//
// Under Windows the C library's tmpfile takes its name from the clock, so two
// test programs started in the same millisecond can be handed one name and
// one of them gets no file: there the name holds the process id.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <process.h>

#include <atomic>
#include <filesystem>
#include <string>
#endif

namespace testutil {

inline std::FILE* temp_file() {
#ifdef _WIN32
  static std::atomic<unsigned> next{0};
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("t" + std::to_string(_getpid()) + "_" + std::to_string(next++) + ".tmp");
  return std::fopen(path.string().c_str(), "w+bD");
#else
  return std::tmpfile();
#endif
}

}  // namespace testutil
