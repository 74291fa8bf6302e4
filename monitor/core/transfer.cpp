#include "monitor/core/transfer.h"

#include <cstdio>
#include <cstring>


std::unique_ptr<DllList> read_name_list(const char* path) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) return nullptr;
  std::unique_ptr<DllList> names(DllList::from_stream(stream, ';'));
  std::fclose(stream);
  return names;
}

bool read_list_text(const char* text, bool allow_file, ListText* list) {
  if (text[0] == '$') {
    list->form = ListForm::pattern;
    const char* end = std::strchr(text + 1, ';');
    list->pattern.assign(text + 1, end ? static_cast<size_t>(end - text - 1) : std::strlen(text + 1));
    return true;
  }
  if (allow_file && text[0] == '@') {
    list->form = ListForm::file;
    list->names = read_name_list(text + 1);
    return list->names != nullptr;
  }
  list->form = ListForm::items;
  std::string copy = text;
  list->names.reset(DllList::from_separated(copy.data(), ';'));
  return true;
}
