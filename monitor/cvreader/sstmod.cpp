#include "monitor/cvreader/sstmod.h"

#include <algorithm>

#include "monitor/cvreader/cvfault.h"

namespace {
constexpr CvFault kModOverrun{"sstmod", 74, "module of %u contributions holds only %u"};
constexpr CvFault kSrcHeader{"sstsrcm", 51, "source module of %u files and %u segments overruns its size %lu"};
constexpr CvFault kSrcFile{"sstsrcm", 66, "source file entry at %lx outside its subsection"};
constexpr CvFault kSrcTables{"sstsrcm", 104, "source file at %lx with %u line tables overruns its subsection"};
constexpr CvFault kSrcLines{"sstsrcm", 131, "line table at %lx outside its subsection"};
constexpr CvFault kSrcPairs{"sstsrcm", 140, "line table at %lx of %u pairs overruns its subsection"};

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
  std::size_t fit = cursor.error() ? 0 : cursor.remaining() / kContribution;
  if (area.size() < kModHeader || fit < count) {
    cv_fault(kModOverrun, unsigned{count}, static_cast<unsigned>(std::min<std::size_t>(fit, count)));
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

namespace {

// One line table at offset; false when it does not fit.
bool decode_line_table(const DataArea& area, std::uint32_t offset, SrcLineTable& table) {
  ByteCursor cursor = area.cursor();
  if (!cursor.seek(offset)) {
    cv_fault(kSrcLines, static_cast<unsigned long>(offset));
    return false;
  }
  table.segment = cursor.get_u16();
  std::uint16_t pairs = cursor.get_u16();
  if (cursor.error() || cursor.remaining() / 6 < pairs) {
    cv_fault(kSrcPairs, static_cast<unsigned long>(offset), unsigned{pairs});
    return false;
  }
  ByteCursor lines(cursor.pos() + 4 * std::size_t{pairs}, 2 * std::size_t{pairs});
  table.pairs.resize(pairs);
  for (SrcLinePair& pair : table.pairs) {
    pair.offset = cursor.get_u32();
    pair.line = lines.get_u16();
  }
  return true;
}

bool decode_file(const DataArea& area, std::uint32_t offset, SrcFileEntry& file) {
  ByteCursor cursor = area.cursor();
  if (!cursor.seek(offset)) {
    cv_fault(kSrcFile, static_cast<unsigned long>(offset));
    return false;
  }
  std::uint16_t k = cursor.get_u16();
  file.name_index = cursor.get_u32();
  if (cursor.error() || cursor.remaining() / 12 < k) {
    cv_fault(kSrcTables, static_cast<unsigned long>(offset), unsigned{k});
    return false;
  }
  ByteCursor ranges(cursor.pos() + 4 * std::size_t{k}, 8 * std::size_t{k});
  if (k > 0) {
    file.has_range = true;
    file.first_start = ranges.get_u32();
  }
  file.tables.reserve(k);
  for (std::uint16_t i = 0; i < k; ++i) {
    SrcLineTable table;
    if (!decode_line_table(area, cursor.get_u32(), table)) break;
    file.tables.push_back(std::move(table));
  }
  return true;
}

}  // namespace

SrcModule decode_source_module(const DataArea& area) {
  ByteCursor cursor = area.cursor();
  SrcModule module;
  std::uint16_t files = cursor.get_u16();
  std::uint16_t segments = cursor.get_u16();
  std::size_t header = 4 + 4 * std::size_t{files} + 10 * std::size_t{segments};
  if (cursor.error() || header > area.size()) {
    cv_fault(kSrcHeader, unsigned{files}, unsigned{segments}, static_cast<unsigned long>(area.size()));
    return module;
  }
  module.files.reserve(files);
  for (std::uint16_t i = 0; i < files; ++i) {
    SrcFileEntry file;
    if (!decode_file(area, cursor.get_u32(), file)) continue;
    module.files.push_back(std::move(file));
  }
  return module;
}
