// The source scanner's search entries: where a class is declared, where a
// function or member function is defined, which statements assign the
// result of new. The library build exports them (exports.cpp); the monitors'
// build calls them directly.
#pragma once

#include <cstdint>

#include "util/dllist.h"

namespace srcscan {

// The output buffers of the searches hold this many bytes; longer file names
// are refused, and so are method names that do not fit the work buffer.
constexpr std::size_t kOutputSize = 128;

// The item data that new_statement_scan appends to the caller's list.
struct NewStatement {
  std::uint16_t line;
  char* name;  // heap copy, white space removed
};

// The ';'-separated directories along which files are looked for; the
// number of directories kept.
int set_source_path(const char* directories);

// 1 after scanning the file (its statements appended to head), 0 when the
// file cannot be pushed or the scan overflows its token buffer.
int new_statement_scan(const char* file, DllItem* head);

// method is "Class::method" or "method". 1 when a definition was found.
// The outputs are written whenever the file was scanned: the file and line
// of the match, else the file on top of the stack and its last line; *file
// points into a buffer kept until the next search of the same kind.
int methodname_search(const char* file, const char* method, const char** out_file,
                      std::uint16_t* out_line);
int classname_search(const char* file, const char* class_name, const char** out_file,
                     std::uint16_t* out_line);

// Frees the NewStatement items of a list that new_statement_scan filled and
// empties it.
void free_new_statements(DllItem* head);

}  // namespace srcscan
