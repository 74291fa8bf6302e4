/*
 * Path, folder, file and symbol helpers built on Win32 calls and C and C++ streams. Paths are
 * joined and converted as plain strings, without asking the file system. The folder functions
 * build their paths through join_path, and the only state kept between calls is the serial number
 * in make_work_dir.
 */
#include "tests/wine/common/winetest.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace winetest {

std::string windows_path(const std::string& host_path) {
  // "/src/a" becomes "Z:/src/a" here and "Z:\src\a" after the loop.
  std::string path = !host_path.empty() && host_path[0] == '/' ? "Z:" + host_path : host_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

std::string make_work_dir(const std::string& prefix) {
  static unsigned serial = 0;
  char here[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof here, here);
  // For a buffer that is too small the call returns the size needed, so n must also be below the
  // buffer's size.
  std::string base = n > 0 && n < sizeof here ? here : ".";
  for (;;) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%lx_%u", prefix.c_str(), GetCurrentProcessId(), ++serial);
    std::string dir = join_path(base, name);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    // Only a name already taken is worth another try with the next serial; any other error would
    // repeat for ever.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return dir;
  }
}

void remove_work_dir(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(join_path(dir, "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(join_path(dir, found.cFileName).c_str());
      }
    } while (FindNextFileA(search, &found));
    // An open search handle would keep the directory in use and its removal from completing.
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
}

std::optional<std::string> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that the file is closed even after a short write; it also reports a
  // failed final flush.
  return std::fclose(f) == 0 && ok;
}

bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool read_symbols(const std::string& listing, Symbols& symbols) {
  std::ifstream in(listing);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // "ADDRESS KIND NAME"; undefined symbols have no address and so one
    // field fewer.
    std::istringstream fields(line);
    std::string address, kind, name;
    if (!(fields >> address >> kind >> name)) continue;
    char* end = nullptr;
    unsigned long value = std::strtoul(address.c_str(), &end, 16);
    // The whole field must be hexadecimal: "00401000 T _main" stores 0x401000 under "_main".
    if (end == address.c_str() || *end != '\0') continue;
    symbols[name] = static_cast<std::uint32_t>(value);
  }
  return true;
}

std::uint32_t symbol_address(const Symbols& symbols, const std::string& name) {
  auto it = symbols.find(name);
  return it == symbols.end() ? 0 : it->second;
}

}  // namespace winetest
