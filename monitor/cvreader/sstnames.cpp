/*
 * Indexes a packed run of length-prefixed names and hands out pointers to them by number. The
 * constructor notes where each text starts and writes a zero at its end, inside area_ itself;
 * lookup then only adds an offset. The pointers it returns therefore last as long as the bytes of
 * area_ do.
 */
#include "monitor/cvreader/sstnames.h"

#include <algorithm>

#include "util/fault.h"

namespace {
constexpr const char* kFaultSource = "sstnames";
constexpr FaultRecord kFaultOverrun{61, "names overrun their subsection after %lu of %lu"};
constexpr FaultRecord kFaultBadIndex{87, "name index %lu out of range 1 to %lu"};
constexpr FaultRecord kFaultNoNames{93, "name index %lu without a names subsection"};
}  // namespace

SstNames::SstNames(DataArea area) : area_(std::move(area)) {
  ByteCursor cursor = area_.cursor();
  std::uint32_t n = cursor.get_u32();
  // Every entry takes at least its length byte and its terminator.
  starts_.reserve(std::min<std::size_t>(n, cursor.remaining() / 2));
  std::vector<std::uint32_t> ends;
  ends.reserve(starts_.capacity());
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t length = cursor.get_u8();
    std::size_t start = cursor.offset();
    // The skip covers the text and its terminator, so start + length lies inside the area when the
    // zero is written later. An overrun ends the list, and the names before it stay usable.
    if (cursor.error() || !cursor.skip(std::size_t{length} + 1)) {
      FAULT(kFaultOverrun, static_cast<unsigned long>(i), static_cast<unsigned long>(n));
      break;
    }
    starts_.push_back(static_cast<std::uint32_t>(start));
    ends.push_back(static_cast<std::uint32_t>(start + length));
  }
  // The stored terminators are part of the file: make sure each text ends
  // where its length says.
  for (std::uint32_t end : ends) area_.data()[end] = 0;
}

const char* SstNames::lookup(std::uint32_t index) const {
  // Turning away 0 first keeps index - 1 from wrapping.
  if (index == 0 || index > starts_.size()) {
    FAULT(kFaultBadIndex, static_cast<unsigned long>(index), static_cast<unsigned long>(starts_.size()));
    return "";
  }
  return reinterpret_cast<const char*>(area_.data()) + starts_[index - 1];
}

const char* lookup_name(const SstNames* names, std::uint32_t index) {
  if (names == nullptr) {
    FAULT(kFaultNoNames, static_cast<unsigned long>(index));
    return "";
  }
  return names->lookup(index);
}
