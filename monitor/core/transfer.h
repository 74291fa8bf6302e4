// Lists that travel outside the exchange: the transfer file that the monitor
// writes long lists into, and the list texts of commands, which may name a
// file of names ("@") or carry one pattern ("$").
#pragma once

#include <memory>
#include <string>

#include "util/dllist.h"

enum class ListForm {
  pattern,  // "$" and one pattern, ended by the first ';' or the text's end
  file,     // "@" and the path of a file of names, each ended by ';'
  items,    // names or ids, each followed by ';'
};

struct ListText {
  ListForm form = ListForm::items;
  std::string pattern;             // ListForm::pattern
  std::unique_ptr<DllList> names;  // ListString entries, for the other forms
};

// Reads a command's list text; the "@" form only where allow_file (else the
// text is taken as items). false when the "@" file cannot be opened.
bool read_list_text(const char* text, bool allow_file, ListText* list);

// The names of a name-list file: pieces ended by ';' (line ends belong to the
// names); text after the last ';' is dropped. Null when it cannot be opened.
std::unique_ptr<DllList> read_name_list(const char* path);
