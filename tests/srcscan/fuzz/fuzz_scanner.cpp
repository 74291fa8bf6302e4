// The scanner over hostile text. Input: one byte choosing the search (class,
// method, new statements), the wanted name up to the first newline, then the
// searched file's text and, after a NUL, the text of "b.h", which it may
// include.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "srcscan/srcscan.h"

namespace {
void write(const char* name, const std::string& text) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t newline = rest.find('\n');
  std::string wanted = rest.substr(0, newline);
  std::string text = newline == std::string::npos ? "" : rest.substr(newline + 1);
  std::size_t nul = text.find('\0');
  write("fuzz_b.h", nul == std::string::npos ? "" : text.substr(nul + 1));
  write("fuzz_a.cpp", text.substr(0, nul));
  const char* file = nullptr;
  std::uint16_t line = 0;
  switch (data[0] % 3) {
    case 0:
      srcscan::classname_search("fuzz_a.cpp", wanted.c_str(), &file, &line);
      break;
    case 1:
      srcscan::methodname_search("fuzz_a.cpp", wanted.c_str(), &file, &line);
      break;
    default: {
      DllItem* head = dll_mkinit_head();
      srcscan::new_statement_scan("fuzz_a.cpp", head);
      srcscan::free_new_statements(head);
      dll_free(head);
      break;
    }
  }
  return 0;
}
