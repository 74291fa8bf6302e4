// Writes the parse target's seed corpus: the test table's filter files.
//   filter_fuzz_seeds OUTDIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/filter/cases.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as the table has them. A file that can't be opened is
// skipped silently.
void write(const fs::path& dir, int index, const std::string& text) {
  std::FILE* f = std::fopen((dir / ("case" + std::to_string(index))).string().c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fs::path dir(argv[1]);
  fs::create_directories(dir);
  // Runs on through both loops, so no rejected case overwrites an accepted one: after cases 0 to
  // 4, the next is case5.
  int index = 0;
  for (const auto& c : filter_test::accepted_cases()) write(dir, index++, c.text);
  for (const auto& c : filter_test::rejected_cases()) write(dir, index++, c.text);
  return 0;
}
