// Lists that travel outside the exchange: the transfer file that the monitor
// writes long lists into, and the list texts of commands, which may name a
// file of names ("@") or carry one pattern ("$").
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class ListForm {
  pattern,  // "$" and one pattern, ended by the first ';' or the text's end
  file,     // "@" and the path of a file of names, each ended by ';'
  items,    // names or ids, each followed by ';'
};

struct ListText {
  ListForm form = ListForm::items;
  std::string pattern;             // ListForm::pattern
  std::vector<std::string> names;  // for the other forms
};

// Reads a command's list text; the "@" form only where allow_file (else the
// text is taken as items). false when the "@" file cannot be opened.
bool read_list_text(const char* text, bool allow_file, ListText* list);

// The names of a name-list file: pieces ended by ';' (line ends belong to the
// names); text after the last ';' is dropped. None when it cannot be opened.
std::optional<std::vector<std::string>> read_name_list(const char* path);
