// The reader's state for the whole run: the type table of every executable,
// the module index table, the names subsections and segment maps (kept, since
// records refer into them), and the symbol walk's current module, function
// and open blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/cvreader/segtable.h"
#include "monitor/cvreader/sstnames.h"
#include "monitor/cvreader/sstsym.h"
#include "monitor/cvreader/ssttype.h"
#include "monitor/model/model.h"

// One slot of the module index table: a module subsection met in the run.
struct ModuleSlot {
  Module* module = nullptr;  // null: the module is excluded
  std::uint32_t name_index = 0;
};

class CvState {
 public:
  TypeTable types;
  std::vector<ModuleSlot> module_index;
  std::uint32_t module_base = 0;  // slots before this belong to earlier directories

  // The executable being read: its names subsection and segment map.
  const SstNames* names = nullptr;
  const SegTable* segmap = nullptr;
  std::vector<std::unique_ptr<SstNames>> all_names;
  std::vector<std::unique_ptr<SegTable>> all_segmaps;

  SymbolState symbols;
  // Blocks met before any procedure record: no function owns them.
  std::vector<std::unique_ptr<Block>> orphan_blocks;
};

CvState& cv_state();
// Forgets everything read (tests and fuzzing start each run afresh; the
// program model is the model's to destroy).
void cv_reset();

// Appends '@' and the low 16 bits of a type index in lower-case hexadecimal
// (as "%x" writes them): the suffix of a function's stored name.
inline void append_type_suffix(std::string& out, std::uint32_t type) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char reversed[4];
  int n = 0;
  std::uint32_t value = type & 0xffff;
  do {
    reversed[n++] = kDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  out += '@';
  while (n > 0) out += reversed[--n];
}

inline FunctionTable& model_functions() { return ensure_program_model().functions(); }
inline DataSymbolTable& model_globals() { return ensure_program_model().globals(); }
inline void keep_orphan_block(Block* block) { cv_state().orphan_blocks.emplace_back(block); }
