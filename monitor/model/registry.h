// Identifiers handed to the user interface.
//
// Every kind of record that the user interface names (functions, modules,
// source files, member variables here; observers, messages, data views in
// the core) gets its ids from a registry of its own: 32-bit handles, never 0,
// never given out twice by one registry, written with "%lx" and parsed back
// with base 16. An id is only ever looked up, never turned into a pointer, so
// an id that names no live record finds nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "util/format.h"

template <class T>
class IdRegistry {
 public:
  IdRegistry() = default;
  IdRegistry(const IdRegistry&) = delete;
  IdRegistry& operator=(const IdRegistry&) = delete;

  // A new id for record.
  std::uint32_t add(T* record) {
    std::uint32_t id = next_++;
    if (next_ == 0) next_ = 1;  // 2^32 ids later; live ids are skipped below
    while (id == 0 || records_.count(id) != 0) id = next_++;
    records_[id] = record;
    return id;
  }
  void remove(std::uint32_t id) { records_.erase(id); }

  // The live record of id, or null.
  T* find(std::uint32_t id) const {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : it->second;
  }
  // The record named by a hexadecimal id text (as the user interface sends
  // it back), or null.
  T* parse(const char* text) const {
    if (text == nullptr) return nullptr;
    return find(parse_hex32(text));
  }

  std::size_t size() const { return records_.size(); }
  // The live records, in the order their ids were given.
  std::vector<T*> records() const {
    std::vector<std::pair<std::uint32_t, T*>> all(records_.begin(), records_.end());
    std::vector<T*> out;
    out.reserve(all.size());
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& entry : all) out.push_back(entry.second);
    return out;
  }

 private:
  std::unordered_map<std::uint32_t, T*> records_;
  std::uint32_t next_ = 1;
};

// The "%lx" text of an id, the same in both builds.
inline const char* id_text(char (&buffer)[12], std::uint32_t id) {
  std::snprintf(buffer, sizeof buffer, "%lx", static_cast<unsigned long>(id));
  return buffer;
}
