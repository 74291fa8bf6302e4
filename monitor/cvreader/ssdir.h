// The subsection directory of one executable's debugging information: its
// entries, the subsections they locate, and the run step that turns them
// into modules, symbols and source lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "monitor/cvreader/dataarea.h"

class Module;

// What the directory does with an entry of a kind.
enum class SubsectionAction {
  Module,
  ModuleSymbols,
  SourceModule,
  GlobalSymbols,
  GlobalTypes,
  SegmentMap,
  Names,
  Ignored,
  Unexpected,
};

SubsectionAction subsection_action(std::uint16_t type);

struct SsDirE {
  std::uint16_t type = 0;
  std::int16_t module = -1;  // run-wide 1-based module index; -1: no module
  std::uint32_t offset = 0;  // from the base
  std::uint32_t size = 0;
};

struct DirectoryEntry {
  SsDirE entry;
  bool built = false;  // its subsection was read (and, for a module, made)
  DataArea area;       // the bytes that the run step still needs
};

class SsDir {
 public:
  // Reads the directory at the stream's position and builds every entry's
  // subsection; base is the file offset of the start of the debugging
  // information.
  SsDir(std::FILE* stream, std::uint32_t base);

  // Runs every entry that was built, in directory order, wherever the names
  // subsection stands.
  void process();

  const std::vector<DirectoryEntry>& entries() const { return entries_; }

 private:
  void link(DirectoryEntry& entry);
  void read_names();
  bool read_area(const SsDirE& entry, DataArea& area, const char* source);

  std::FILE* stream_;
  std::uint32_t base_;
  long file_size_ = -1;
  std::uint16_t header_size_ = 0;
  std::uint16_t entry_size_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t word1_ = 0;
  std::uint32_t word2_ = 0;
  std::vector<DirectoryEntry> entries_;
};

// Module index table.
void mark_module_base();
bool module_index_excluded(std::int32_t index);
// The module of index (-1: the first module of this directory that is not
// excluded); null with a fault record when there is none.
Module* module_subsection_by_index(std::int32_t index);
// Its slot in the module index table, or null.
const struct ModuleSlot* module_slot(std::int32_t index);
