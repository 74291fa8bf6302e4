// The segment map: for each logical segment number the section it lies in
// and its offset there.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/cvreader/dataarea.h"

struct SegTableEntry {
  std::uint16_t code = 0;
  std::uint16_t index = 0;  // section number
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint32_t offset = 0;  // of the logical segment within its section
  std::uint32_t size = 0;
  std::uint16_t type = 0;
  std::uint16_t dum = 0;
};

class SegTable {
 public:
  explicit SegTable(const DataArea& area);

  // Entry number (1-based); null when there is none.
  const SegTableEntry* entry(std::uint32_t number) const;
  std::size_t count() const { return entries_.size(); }

 private:
  std::vector<SegTableEntry> entries_;
};
