/*
 * Splits the list text of a command into a pattern, the names of a file or inline items, chosen by
 * its first character. The caller must look at form first, because pattern is written only for the
 * "$" form and otherwise keeps its earlier content.
 */
#include "monitor/core/transfer.h"

#include <cstdio>
#include <cstring>

#include "monitor/model/fdb.h"

std::optional<std::vector<std::string>> read_name_list(const char* path) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) return std::nullopt;
  std::vector<std::string> names;
  std::string name;
  // c is an int so that EOF stays distinct from a byte of 0xFF.
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
    if (c == ';') {
      names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(c);
    }
  }
  std::fclose(stream);
  return names;
}

bool read_list_text(const char* text, bool allow_file, ListText* list) {
  list->names.clear();
  if (text[0] == '$') {
    list->form = ListForm::pattern;
    const char* end = std::strchr(text + 1, ';');
    // "$ab*;x" gives the pattern "ab*"; without a ';' the pattern runs to the end of the text.
    list->pattern.assign(text + 1, end ? static_cast<size_t>(end - text - 1) : std::strlen(text + 1));
    return true;
  }
  if (allow_file && text[0] == '@') {
    list->form = ListForm::file;
    std::optional<std::vector<std::string>> names = read_name_list(text + 1);
    if (!names) return false;
    list->names = std::move(*names);
    return true;
  }
  list->form = ListForm::items;
  list->names = fdb_fields(text);
  return true;
}
