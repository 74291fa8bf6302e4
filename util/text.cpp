/*
 * Strips, trims, changes case and cuts C strings, often in the caller's own buffer and by fixed
 * ASCII rules rather than the locale. Tokenizer writes a NUL over each delimiter and returns
 * pointers into the text, which must therefore stay alive and writable while tokens are in use.
 * split_fields drives a Tokenizer from its start and stores each token as a number or a pointer.
 */
#include "util/text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/format.h"
#include "util/zfile.h"

int is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// dst never gets ahead of src, which is what lets both be the same buffer.
void remove_blanks(const char* src, char* dst) {
  if (src == nullptr) return;
  for (; *src != '\0'; ++src)
    if (!is_blank(static_cast<unsigned char>(*src))) *dst++ = *src;
  *dst = '\0';
}

const char* skip_blanks(const char* text) {
  while (is_blank(static_cast<unsigned char>(*text))) ++text;
  return text;
}

char* skip_blanks(char* text) {
  while (is_blank(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// A smaller set than is_blank: a '\r' also stops the trimming, so blanks in front of it stay.
static bool trimmed(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// For a text of nothing but blanks, b reaches the NUL, e equals b and the length is 0.
static void trim_bounds(const char* src, const char** begin, size_t* length) {
  const char* b = src;
  while (trimmed(*b)) ++b;
  const char* e = b + std::strlen(b);
  while (e > b && trimmed(e[-1])) --e;
  *begin = b;
  *length = static_cast<size_t>(e - b);
}

void trim_copy(const char* src, char* dst) {
  const char* begin;
  size_t length;
  trim_bounds(src, &begin, &length);
  // memmove, because dst may be src itself and the two ranges then overlap.
  std::memmove(dst, begin, length);
  dst[length] = '\0';
}

std::string trim_copy(const char* src) {
  const char* begin;
  size_t length;
  trim_bounds(src, &begin, &length);
  return std::string(begin, length);
}

const char* tab_indent(int n) {
  static char tabs[16];
  int count = n < 0 ? 0 : (n > 15 ? 15 : n);
  std::memset(tabs, '\t', static_cast<size_t>(count));
  tabs[count] = '\0';
  return tabs;
}

char* alloc_sprintf(const char* format, ...) {
  // Callers rely on the 511-character limit of the formatting buffer.
  char buffer[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) buffer[0] = '\0';
  // vsnprintf returns the uncut length, so the size is measured from the buffer: a text of 600
  // characters takes 512 bytes.
  size_t n = std::strlen(buffer) + 1;
  auto* text = static_cast<char*>(checked_malloc(n));
  if (text == nullptr) {
    std::perror("malloc error");
    std::exit(1);
  }
  std::memcpy(text, buffer, n);
  return text;
}

void to_upper(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void to_lower(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

// A blank line returns 1 with an empty buffer; 0 means that no line was read.
int read_line_no_blanks(FILE* stream, char* buffer, int size) {
  if (file_gets(buffer, size, stream) == nullptr) return 0;
  remove_blanks(buffer, buffer);
  return 1;
}

// "a[3][7]" gives 7. A missing ']' is accepted, and at most 15 characters are taken as the number.
int parse_index_suffix(const char* text, int* index) {
  const char* open = std::strrchr(text, '[');
  if (open == nullptr) return 0;
  char digits[16];
  size_t n = 0;
  for (const char* p = open + 1; *p != '\0' && *p != ']' && n < sizeof digits - 1; ++p)
    digits[n++] = *p;
  digits[n] = '\0';
  *index = atoi32(digits);
  return 1;
}

void copy_bounded(char* dst, const char* src, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i < size - 1 && src[i] != '\0'; ++i) dst[i] = src[i];
  // Clears the whole rest of dst, not just one byte: "abc" with size 8 is followed by five zeros.
  std::memset(dst + i, 0, size - i);
}

// --- Tokenizer -------------------------------------------------------------------

char* Tokenizer::next(const char* delimiters) {
  token_ = position_;
  if (position_ == nullptr) return nullptr;
  char* found = std::strpbrk(position_, delimiters);
  // Once no delimiter is left, position_ is null and further calls return null until first or
  // set_position sets it again.
  if (found == nullptr) {
    position_ = nullptr;
    token_ = nullptr;
    return nullptr;
  }
  // Saved before it is overwritten, so that delimiter() can tell which of several delimiters ended
  // the token.
  delimiter_ = *found;
  *found = '\0';
  position_ = found + 1;
  return token_;
}

// Goes back to the start but does not restore delimiters already turned into NULs.
char* Tokenizer::first(const char* delimiters) {
  position_ = start_;
  return next(delimiters);
}

void Tokenizer::set_position(char* p) {
  position_ = p;
  delimiter_ = p != nullptr ? *p : '\0';
}

void Tokenizer::skip_char() {
  token_ = position_;
  if (position_ != nullptr) ++position_;
}

// "12,abc,x" cut at "," into an int and two texts stores 12 and "abc" and returns 2; the third
// destination keeps its old value.
int split_fields(Tokenizer& tokenizer, const char* delimiters, std::initializer_list<Field> fields) {
  int stored = 0;
  for (const Field& field : fields) {
    char* token = stored == 0 ? tokenizer.first(delimiters) : tokenizer.next(delimiters);
    if (token == nullptr) break;
    if (field.type == FIELD_INT)
      *static_cast<int*>(field.dest) = atoi32(token);
    else
      *static_cast<char**>(field.dest) = token;
    ++stored;
  }
  return stored;
}
