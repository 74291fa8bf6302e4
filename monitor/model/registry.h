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
    if ((used_ + removed_ + 1) * 2 > slots_.size()) rebuild();
    std::size_t mask = slots_.size() - 1;
    for (;;) {
      std::uint32_t id = next_++;
      if (next_ == 0) next_ = 1;  // 2^32 ids later: live ids are skipped
      if (id == 0) continue;
      // One probe: the id's run of slots up to a never-used one, which
      // holds the id if it is still live, and the first free slot in it.
      Slot* free_slot = nullptr;
      bool live = false;
      for (std::size_t i = id & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.record != nullptr) {
          if (slot.id == id) {
            live = true;
            break;
          }
          continue;
        }
        if (free_slot == nullptr) free_slot = &slot;
        if (slot.id != kRemoved) break;
      }
      if (live) continue;
      if (record == nullptr) return id;  // names nothing
      if (free_slot->id == kRemoved) --removed_;
      *free_slot = Slot{id, record};
      ++used_;
      return id;
    }
  }
  void remove(std::uint32_t id) {
    Slot* slot = locate(id);
    if (slot == nullptr) return;
    *slot = Slot{kRemoved, nullptr};
    --used_;
    ++removed_;
  }

  // The live record of id, or null.
  T* find(std::uint32_t id) const {
    const Slot* slot = const_cast<IdRegistry*>(this)->locate(id);
    return slot != nullptr ? slot->record : nullptr;
  }
  // The record named by a hexadecimal id text (as the user interface sends
  // it back), or null.
  T* parse(const char* text) const {
    if (text == nullptr) return nullptr;
    return find(parse_hex32(text));
  }

  std::size_t size() const { return used_; }
  // The live records, in the order their ids were given.
  std::vector<T*> records() const {
    std::vector<Slot> all;
    all.reserve(used_);
    for (const Slot& slot : slots_)
      if (slot.record != nullptr) all.push_back(slot);
    std::sort(all.begin(), all.end(), [](const Slot& a, const Slot& b) { return a.id < b.id; });
    std::vector<T*> out;
    out.reserve(all.size());
    for (const Slot& slot : all) out.push_back(slot.record);
    return out;
  }

 private:
  // An open table of (id, record) slots: ids are handed out one after
  // another, so that the id itself picks a slot and a run of new ids fills
  // a run of slots. A slot is free when its record is null; id 0 there
  // means never used (a probe ends), kRemoved a record taken out.
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t id = 0;
    T* record = nullptr;
  };

  Slot* locate(std::uint32_t id) {
    if (slots_.empty() || id == 0) return nullptr;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = id & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.record == nullptr && slot.id != kRemoved) return nullptr;
      if (slot.record != nullptr && slot.id == id) return &slot;
    }
  }

  // Room for the live records at under 3/8 of the slots, removed ones gone.
  void rebuild() {
    std::size_t capacity = 64;
    while ((used_ + 1) * 8 > capacity * 3) capacity *= 2;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.record == nullptr) continue;
      std::size_t i = slot.id & mask;
      while (slots_[i].record != nullptr) i = (i + 1) & mask;
      slots_[i] = slot;
    }
    removed_ = 0;
  }

  std::vector<Slot> slots_;  // a power of two in size
  std::size_t used_ = 0;
  std::size_t removed_ = 0;
  std::uint32_t next_ = 1;
};

// The "%lx" text of an id, the same in both builds.
inline const char* id_text(char (&buffer)[12], std::uint32_t id) {
  std::snprintf(buffer, sizeof buffer, "%lx", static_cast<unsigned long>(id));
  return buffer;
}
