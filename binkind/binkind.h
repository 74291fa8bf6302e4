// The executable inspector: tells the user interface, before a run, whether a
// file is a program, which kind of debugging information it carries, which
// DLLs of its own it imports and which of its modules are the user's. One
// executable at a time; the exports (exports.cpp) call these.
#pragma once

namespace binkind {

// What get_binkind answers.
enum Kind : int {
  kKindNone = -1,             // no file open, or the trailer cannot be reached
  kKindPlain = 1,             // no debugging information this library knows
  kKindBorland = 6,           // trailer with the letters "FB"
  kKindCodeView = 9,          // trailer with the letters "NB"
  kKindProgramDatabase = 10,  // a program database named by the PE debug directory
};

// search_path may be null. 1 for a file that starts with "MZ", 0 for another
// file, -1 when none opens. A file opened earlier is closed first.
int set_exe(const char* search_path, const char* name);
int get_binkind();
// Heap copies of 256 bytes that the caller keeps; null after the last.
char* get_first_dll();
char* get_next_dll();
// The library's texts, valid until the next get_first_module.
char* get_first_module();
char* get_next_module();
// 0, or -1 when closing the file fails.
int close_exe();

// The name tests of the lists.
bool is_system_dll(const char* name);
bool is_user_module(const char* name);

}  // namespace binkind
