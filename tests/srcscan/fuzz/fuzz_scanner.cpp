// The scanner over hostile text. Input: one byte choosing the search (class,
// method, new statements), the wanted name up to the first newline, then the
// searched file's text and, after a NUL, the text of "b.h", which it may
// include. The answer must not change when the rules read every token.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "srcscan/scan.h"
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
  // The scan passing inert text in blocks answers as the rules alone do.
  struct Answer {
    int result;
    std::string file;
    int line;
    std::vector<std::pair<int, std::string>> statements;
    bool operator==(const Answer&) const = default;
  };
  auto scan = [&](bool blocks) {
    srcscan::pass_inert_blocks = blocks;
    Answer answer{};
    const char* file = nullptr;
    std::uint16_t line = 0;
    switch (data[0] % 3) {
      case 0:
        answer.result = srcscan::classname_search("fuzz_a.cpp", wanted.c_str(), &file, &line);
        break;
      case 1:
        answer.result = srcscan::methodname_search("fuzz_a.cpp", wanted.c_str(), &file, &line);
        break;
      default: {
        DllItem* head = dll_mkinit_head();
        answer.result = srcscan::new_statement_scan("fuzz_a.cpp", head);
        for (DllItem* item = dll_first(head); item != head; item = dll_next(item)) {
          auto* s = static_cast<srcscan::NewStatement*>(DLL_DATA(item));
          answer.statements.emplace_back(s->line, s->name);
        }
        srcscan::free_new_statements(head);
        dll_free(head);
        break;
      }
    }
    answer.file = file != nullptr ? file : "";
    answer.line = line;
    srcscan::pass_inert_blocks = true;
    return answer;
  };
  if (!(scan(true) == scan(false))) std::abort();
  return 0;
}
