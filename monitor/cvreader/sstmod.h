// The module subsection: one object file, its name and its contributions to
// the executable's sections, decoded from its data area; and the run step's
// placing of those contributions through the segment map.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/cvreader/dataarea.h"

class Module;
class SegTable;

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

// Gives each segment of the module the section and offset that the segment
// map has for its number; a number the map lacks is left as it is (fault
// record), as is every segment when there is no map.
void map_module_segments(Module& module, const SegTable* segmap);
