// Keys of the model's hash tables. A table holds its records through their
// key base, and is searched with a bare key of the same type, so an item and
// a probe always have the same shape.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/hashtab.h"

struct NameKey {
  NameKey() = default;
  explicit NameKey(std::string text) : name(std::move(text)) {}
  std::string name;
};

struct AddressKey {
  AddressKey() = default;
  explicit AddressKey(std::uint32_t a) : address(a) {}
  std::uint32_t address = 0;
};

// Exact comparison and the weighted string hash.
int compare_name_keys(void* stored, const void* key);
std::uint32_t hash_name_key(const void* key, std::uint32_t buckets);
// Equal addresses; the address modulo the bucket count.
int compare_address_keys(void* stored, const void* key);
std::uint32_t hash_address_key(const void* key, std::uint32_t buckets);

// Walks over a table's items in table order; the walk fetches the next item
// before calling f, so f may take the current item out of the table.
template <class T, class Key, class F>
void for_each_item(HashTable& table, F&& f) {
  auto call = [](void* item, void* context) {
    (*static_cast<F*>(context))(static_cast<T*>(static_cast<Key*>(item)));
  };
  table.for_each1(call, &f);
}

// The items of a table in table order, as a list of their own (for walks
// that change the table more than one item at a time).
template <class T, class Key>
std::vector<T*> items_of(HashTable& table) {
  std::vector<T*> out;
  for_each_item<T, Key>(table, [&out](T* item) { out.push_back(item); });
  return out;
}
