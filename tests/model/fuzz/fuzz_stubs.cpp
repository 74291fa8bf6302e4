// The fault hook of the fuzz build: records are counted, not written.
#include <cstdarg>

#include "monitor/model/pattern.h"

namespace {

int records = 0;

int count_record(const char*, int, const char*, va_list) {
  ++records;
  return 0;
}

const bool installed = (set_pattern_fault_hook(count_record), true);

}  // namespace
