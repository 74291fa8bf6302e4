// The module subsection (one object file: its name and its contributions to
// the executable's sections) and the source-module subsection (its source
// files and their line tables), decoded from their data areas.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/cvreader/dataarea.h"

struct ModContribution {
  std::uint16_t segment = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct ModRecord {
  std::uint16_t overlay = 0;
  std::uint16_t library = 0;
  std::uint16_t style = 0;
  std::uint32_t name_index = 0;
  std::vector<ModContribution> contributions;
};

// The contributions that do not fit the subsection are left out (fault
// record).
ModRecord decode_module(const DataArea& area);

struct SrcLinePair {
  std::uint32_t offset = 0;
  std::uint16_t line = 0;
};

struct SrcLineTable {
  std::uint16_t segment = 0;
  std::vector<SrcLinePair> pairs;
};

struct SrcFileEntry {
  std::uint32_t name_index = 0;
  bool has_range = false;
  std::uint32_t first_start = 0;  // start offset of the first code range
  std::vector<SrcLineTable> tables;
};

struct SrcModule {
  std::vector<SrcFileEntry> files;
};

// Offsets and counts that point outside the subsection end that part of the
// walk (fault record); what was read before stays.
SrcModule decode_source_module(const DataArea& area);
