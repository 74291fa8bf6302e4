// A reader that reads nothing: every executable loads without symbols and
// every type question gets the answer for "no type".
#include <cstdlib>
#include <cstring>

#include "monitor/reader/reader.h"
#include "monitor/reader/typekind.h"

namespace {
char* copy_of(const char* text) {
  std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// Returns the end of the text, which for an empty declaration is buffer itself. With size 0
// nothing is written, so there is not even a NUL to read.
char* empty_decl(char* buffer, std::size_t size) {
  if (size > 0) buffer[0] = '\0';
  return buffer;
}
}  // namespace

int cv_load(std::FILE*, std::uint32_t) { return 1; }
void cv_post_process() {}
void cv_types_print() {}
unsigned cv_type_size(std::uint32_t) { return 0; }
int cv_type_startbit(std::uint32_t) { return -1; }
int cv_type_numberbits(std::uint32_t) { return -1; }
char* cv_type_decl(std::uint32_t, char* buffer, std::size_t size) { return empty_decl(buffer, size); }
std::uint32_t cv_type_next_type_index(std::uint32_t) { return 0; }
const char* cv_type_classname(std::uint32_t) { return nullptr; }
const char* cv_type_enum_name(std::uint32_t, std::int32_t) { return nullptr; }
int cv_type_ptype(std::uint32_t) { return kKindNone; }

// Cuts the copy at its last '@', so "f@a@8" becomes "f@a"; a name without '@' comes back whole.
// The cut is made in the heap copy, which leaves stored_name untouched and the block still valid
// for free(). Null comes back only when the allocation fails.
char* cv_unmangle_ident(const char* stored_name) {
  char* copy = copy_of(stored_name);
  if (copy) {
    if (char* at = std::strrchr(copy, '@')) *at = '\0';
  }
  return copy;
}

const ReaderBuild& reader_build() {
  static constexpr ReaderBuild kBuild{false, 0xFFFFFFFBu};
  return kBuild;
}
void reader_install() {}
