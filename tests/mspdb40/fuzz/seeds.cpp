// Writes the seed corpus of the container fuzz target: small hand-made
// databases, and the fixture writer's program databases when they exist.
//   mspdb40_fuzz_seeds OUTDIR [FIXTURE_DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/mspdb40/jgbuild.h"

namespace fs = std::filesystem;

namespace {

// Larger fixtures slow every run of the target down more than they add.
constexpr std::uintmax_t kLargestSeed = 256 * 1024;

void write(const fs::path& path, const jgbuild::Raw& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FIXTURE_DIR]\n", argv[0]);
    return 2;
  }
  fs::path out = fs::path(argv[1]) / "container";
  fs::create_directories(out);
  jgbuild::Database db = jgbuild::sample(0x5EED, 6);
  db.modules[0].lines.assign(700, 3);
  write(out / "sample1024", jgbuild::build(db).bytes);
  write(out / "sample512r", jgbuild::build(db, 512, true).bytes);

  if (argc > 2) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(argv[2], error)) {
      if (entry.path().extension() == ".pdb" && entry.file_size(error) <= kLargestSeed) {
        fs::copy_file(entry.path(), out / entry.path().filename(),
                      fs::copy_options::overwrite_existing, error);
      }
    }
  }
  return 0;
}
