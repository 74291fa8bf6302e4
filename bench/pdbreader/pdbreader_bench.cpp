// Load time of monitor_pdb's reader on the large generated program against
// the system's own debugging-help library reading the same program
// database, with monitor_cv's reader on the CodeView build beside them, and
// how monitor_pdb's load grows from half the program to the whole.
//
//   pdbreader_bench WHOLE.pdb.exe WHOLE.cv.exe HALF.pdb.exe [rounds]
//
// Each load runs in a fresh process (the load programs beside this one)
// that times it itself; the four loads take turns, round after round
// (default 7), and each figure is made of the best times.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/child.h"
#include "tests/wine/common/winetest.h"

namespace {

struct Load {
  const char* title;
  const char* program;  // beside this one
  const char* file;
  double best = 1e300;
};

std::string folder_of(const char* path) {
  std::string text = path;
  std::size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: pdbreader_bench WHOLE.pdb.exe WHOLE.cv.exe HALF.pdb.exe [rounds]\n");
    return 2;
  }
  const int rounds = argc == 5 ? std::max(1, std::atoi(argv[4])) : 7;
  // The programs by their Windows names, as a user interface names them: the
  // reader finds a program's database beside it by those.
  const std::string whole_pdb = winetest::windows_path(argv[1]);
  const std::string whole_cv = winetest::windows_path(argv[2]);
  const std::string half_pdb = winetest::windows_path(argv[3]);
  Load loads[] = {
      {"monitor_pdb, whole", "pdbreader_load_pdb.exe", whole_pdb.c_str()},
      {"monitor_cv, whole", "pdbreader_load_cv.exe", whole_cv.c_str()},
      {"dbghelp, whole", "pdbreader_load_dbghelp.exe", whole_pdb.c_str()},
      {"monitor_pdb, half", "pdbreader_load_pdb.exe", half_pdb.c_str()},
  };
  const std::string here = folder_of(argv[0]);
  const std::string result = here + "pdbreader_bench.result";
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < std::size(loads); ++k) {
      // Each round starts one load further on, so that no load always
      // follows the same one.
      Load& load = loads[(k + static_cast<std::size_t>(round)) % std::size(loads)];
      double seconds = 0;
      std::string command = "\"" + here + load.program + "\" \"" + load.file + "\" \"" + result + "\"";
      if (!benchdata::run_for_number(command, result, seconds)) {
        std::fprintf(stderr, "%s failed: %s\n", load.title, command.c_str());
        return 1;
      }
      load.best = std::min(load.best, seconds);
    }
  }
  for (const Load& load : loads) std::printf("   %-20s %.4f s (best of %d)\n", load.title, load.best, rounds);
  std::printf("figure pdbreader.pdb_dbghelp %.2f\n", loads[0].best / loads[2].best);
  std::printf("figure pdbreader.cv_dbghelp %.2f\n", loads[1].best / loads[2].best);
  std::printf("figure pdbreader.growth %.2f\n", loads[0].best / loads[3].best);
  return 0;
}
