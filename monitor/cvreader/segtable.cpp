/*
 * Decodes a segment map, a count and six skipped bytes followed by 20-byte records, and finds
 * entries by number.
 */
#include "monitor/cvreader/segtable.h"

#include "util/fault.h"

namespace {
constexpr const char* kFaultSource = "segtable";
constexpr FaultRecord kFaultOverrun{58, "segment map of %u entries holds only %u"};
constexpr std::size_t kEntrySize = 20;
}  // namespace

SegTable::SegTable(const DataArea& area) {
  ByteCursor cursor = area.cursor();
  std::uint16_t n = cursor.get_u16();
  cursor.skip(6);
  std::size_t fit = cursor.remaining() / kEntrySize;
  // A count of 5 with 70 bytes left gives a fit of 3: the fault is written and three entries are
  // kept.
  if (cursor.error() || fit < n) {
    FAULT(kFaultOverrun, unsigned{n}, static_cast<unsigned>(fit));
    if (fit > n) fit = n;
  } else {
    fit = n;
  }
  entries_.reserve(fit);
  for (std::size_t i = 0; i < fit; ++i) {
    SegTableEntry e;
    e.code = cursor.get_u16();
    e.index = cursor.get_u16();
    e.start = cursor.get_u16();
    e.end = cursor.get_u16();
    e.offset = cursor.get_u32();
    e.size = cursor.get_u32();
    e.type = cursor.get_u16();
    e.dum = cursor.get_u16();
    entries_.push_back(e);
  }
}

// Numbers start at 1, so number 1 is entries_[0] and 0 finds nothing.
const SegTableEntry* SegTable::entry(std::uint32_t number) const {
  if (number == 0 || number > entries_.size()) return nullptr;
  return &entries_[number - 1];
}
