// Writes the seed corpus of the fuzz target: hand-made executables of each
// kind, and the small debuggees' variants when the win32 build has made them.
#include <filesystem>
#include <string>

#include "tests/binkind/pebuild.h"
#include "tests/util/support.h"

namespace fs = std::filesystem;
using namespace pebuild;

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  fs::path corpus = argv[1];
  fs::create_directories(corpus);
  auto seed = [&corpus](const std::string& name, const Raw& bytes) {
    testutil::write_file((corpus / name).string(), std::string(bytes.begin(), bytes.end()));
  };
  Bytes names = cvbuild::names_subsection({"a.obj", "obj\\i386\\b.obj"});
  seed("imports", importing({"KERNEL32.dll", "MYLIB.DLL"}));
  seed("nb10", naming_database("prog.pdb", 1));
  seed("fb0a", with_trailer(importing({}), "FB0A",
                            {{0x120, indexed_module(1)}, {0x120, indexed_module(2)}, {0x130, names}}));
  seed("nb09", with_trailer(importing({"A.DLL"}), "NB09",
                            {{0x120, named_module("a.obj", 2)}, {0x127, Bytes().u32(0)}}));
  if (argc > 2) {
    std::error_code error;
    for (const char* variant : {"dbg_loop.cv.exe", "dbg_loop.pdb.exe", "dbg_shapes.cv.dll"}) {
      fs::copy_file(fs::path(argv[2]) / variant, corpus / variant, fs::copy_options::overwrite_existing,
                    error);
    }
  }
  return 0;
}
