// Text helpers: white space, case, formatted heap copies, an in-place
// tokenizer and a typed field splitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "util/fault.h"

// White space is that of the "C" locale; bytes above 127 are not.
int is_blank(int c);

// dst may be src; a null src does nothing.
void remove_blanks(const char* src, char* dst);
const char* skip_blanks(const char* text);
char* skip_blanks(char* text);
// Leading and trailing blanks, tabs and newlines removed ('\r' is kept).
// dst holds at least strlen(src) + 1 bytes.
void trim_copy(const char* src, char* dst);
std::string trim_copy(const char* src);
// A static text of min(n, 15) tabs, overwritten by the next call.
const char* tab_indent(int n);
// A heap copy of the formatted text, cut at 511 characters (free with zfree).
char* alloc_sprintf(const char* format, ...) UTIL_PRINTF(1, 2);
void to_upper(char* text);
void to_lower(char* text);
int read_line_no_blanks(FILE* stream, char* buffer, int size);
// The number between the last '[' and the following ']': 1, or 0 (index
// untouched) when there is no '['.
int parse_index_suffix(const char* text, int* index);
// At most size - 1 characters and always a NUL; size 0 writes nothing.
void copy_bounded(char* dst, const char* src, size_t size);

// Cuts a writable text at delimiters. A piece that no delimiter follows is
// never returned.
class Tokenizer {
 public:
  explicit Tokenizer(char* text) : token_(text), position_(text), start_(text) {}

  char* next(const char* delimiters);
  char* first(const char* delimiters);
  char* token() const { return token_; }
  char delimiter() const { return delimiter_; }
  char* position() const { return position_; }
  void set_position(char* p);
  void skip_char();

 private:
  char* token_;
  char* position_;
  char* start_;
  char delimiter_ = 0;
};

// One destination of split_fields: an int (the field through atoi) or a text
// pointer (the field itself).
enum FieldType { FIELD_INT = 1, FIELD_TEXT = 2 };
struct Field {
  Field(int* dest) : type(FIELD_INT), dest(dest) {}
  Field(char** dest) : type(FIELD_TEXT), dest(dest) {}
  Field(int type, void* dest) : type(type), dest(dest) {}
  int type;
  void* dest;
};
// Stores first() and next() tokens into fields in order; returns how many.
int split_fields(Tokenizer& tokenizer, const char* delimiters, std::initializer_list<Field> fields);
