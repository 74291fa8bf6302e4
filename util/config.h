// key = value configuration files held in memory ("monitor.ini").
#pragma once

#include <cstdint>
#include <cstdio>

#include "util/dllist.h"

class ConfigEntry : public Linkable {
 public:
  ConfigEntry(const char* key, const char* value);
  ~ConfigEntry() override;

  const char* key() const { return key_; }
  const char* value() const { return value_; }
  // Replaces the value by a copy of value; returns the copy.
  const char* set_value(const char* value);
  int matches(const char* key) const;

 private:
  char* key_;
  char* value_;
};

class Config : public DllList {
 public:
  // Looks for file_name as given, then along path_list.
  Config(const char* path_list, const char* file_name);
  ~Config() override;

  void item_deleted(DllItem* item) override;

  int loaded() const { return loaded_; }
  const char* get(const char* key);
  const char* set(const char* key, const char* value);
  int equals(const char* key, const char* text);

  // With a value, the entry found gets a copy of it.
  ConfigEntry* find_first(const char* key, const char* value);
  ConfigEntry* find_next(const char* key, const char* value);
  ConfigEntry* search(DllItem* entry, const char* key, const char* value);

 private:
  void read(FILE* stream);
  int32_t loaded_ = 0;
};
