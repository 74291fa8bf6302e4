// Where a program's debugging information lies: the block behind the image
// (its 8-byte trailer gives the distance back to its start), or else the
// whole ".tds" side file. The benchmarks measure against its size.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace benchdata {

struct DebugBytes {
  std::string file;
  long offset = 0;  // the block runs from here to the end of the file
  long size = 0;
};

inline long file_size(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  return std::ftell(f);
}

inline bool is_signature(const unsigned char s[4]) {
  return (s[0] == 'N' || s[0] == 'F') && s[1] == 'B' && s[2] >= '0' && s[2] <= '9' && s[3] >= '0' && s[3] <= '9';
}

inline bool locate_debug_bytes(const std::string& executable, DebugBytes& out) {
  if (std::FILE* f = std::fopen(executable.c_str(), "rb")) {
    long size = file_size(f);
    unsigned char trailer[8] = {};
    bool found = size >= 8 && std::fseek(f, size - 8, SEEK_SET) == 0 && std::fread(trailer, 1, 8, f) == 8 &&
                 is_signature(trailer);
    long distance = trailer[4] | (trailer[5] << 8) | (trailer[6] << 16) | (static_cast<long>(trailer[7]) << 24);
    std::fclose(f);
    if (found && distance >= 8 && distance <= size) {
      out = {executable, size - distance, distance};
      return true;
    }
  }
  std::string side = std::filesystem::path(executable).replace_extension(".tds").string();
  std::FILE* f = std::fopen(side.c_str(), "rb");
  if (f == nullptr) return false;
  long size = file_size(f);
  std::fclose(f);
  if (size <= 0) return false;
  out = {side, 0, size};
  return true;
}

}  // namespace benchdata
