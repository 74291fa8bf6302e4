/*
 * Loads "key = value" lines into a linked list of heap entries and looks keys up by moving the
 * list's cursor. find_first starts over and find_next goes on from where the cursor stands; get,
 * set and equals move it too, so they must not come between the two. Until a file has been loaded,
 * get and set return null.
 */
#include "util/config.h"

#include <cstring>
#include <string>

#include "util/fault.h"
#include "util/futil.h"
#include "util/text.h"
#include "util/zfile.h"

namespace {
constexpr const char* kFaultSource = "config";
constexpr FaultRecord kFaultClose{112, "Failed to close %s"};
}  // namespace

ConfigEntry::ConfigEntry(const char* key, const char* value)
    : key_(heap_strdup(key)), value_(heap_strdup(value)) {}

ConfigEntry::~ConfigEntry() {
  zfree(key_);
  zfree(value_);
}

const char* ConfigEntry::set_value(const char* value) {
  // Copies before freeing, so value may point into the old text.
  char* copy = heap_strdup(value);
  zfree(value_);
  value_ = copy;
  return value_;
}

int ConfigEntry::matches(const char* key) const { return std::strcmp(key_, key) == 0 ? 1 : 0; }

Config::Config(const char* path_list, const char* file_name) {
  const char* found = nullptr;
  FILE* stream = open_on_path(path_list, file_name, &found, "r");
  // A file that can't be opened raises no fault here; loaded_ stays 0.
  if (stream == nullptr) return;
  read(stream);
  if (file_close(stream) != 0) FAULT(kFaultClose, file_name);
  loaded_ = 1;
}

void Config::read(FILE* stream) {
  char line[4096];
  while (file_gets(line, sizeof line, stream) != nullptr) {
    // Splits at the first '=': "a = b=c" gives key "a" and value "b=c". Lines without one are
    // skipped.
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    std::string key = trim_copy(line);
    std::string value = trim_copy(equals + 1);
    // Repeated keys are all kept; find_next reaches the others.
    append(new ConfigEntry(key.c_str(), value.c_str()));
  }
}

Config::~Config() {
  // The entries belong to the configuration; the list itself keeps them.
  DllItem* head = this->head();
  for (DllItem* item = head->next; item != head;) {
    // Taken before the delete, which frees the links along with the entry.
    DllItem* next = item->next;
    delete static_cast<ConfigEntry*>(Linkable::of(item));
    item = next;
  }
  // Leaves an empty ring, so nothing that runs later meets a deleted entry.
  head->next = head;
  head->prev = head;
  set_cursor(head);
}

void Config::item_deleted(DllItem* item) { delete static_cast<ConfigEntry*>(Linkable::of(item)); }

ConfigEntry* Config::search(DllItem* entry, const char* key, const char* value) {
  // The start entry itself is tested. Without a match the cursor ends on the head.
  for (set_cursor(entry); cursor() != head(); advance()) {
    auto* candidate = static_cast<ConfigEntry*>(Linkable::of(cursor()));
    if (candidate->matches(key)) {
      if (value != nullptr) candidate->set_value(value);
      return candidate;
    }
  }
  return nullptr;
}

ConfigEntry* Config::find_first(const char* key, const char* value) {
  rewind();
  return search(cursor(), key, value);
}

ConfigEntry* Config::find_next(const char* key, const char* value) {
  // The list is a ring, so going on from the head would start a new round.
  if (cursor() == head()) return nullptr;
  advance();
  return search(cursor(), key, value);
}

const char* Config::get(const char* key) {
  if (!loaded_) return nullptr;
  ConfigEntry* entry = find_first(key, nullptr);
  return entry != nullptr ? entry->value() : nullptr;
}

const char* Config::set(const char* key, const char* value) {
  if (!loaded_) return nullptr;
  // find_first has already stored a copy of value in the entry it returns.
  if (ConfigEntry* entry = find_first(key, value)) return entry->value();
  append(new ConfigEntry(key, value));
  return value;
}

int Config::equals(const char* key, const char* text) {
  const char* value = get(key);
  return value != nullptr && std::strcmp(value, text) == 0 ? 1 : 0;
}
