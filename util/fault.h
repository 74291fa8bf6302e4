// The fault log: time-stamped records appended to "error.lst" in the working
// directory. Callers give the source name and line as literals.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

#include "util/variant.h"

#if defined(__GNUC__)
#define UTIL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define UTIL_PRINTF(f, a)
#endif

// One fault record of a source file: its line and its message format. Each
// file keeps its records together, with its source name given once:
//
//   constexpr const char* kFaultSource = "classes";
//   constexpr FaultRecord kFaultCantFind{352, "can't find %s"};
//   ...
//   FAULT(kFaultCantFind, name);
//
// FAULT passes the record's format straight to report_fault, so the compiler
// checks the arguments against it. A record without arguments is written as
// its text ("%s"): its text holds no conversions.
struct FaultRecord {
  int line;
  const char* format;
};
#if UTIL_HAS_FAULT_LOG
int report_fault(const char* file, int line, const char* format, ...) UTIL_PRINTF(3, 4);
int vreport_fault(const char* file, int line, const char* format, va_list args);

#define FAULT(record, ...) UTIL_FAULT##__VA_OPT__(_ARGS)(record __VA_OPT__(, ) __VA_ARGS__)
#define UTIL_FAULT(record) report_fault(kFaultSource, (record).line, "%s", (record).format)
#define UTIL_FAULT_ARGS(record, ...) \
  report_fault(kFaultSource, (record).line, (record).format, __VA_ARGS__)
#endif

#if UTIL_HAS_SREPORT_FAULT
int sreport_fault(const char* file, int line, const char* format, ...) UTIL_PRINTF(3, 4);
int vsreport_fault(const char* file, int line, const char* format, va_list args);
#endif

#if UTIL_HAS_VRN_ABORT
// Writes the record and ends the program with a non-zero exit code.
[[noreturn]] void vrn_abort(const char* file, int line, const char* format, ...) UTIL_PRINTF(3, 4);
#endif

#if UTIL_HAS_FAULT_LOG
// While one lives, the log stays open from one record to the next; each
// record is still flushed as it is written, so the file holds it at once.
// For work that writes records by the thousand (a reader's load): opening
// and closing the file for each costs far more than the record, under Wine
// most of all. The log is closed when the outermost one ends.
class FaultLogBatch {
 public:
  FaultLogBatch();
  ~FaultLogBatch();
  FaultLogBatch(const FaultLogBatch&) = delete;
  FaultLogBatch& operator=(const FaultLogBatch&) = delete;
};

// The clock of the records: local broken-down time. Tests install their own;
// null restores the system clock.
using FaultClock = std::tm (*)();
void set_fault_clock(FaultClock clock);

// The 24-character form of ctime ("Wed Jun 30 21:49:08 1993"), no newline.
std::string ctime_text(const std::tm& t);
#endif
