// Records by their own name, for the look-ups of the name tables.
//
// The loads make tens of thousands of look-ups into tables of tens of
// thousands of records, so a look-up should touch as little memory as it
// can: an open table of 8-byte slots (a part of the name's hash and the
// number of an entry), and the entries with a copy of each name, side by
// side in the order of insertion. A probe reads one slot; only when the
// hashes agree does it read the entry and its copy of the name, never the
// record itself. The index owns nothing; a record's name must not change
// while the record is in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

template <class T>
class NameIndex {
 public:
  T* find(std::string_view name) const {
    const Slot* slot = locate(name, hash_of(name));
    return slot != nullptr ? entries_[slot->entry - 1].item : nullptr;
  }

  // Adds item unless a record of its name is there; true when added.
  bool insert(T* item) {
    if (item == nullptr) return false;
    if ((used_ + removed_ + 1) * 2 > slots_.size()) grow();
    std::string_view name(item->name);
    std::size_t hash = hash_of(name);
    std::uint32_t tag = tag_of(hash);
    std::size_t mask = slots_.size() - 1;
    Slot* free_slot = nullptr;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == kEmpty) {
        if (free_slot == nullptr) free_slot = &slot;
        break;
      }
      if (slot.entry == kRemoved) {
        if (free_slot == nullptr) free_slot = &slot;
        continue;
      }
      if (slot.tag == tag && name_of(entries_[slot.entry - 1]) == name) return false;
    }
    if (free_slot->entry == kRemoved) --removed_;
    free_slot->tag = tag;
    free_slot->entry = static_cast<std::uint32_t>(entries_.size() + 1);
    entries_.push_back(Entry{item, hash, static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size())});
    names_.append(name);
    ++used_;
    return true;
  }

  void erase(std::string_view name) {
    Slot* slot = const_cast<Slot*>(locate(name, hash_of(name)));
    if (slot == nullptr) return;
    entries_[slot->entry - 1].item = nullptr;
    slot->entry = kRemoved;
    --used_;
    ++removed_;
  }

  std::size_t size() const { return used_; }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;

  struct Slot {
    std::uint32_t tag = 0;            // the hash's upper half
    std::uint32_t entry = kEmpty;     // 1 + the entry's number, or kEmpty / kRemoved
  };
  struct Entry {
    T* item;             // null once erased
    std::size_t hash;
    std::uint32_t at;    // the name's copy in names_
    std::uint32_t size;
  };

  static std::size_t hash_of(std::string_view name) { return std::hash<std::string_view>()(name); }
  // The part of the hash a slot keeps: the bits above the ones that pick
  // the slot (for tables of up to 2^32 slots).
  static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32) ^ static_cast<std::uint32_t>(hash); }

  std::string_view name_of(const Entry& entry) const { return std::string_view(names_).substr(entry.at, entry.size); }

  const Slot* locate(std::string_view name, std::size_t hash) const {
    if (slots_.empty()) return nullptr;
    std::uint32_t tag = tag_of(hash);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == kEmpty) return nullptr;
      if (slot.entry != kRemoved && slot.tag == tag && name_of(entries_[slot.entry - 1]) == name) return &slot;
    }
  }

  // A table under 3/8 full again. The entries stay as they are unless
  // some were erased; then the live ones and their names move up.
  void grow() {
    std::size_t capacity = 64;
    while ((used_ + 1) * 8 > capacity * 3) capacity *= 2;
    if (entries_.size() != used_) compact();
    slots_.assign(capacity, Slot{});
    removed_ = 0;
    std::size_t mask = capacity - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      std::size_t i = entries_[n].hash & mask;
      while (slots_[i].entry != kEmpty) i = (i + 1) & mask;
      slots_[i].tag = tag_of(entries_[n].hash);
      slots_[i].entry = static_cast<std::uint32_t>(n + 1);
    }
  }

  void compact() {
    std::vector<Entry> live;
    live.reserve(used_ + 1);
    std::string names;
    for (const Entry& entry : entries_) {
      if (entry.item == nullptr) continue;
      live.push_back(Entry{entry.item, entry.hash, static_cast<std::uint32_t>(names.size()), entry.size});
      names.append(names_, entry.at, entry.size);
    }
    entries_.swap(live);
    names_.swap(names);
  }

  std::vector<Slot> slots_;     // a power of two in size
  std::vector<Entry> entries_;  // in the order of insertion, erased ones too
  std::string names_;           // the entries' names, one after another
  std::size_t used_ = 0;
  std::size_t removed_ = 0;
};
