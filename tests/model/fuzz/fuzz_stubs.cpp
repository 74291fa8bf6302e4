// The fault log of the fuzz build: records are counted, not written.
#include <cstdarg>

#include "util/fault.h"

namespace {
int records = 0;
}

int report_fault(const char*, int, const char*, ...) {
  ++records;
  return 0;
}
