// Shared by the program-database reader's fuzz targets: a fresh model and
// reader per input, and a current database whose types are the ones given.
#pragma once

#include <cstdint>
#include <cstdio>

#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"

namespace fuzz {

// The fault log of one input goes with it: the questions of a long run
// would fill the disk with records.
inline void forget_faults() { std::remove("error.lst"); }

inline void fresh_run() {
  destroy_program_model();
  nb10_reset();
  forget_faults();
}

// Makes database 1 current, as a database whose file did not open: its
// type table is empty until the target fills it.
inline TypeTable& current_types() {
  static const std::uint8_t kUnopened[4] = {1, 0, 0, 0};  // offset not 0
  std::FILE* f = std::tmpfile();
  if (f != nullptr) {
    std::fwrite(kUnopened, 1, sizeof kUnopened, f);
    std::rewind(f);
    nb10_infos().add(f, "fuzz.exe");
    std::fclose(f);
  }
  return nb10_infos().current()->types();
}

// Splits data into the records that their length fields give (the last one
// may be cut short) and adds them to table.
inline void add_records(TypeTable& table, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t length = data[at] | data[at + 1] << 8;
    std::size_t available = length + 2 <= size - at ? length + 2 : size - at;
    table.add(data + at, available);
    at += length + 2;
  }
}

}  // namespace fuzz
