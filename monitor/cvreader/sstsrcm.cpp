/*
 * Walks a tree of offsets: the module header lists file entries, a file entry lists line tables,
 * and a table holds offset and line pairs. Offsets count from the start of the area, so
 * decode_file and decode_line_table seek with a cursor of their own while the caller's stays on
 * its list. Each level checks that its arrays fit before it reserves or reads them.
 */
#include "monitor/cvreader/sstsrcm.h"

#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "sstsrcm";
constexpr FaultRecord kFaultSrcHeader{51, "source module of %u files and %u segments overruns its size %lu"};
constexpr FaultRecord kFaultSrcFile{66, "source file entry at %lx outside its subsection"};
constexpr FaultRecord kFaultSrcTables{104, "source file at %lx with %u line tables overruns its subsection"};
constexpr FaultRecord kFaultSrcLines{131, "line table at %lx outside its subsection"};
constexpr FaultRecord kFaultSrcPairs{140, "line table at %lx of %u pairs overruns its subsection"};

// One line table at offset; false when it does not fit.
bool decode_line_table(const DataArea& area, std::uint32_t offset, SstSrclines& table) {
  ByteCursor cursor = area.cursor();
  if (!cursor.seek(offset)) {
    FAULT(kFaultSrcLines, static_cast<unsigned long>(offset));
    return false;
  }
  table.segment = cursor.get_u16();
  std::uint16_t pairs = cursor.get_u16();
  if (cursor.error() || cursor.remaining() / 6 < pairs) {
    FAULT(kFaultSrcPairs, static_cast<unsigned long>(offset), unsigned{pairs});
    return false;
  }
  // All offsets come first and all line numbers after them, so two cursors run side by side. With
  // 3 pairs the offsets take 12 bytes and the lines the 6 bytes behind them.
  ByteCursor lines(cursor.pos() + 4 * std::size_t{pairs}, 2 * std::size_t{pairs});
  table.pairs.resize(pairs);
  for (SrcLinePair& pair : table.pairs) {
    pair.offset = cursor.get_u32();
    pair.line = lines.get_u16();
  }
  return true;
}

bool decode_file(const DataArea& area, std::uint32_t offset, SstSrcfile& file) {
  ByteCursor cursor = area.cursor();
  if (!cursor.seek(offset)) {
    FAULT(kFaultSrcFile, static_cast<unsigned long>(offset));
    return false;
  }
  std::uint16_t k = cursor.get_u16();
  file.name_index = cursor.get_u32();
  if (cursor.error() || cursor.remaining() / 12 < k) {
    FAULT(kFaultSrcTables, static_cast<unsigned long>(offset), unsigned{k});
    return false;
  }
  // The k table offsets are followed by k ranges of 8 bytes, of which only the first start is
  // read.
  ByteCursor ranges(cursor.pos() + 4 * std::size_t{k}, 8 * std::size_t{k});
  if (k > 0) {
    file.has_range = true;
    file.first_start = ranges.get_u32();
  }
  file.tables.reserve(k);
  for (std::uint16_t i = 0; i < k; ++i) {
    SstSrclines table;
    // A bad table ends the list, but the file is kept with the tables before it.
    if (!decode_line_table(area, cursor.get_u32(), table)) break;
    file.tables.push_back(std::move(table));
  }
  return true;
}

}  // namespace

SstSrcfiles decode_source_module(const DataArea& area) {
  ByteCursor cursor = area.cursor();
  SstSrcfiles module;
  std::uint16_t files = cursor.get_u16();
  std::uint16_t segments = cursor.get_u16();
  std::size_t header = 4 + 4 * std::size_t{files} + 10 * std::size_t{segments};
  if (cursor.error() || header > area.size()) {
    FAULT(kFaultSrcHeader, unsigned{files}, unsigned{segments}, static_cast<unsigned long>(area.size()));
    return module;
  }
  module.files.reserve(files);
  for (std::uint16_t i = 0; i < files; ++i) {
    SstSrcfile file;
    // A bad file is passed over; its offset has been read already, so the cursor is at the next
    // one.
    if (!decode_file(area, cursor.get_u32(), file)) continue;
    module.files.push_back(std::move(file));
  }
  return module;
}
