// The source scanner over the sources of the large generated program, against
// reading the same files as often and counting their bytes (the floor).
//
//   srcscan_scan_bench [--skip-missing] DIR [rounds]
//       DIR holds the sources tools/gen_large.py writes (default 5 rounds);
//       with --skip-missing, a DIR without sources ends the run with code 77.
//
// The scan is what the user interface asks of a program's sources: a
// new-statement scan of every file and one search per file for a method
// that no file defines, so each search reads its file to the end and, through
// the file's #include lines, large.h. Each figure is the best of its rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "srcscan/srcscan.h"
#include "util/dllist.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "large.h";
constexpr const char* kAbsentMethod = "C0::no_such_method";

struct Source {
  std::string name;      // as the scanner is given it: along the source path
  std::string path;      // as the floor opens it
  bool includes_header;  // the search reads the header too
};

std::vector<Source> sources(const fs::path& dir) {
  std::vector<Source> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string name = entry.path().filename().string();
    bool includes = name != kHeader && text.str().find("#include \"large.h\"") != std::string::npos;
    out.push_back({name, entry.path().string(), includes});
  }
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  return out;
}

// The scan; false when a result is not the expected one.
bool scan(const std::vector<Source>& files) {
  for (const Source& s : files) {
    DllItem* head = dll_mkinit_head();
    int scanned = srcscan::new_statement_scan(s.name.c_str(), head);
    bool none = dll_first(head) == head;
    srcscan::free_new_statements(head);
    dll_free(head);
    const char* file = nullptr;
    std::uint16_t line = 0;
    int found = srcscan::methodname_search(s.name.c_str(), kAbsentMethod, &file, &line);
    if (scanned != 1 || !none || found != 0 || file == nullptr) return false;
  }
  return true;
}

std::size_t read_count(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  char block[8192];
  std::size_t total = 0;
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) total += n;
  std::fclose(f);
  return total;
}

// The floor: each file read as often as the scan reads it.
std::size_t floor_pass(const std::vector<Source>& files, const std::string& header) {
  std::size_t total = 0;
  for (const Source& s : files) {
    total += read_count(s.path);  // the new-statement scan
    total += read_count(s.path);  // the search
    if (s.includes_header) total += read_count(header);
  }
  return total;
}

template <class F>
double seconds(F&& f) {
  auto begin = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool skip_missing = argc > 1 && std::strcmp(argv[1], "--skip-missing") == 0;
  int first = skip_missing ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: srcscan_scan_bench [--skip-missing] DIR [rounds]\n");
    return 2;
  }
  fs::path dir = argv[first];
  int rounds = argc > first + 1 ? std::atoi(argv[first + 1]) : 5;
  if (rounds < 1) rounds = 1;
  std::vector<Source> files = sources(dir);
  if (files.empty() || !fs::exists(dir / kHeader)) {
    std::fprintf(stderr, "no generated sources in %s\n", dir.string().c_str());
    return skip_missing ? 77 : 1;
  }
  std::string header = (dir / kHeader).string();
  srcscan::set_source_path(dir.string().c_str());

  double best_scan = 1e300;
  double best_floor = 1e300;
  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    bool ok = true;
    best_scan = std::min(best_scan, seconds([&] { ok = scan(files); }));
    if (!ok) {
      std::fprintf(stderr, "a scan of %s did not give the expected result\n", dir.string().c_str());
      return 1;
    }
    best_floor = std::min(best_floor, seconds([&] { bytes = floor_pass(files, header); }));
  }
  std::printf("files %zu, bytes read %zu per pass, %d rounds\n", files.size(), bytes, rounds);
  std::printf("scan  %.4f s (%.1f MB/s)\n", best_scan, bytes / best_scan / 1e6);
  std::printf("floor %.4f s (%.1f MB/s)\n", best_floor, bytes / best_floor / 1e6);
  std::printf("figure srcscan.scan_floor %.2f\n", best_scan / best_floor);
  return 0;
}
