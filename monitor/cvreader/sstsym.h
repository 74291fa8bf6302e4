// Symbol records: the functions, their parameters, locals and blocks, and
// the modules' data symbols. The module-symbols and global-symbols
// subsections are walked record by record against the reader's current
// module and function.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/cvreader/dataarea.h"
#include "util/bytes.h"

class Block;
class Function;
class Module;
class SstNames;
class TypeTable;

// Kept across subsections and executables for the whole run.
struct SymbolState {
  Module* module = nullptr;
  Function* function = nullptr;  // of the last procedure record kept
  std::int32_t remaining = 0;    // parameters still expected for it
  std::vector<Block*> open_blocks;
};

// What the walk reads and fills.
struct SymbolContext {
  SymbolState* state = nullptr;
  TypeTable* types = nullptr;
  const SstNames* names = nullptr;
};

// The records of a module-symbols subsection (after its signature) or of a
// global-symbols subsection (after its header), processed in order. A
// record that overruns the bytes ends the walk.
void process_module_symbols(const DataArea& area, SymbolContext& context);
void process_global_symbols(const DataArea& area, SymbolContext& context);
// The walk over bare records.
void process_symbol_records(ByteCursor records, SymbolContext& context);
