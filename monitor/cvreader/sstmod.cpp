/*
 * Decodes one module record into plain values and, separately, turns a module's segment numbers
 * into sections. decode_module copies out of the area, so its result stands alone.
 * map_module_segments changes the module in place and adds to the offsets, so a second run over
 * the same module would move them again.
 */
#include "monitor/cvreader/sstmod.h"

#include <algorithm>

#include "monitor/cvreader/segtable.h"
#include "monitor/model/modules.h"
#include "util/fault.h"

namespace {
constexpr const char* kFaultSource = "sstmod";
constexpr FaultRecord kFaultModOverrun{74, "module of %u contributions holds only %u"};
constexpr FaultRecord kFaultNoSegment{121, "segment %u not in the segment map"};

constexpr std::size_t kModHeader = 28;
constexpr std::size_t kContribution = 12;
}  // namespace

ModRecord decode_module(const DataArea& area) {
  ByteCursor cursor = area.cursor();
  ModRecord mod;
  mod.overlay = cursor.get_u16();
  mod.library = cursor.get_u16();
  std::uint16_t count = cursor.get_u16();
  mod.style = cursor.get_u16();
  mod.name_index = cursor.get_u32();
  cursor.skip(16);
  // A header cut short leaves the cursor in error and the fit at 0. Otherwise whole 12-byte
  // contributions are counted: 30 bytes left with a count of 5 gives 2.
  std::size_t fit = cursor.error() ? 0 : cursor.remaining() / kContribution;
  if (area.size() < kModHeader || fit < count) {
    FAULT(kFaultModOverrun, unsigned{count}, static_cast<unsigned>(std::min<std::size_t>(fit, count)));
  }
  fit = std::min<std::size_t>(fit, count);
  mod.contributions.reserve(fit);
  for (std::size_t i = 0; i < fit; ++i) {
    ModContribution c;
    c.segment = cursor.get_u16();
    cursor.skip(2);
    c.offset = cursor.get_u32();
    c.size = cursor.get_u32();
    mod.contributions.push_back(c);
  }
  return mod;
}

void map_module_segments(Module& module, const SegTable* segmap) {
  for (ModuleSegment& segment : module.segments) {
    const SegTableEntry* mapped = segmap ? segmap->entry(segment.segment_number) : nullptr;
    if (mapped == nullptr) {
      FAULT(kFaultNoSegment, unsigned{segment.segment_number});
      continue;
    }
    segment.segment = mapped->index;
    segment.offset += mapped->offset;
  }
}
