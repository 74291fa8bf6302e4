// Shared by the reader's fuzz targets: a fresh reader and model per input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"

namespace fuzz {

inline void fresh_run() {
  destroy_program_model();
  cv_reset();
}

// Every query on every index a loaded program could hold, and some beyond.
inline void ask_every_query(std::uint32_t count) {
  char buffer[512];
  for (std::uint32_t i = 0; i < count + 4; ++i) {
    std::uint32_t index = 0x1000 + i;
    cv_type_size(index);
    cv_type_startbit(index);
    cv_type_numberbits(index);
    cv_type_decl(index, buffer, sizeof buffer);
    cv_type_next_type_index(index);
    cv_type_classname(index);
    cv_type_enum_name(index, 0);
    cv_type_enum_name(index, 1);
    cv_type_ptype(index);
  }
}

// A stream over the bytes (a temporary file: portable and seekable).
inline std::FILE* stream_of(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fflush(f);
  std::rewind(f);
  return f;
}

}  // namespace fuzz
