/*
 * Comparison and hash functions for tables keyed by name or address; comparing gives 0 for equal
 * keys.
 */
#include "monitor/model/keys.h"

int compare_name_keys(void* stored, const void* key) {
  return static_cast<const NameKey*>(stored)->name == static_cast<const NameKey*>(key)->name ? 0 : 1;
}

std::uint32_t hash_name_key(const void* key, std::uint32_t buckets) {
  return hash_string_weighted(static_cast<const NameKey*>(key)->name.c_str(), buckets);
}

int compare_address_keys(void* stored, const void* key) {
  return static_cast<const AddressKey*>(stored)->address == static_cast<const AddressKey*>(key)->address
             ? 0
             : 1;
}

// With 256 buckets, address 4100 goes to bucket 4; a count of 0 gives 0, avoiding division by
// zero.
std::uint32_t hash_address_key(const void* key, std::uint32_t buckets) {
  return buckets == 0 ? 0 : static_cast<const AddressKey*>(key)->address % buckets;
}
