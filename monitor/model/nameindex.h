// Records by their own name, for the look-ups of the name tables: an open
// table of (hash, record) slots in one array, so that a look-up reads one
// slot per probe and the record's name only when the hashes agree (a table
// of nodes costs a scattered node per probe, and the loads make tens of
// thousands of look-ups). The index owns nothing; a record's name must not
// change while the record is in it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

template <class T>
class NameIndex {
 public:
  T* find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    std::size_t hash = hash_of(name);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.item == nullptr && !slot.removed) return nullptr;
      if (slot.item != nullptr && slot.hash == hash && std::string_view(slot.item->name) == name) return slot.item;
    }
  }

  std::size_t count(std::string_view name) const { return find(name) != nullptr ? 1 : 0; }

  // Adds item unless a record of its name is there; true when added.
  bool insert(T* item) {
    if (item == nullptr) return false;
    if ((used_ + removed_ + 1) * 2 > slots_.size()) grow();
    std::string_view name(item->name);
    std::size_t hash = hash_of(name);
    std::size_t mask = slots_.size() - 1;
    Slot* free_slot = nullptr;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.item == nullptr) {
        if (slot.removed) {
          if (free_slot == nullptr) free_slot = &slot;
          continue;
        }
        if (free_slot == nullptr) free_slot = &slot;
        break;
      }
      if (slot.hash == hash && std::string_view(slot.item->name) == name) return false;
    }
    if (free_slot->removed) {
      free_slot->removed = false;
      --removed_;
    }
    free_slot->hash = hash;
    free_slot->item = item;
    ++used_;
    return true;
  }

  void erase(std::string_view name) {
    if (slots_.empty()) return;
    std::size_t hash = hash_of(name);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.item == nullptr && !slot.removed) return;
      if (slot.item != nullptr && slot.hash == hash && std::string_view(slot.item->name) == name) {
        slot.item = nullptr;
        slot.removed = true;
        --used_;
        ++removed_;
        return;
      }
    }
  }

  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    T* item = nullptr;
    bool removed = false;
  };

  static std::size_t hash_of(std::string_view name) { return std::hash<std::string_view>()(name); }

  void grow() {
    std::size_t capacity = slots_.empty() ? 64 : slots_.size();
    while ((used_ + 1) * 8 > capacity * 3) capacity *= 2;  // under 3/8 full once rebuilt
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    used_ = 0;
    removed_ = 0;
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.item == nullptr) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].item != nullptr) i = (i + 1) & mask;
      slots_[i].hash = slot.hash;
      slots_[i].item = slot.item;
      ++used_;
    }
  }

  std::vector<Slot> slots_;  // a power of two in size
  std::size_t used_ = 0;
  std::size_t removed_ = 0;
};
