// The source-module subsection: a module's source files and their line
// tables, decoded from its data area.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/cvreader/dataarea.h"

struct SrcLinePair {
  std::uint32_t offset = 0;
  std::uint16_t line = 0;
};

// One line table of a source file: the lines of one segment.
struct SstSrclines {
  std::uint16_t segment = 0;
  std::vector<SrcLinePair> pairs;
};

// One source-file entry.
struct SstSrcfile {
  std::uint32_t name_index = 0;
  bool has_range = false;
  std::uint32_t first_start = 0;  // start offset of the first code range
  std::vector<SstSrclines> tables;
};

struct SstSrcfiles {
  std::vector<SstSrcfile> files;
};

// Offsets and counts that point outside the subsection end that part of the
// walk (fault record); what was read before stays.
SstSrcfiles decode_source_module(const DataArea& area);
