// The source-module subsection of one module, read through a directory.
#include "tests/cvreader/cvbuild.h"
#include "tests/cvreader/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvbuild::Bytes source;
  // The input is the whole 0x127 subsection, byte for byte; everything around it is well formed,
  // so the walk always reaches it.
  for (std::size_t i = 0; i < size; ++i) source.u8(data[i]);
  // The names include an empty one and one ending in a backslash, the edge cases for splitting a
  // path.
  std::vector<cvbuild::Entry> entries = {
      {0x120, 1, cvbuild::module_subsection(1, {{1, 0, 0x100}})},
      {0x127, 1, source},
      {0x130, 0xFFFF, cvbuild::names_subsection({"m.obj", "c:\\a.cpp", "b.cpp", "", "x\\"})},
  };
  std::uint32_t directory = 0;
  cvbuild::Bytes bytes = cvbuild::debug_info(entries, &directory);
  std::FILE* stream = fuzz::stream_of(bytes.data(), bytes.size());
  if (stream == nullptr) return 0;
  fuzz::fresh_run();
  // debug_info has set the directory's offset, and cv_load starts reading there.
  std::fseek(stream, static_cast<long>(directory), SEEK_SET);
  cv_load(stream, 0);
  std::fclose(stream);
  fuzz::fresh_run();
  return 0;
}
