// Fault records of the reader. Each unit keeps one table of its records as
// CvFault constants (source name, line, message format).
#pragma once

#include <cstdarg>

#include "util/fault.h"

struct CvFault {
  const char* source;
  int line;
  const char* format;
};

inline void cv_fault(CvFault fault, ...) {
  va_list args;
  va_start(args, fault);
  vreport_fault(fault.source, fault.line, fault.format, args);
  va_end(args);
}
