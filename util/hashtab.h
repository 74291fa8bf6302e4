// Hash tables of list buckets. The owner supplies hashing, comparison and a
// per-item routine; the table never owns or frees the items.
#pragma once

#include <cstdint>

#include "util/darray.h"
#include "util/dllist.h"

// Bucket count used when the one asked for is 0 or negative.
constexpr int32_t HASH_DEFAULT_BUCKETS = 256;

class HashTable {
 public:
  using Compare = int (*)(void* stored, const void* key);  // 0 when they match
  using Hash = uint32_t (*)(const void* key, uint32_t buckets);
  using ItemRoutine = void (*)(void* item);

  HashTable(Compare compare, int32_t buckets, Hash hash, ItemRoutine item_routine = nullptr);
  ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  int insert_unique(void* item);  // 0 added, 1 null item, 2 duplicate
  int insert(void* item);         // 0 added, 1 null item
  void* find(const void* key);
  int remove(const void* key);    // 0 removed, 1 null key, 3 not found
  void remove_found();            // the item of the last successful find

  uint32_t apply_all();
  uint32_t for_each(void (*rtn)(void* item));
  uint32_t for_each1(void (*rtn)(void* item, void* a), void* a);
  void for_each2(void (*rtn)(void* item, void* a, void* b), void* a, void* b);
  void for_each3(void (*rtn)(void* item, void* a, void* b, void* c), void* a, void* b, void* c);
  void* find_if(int (*pred)(void* item));
  void* find_if1(int (*pred)(void* item, void* a), void* a);

  // Frees the buckets; the table is empty and usable afterwards.
  void destroy();

  uint32_t bucket_count() const { return bucket_count_; }

 private:
  uint32_t bucket_of(const void* key) const;
  DllItem* bucket_for(const void* key);

  DllItem** buckets_ = nullptr;
  DllItem* found_ = nullptr;
  uint32_t bucket_count_ = 0;
  Hash hash_;
  Compare compare_;
  ItemRoutine item_routine_;
};

// The model's name tables use the weighted hash; both mask with buckets - 1.
uint32_t hash_string_weighted(const char* text, uint32_t buckets);
uint32_t hash_string_shift(const char* text, uint32_t buckets);

// A small table of (name, value) text pairs; the texts belong to the caller.
class NameValueTable {
 public:
  // Pairs name, value, ... ended by a name that is the empty text "".
  NameValueTable(const char* name, ...);
  NameValueTable();
  ~NameValueTable() = default;

  void add(const char* name, const char* value);
  const char* get(const char* name) const;
  int get_int(const char* name) const;
  uint32_t print() const { return count_; }
  uint32_t count() const { return count_; }

 private:
  struct Pair {
    const char* name;
    const char* value;
  };
  mutable class DArray pairs_;
  uint32_t count_ = 0;
};
