// What the Windows-side tests, the test client and the benchmarks share: the
// build's host paths as Wine names them, working folders of one run, whole
// files, and the debuggees' symbol listings (nm output of their DWARF
// originals, which keep the symbols the stripped programs lost).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace winetest {

// A path of the build as Wine shows the host's files (drive Z:), with
// Windows separators; a path that does not start with '/' keeps its drive.
std::string windows_path(const std::string& host_path);

std::string join_path(const std::string& dir, const std::string& name);

// A new empty directory under the working directory, named after prefix and
// this process; returns its full Windows path.
std::string make_work_dir(const std::string& prefix);
// Removes a directory made by make_work_dir with the files in it.
void remove_work_dir(const std::string& dir);

std::optional<std::string> read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Symbol name to address, as nm lists them.
using Symbols = std::map<std::string, std::uint32_t>;
// Adds the defined symbols of one listing; false when it cannot be read.
bool read_symbols(const std::string& listing, Symbols& symbols);
// The symbol's address, 0 when the listings do not have it.
std::uint32_t symbol_address(const Symbols& symbols, const std::string& name);

}  // namespace winetest
