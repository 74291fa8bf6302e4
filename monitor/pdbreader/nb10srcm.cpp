// The source-line block of a module (CodeView 4 source-module layout) as
// the module's source files and their line tables.
#include <memory>
#include <string>

#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"
#include "util/bytes.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "nb10srcm";
constexpr FaultRecord kFaultCounts{64, "files %d segs %d"};
constexpr FaultRecord kFaultHeader{71, "source lines of %u files and %u segments overrun their block of %lu"};
constexpr FaultRecord kFaultFile{118, "source file entry at %lx outside its block"};
constexpr FaultRecord kFaultTables{127, "source file at %lx with %u line tables overruns its block"};
constexpr FaultRecord kFaultPairs{176, "line table at %lx of %u pairs overruns its block"};

// The length byte is capped by the bytes left, so a name cut off by the end of the block comes
// back shortened.
std::string counted_name(ByteCursor& c) {
  std::size_t n = c.get_u8();
  return c.get_string(std::min(n, c.remaining()));
}

// One segment's lines at the cursor; false when they do not fit.
bool read_segment_lines(ByteCursor& c, SegmentLines& lines) {
  std::size_t at = c.offset();
  c.skip(2);  // the table's own segment number
  std::uint16_t pairs = c.get_u16();
  // All 4-byte offsets come first, then all 2-byte line numbers, then 2 bytes of padding if the
  // count is odd: 3 pairs take 18 bytes plus 2. The fit check below leaves the padding out, so a
  // last table without it is still accepted.
  std::size_t bytes = 6 * std::size_t{pairs} + (pairs % 2 != 0 ? 2 : 0);
  if (c.error() || c.remaining() < 6 * std::size_t{pairs}) {
    FAULT(kFaultPairs, static_cast<unsigned long>(at), unsigned{pairs});
    return false;
  }
  ByteCursor offsets = c.take(4 * std::size_t{pairs});
  ByteCursor numbers = c.take(2 * std::size_t{pairs});
  for (std::uint16_t i = 0; i < pairs; ++i) {
    std::int32_t offset = static_cast<std::int32_t>(offsets.get_u32());
    lines.add(numbers.get_u16(), offset);
  }
  // read_file goes on to the next table from where this leaves the cursor, so the padding has to
  // be consumed here.
  c.skip(bytes - 6 * std::size_t{pairs});
  return true;
}

std::unique_ptr<SourceFile> read_file(const std::vector<std::uint8_t>& block, std::uint32_t offset,
                                      Module* module, const std::string& directory) {
  ByteCursor c(block.data(), block.size());
  if (!c.seek(offset)) {
    FAULT(kFaultFile, static_cast<unsigned long>(offset));
    return nullptr;
  }
  std::uint16_t k = c.get_u16();
  c.skip(2);
  // Each table needs a 4-byte offset and an 8-byte range, 12 bytes in all, before the name starts.
  if (c.error() || c.remaining() / 12 < k) {
    FAULT(kFaultTables, static_cast<unsigned long>(offset), unsigned{k});
    return nullptr;
  }
  ByteCursor tables = c.take(4 * std::size_t{k});
  ByteCursor ranges = c.take(8 * std::size_t{k});
  std::string name = counted_name(c);
  // A name with a drive, such as C:\src\a.c, is kept whole; any other is put under directory.
  std::string recorded = name.size() >= 2 && name[1] == ':' ? name : string_printf("%s\\%s", directory.c_str(), name.c_str());
  std::size_t slash = name.rfind('\\');
  std::string file_name = slash == std::string::npos ? name : name.substr(slash);
  auto file = std::make_unique<SourceFile>(module, file_name.c_str(), recorded.c_str());
  if (k >= 1) file->start_offset = static_cast<std::int32_t>(ranges.get_u32());
  if (k == 0) return file;
  // The tables follow one another from the first one.
  ByteCursor lines(block.data(), block.size());
  // Table offsets count from the start of the block, hence a second cursor over all of it. If the
  // seek fails, the file is still returned, with its name but no lines.
  if (!lines.seek(tables.get_u32())) {
    FAULT(kFaultFile, static_cast<unsigned long>(offset));
    return file;
  }
  for (std::uint16_t s = 0; s < k; ++s) {
    auto segment = std::make_unique<SegmentLines>();
    segment->section_index = 1;
    // A table that does not fit ends the loop, because the next one's place depends on its size;
    // the segments already appended stay.
    if (!read_segment_lines(lines, *segment)) break;
    file->lines.append_segment(segment.release());
  }
  return file;
}

}  // namespace

void NB10srcfiles::reformat(Module* module) {
  ByteCursor c(block_.data(), std::min(size_, block_.size()));
  std::uint16_t files = c.get_u16();
  std::uint16_t segments = c.get_u16();
  FAULT(kFaultCounts, int{files}, int{segments});
  if (c.error() || c.remaining() / 4 < files) {
    FAULT(kFaultHeader, unsigned{files}, unsigned{segments}, static_cast<unsigned long>(block_.size()));
    return;
  }
  std::string directory = exeinfos ? exeinfos->exe_directory() : std::string();
  for (std::uint16_t i = 0; i < files; ++i) {
    // The offset is taken from the cursor before read_file can fail, so a rejected file is left
    // out and the next one is still found.
    if (auto file = read_file(block_, c.get_u32(), module, directory)) module->add_source_file(file.release());
  }
}
