#include "util/fault.h"

#include <cstdio>
#include <cstdlib>

#include "util/trace.h"

std::string ctime_text(const std::tm& t) {
  static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d",
                days[((t.tm_wday % 7) + 7) % 7], months[((t.tm_mon % 12) + 12) % 12], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}

#if UTIL_HAS_FAULT_LOG

static std::tm system_clock_now() {
  std::time_t now = std::time(nullptr);
  std::tm result{};
  if (const std::tm* local = std::localtime(&now)) result = *local;
  return result;
}

static FaultClock fault_clock = system_clock_now;

void set_fault_clock(FaultClock clock) { fault_clock = clock != nullptr ? clock : system_clock_now; }

static const char* const kFaultLog = "error.lst";

#if defined(UTIL_VARIANT_HOOK) || defined(UTIL_VARIANT_DORVPMDB)
static const char* const kRecordFormat = "\n%s\t%s\t%d\n\n\t%s";
#else
static const char* const kRecordFormat = "\n%s\t%s\t%d\n\t%s\n";
#endif

// The reporter traces itself where the build has trace channels, except in
// the source scanner's 16-bit build.
#if UTIL_HAS_TRACE && !defined(UTIL_VARIANT_SRCSCAN)
#define FAULT_TRACES 1
#else
#define FAULT_TRACES 0
#endif

static int batches = 0;
static FILE* batch_log = nullptr;  // open while a batch lives and a record was written

FaultLogBatch::FaultLogBatch() { ++batches; }

FaultLogBatch::~FaultLogBatch() {
  if (--batches == 0 && batch_log != nullptr) {
    std::fclose(batch_log);
    batch_log = nullptr;
  }
}

static FILE* open_log() {
  FILE* log = std::fopen(kFaultLog, "a");
  return log != nullptr ? log : std::fopen(kFaultLog, "w");
}

// Appends one record; false when the log could not be opened.
static bool append_record(const char* file, int line, const char* message) {
  std::string when = ctime_text(fault_clock()) + "\n";
  FILE* log = batch_log != nullptr ? batch_log : open_log();
  if (log == nullptr) return false;
  std::fprintf(log, kRecordFormat, when.c_str(), file, line, message);
  if (batches > 0) {
    std::fflush(log);
    batch_log = log;
  } else {
    std::fclose(log);
  }
  return true;
}

static void report(const char* trace_name, char* buffer, size_t size, bool warn, const char* file,
                   int line, const char* format, va_list args) {
#if FAULT_TRACES
  if (trace_on(0)) trace_enter(trace_name);
#else
  (void)trace_name;
#endif
  std::vsnprintf(buffer, size, format, args);
#if FAULT_TRACES
  if (trace_on(0)) trace_print(0, "[%s]", buffer);
#endif
  if (!append_record(file, line, buffer) && warn) {
#if UTIL_16BIT
    std::printf("\nWarning: cannot write to 'error.lst' (permission denied)\n");
#else
    std::printf("\nWarning: cannot write to '%s' (permission denied)\n", kFaultLog);
#endif
  }
#if FAULT_TRACES
  if (trace_on(0)) trace_exit(static_cast<uintptr_t>(0));
#endif
}

int vreport_fault(const char* file, int line, const char* format, va_list args) {
#if UTIL_16BIT
  // The 16-bit builds format into a heap block, which leaves their small
  // stacks alone.
  constexpr size_t kBlock = 4096;
  char fallback[512];
  char* block = static_cast<char*>(std::malloc(kBlock));
  if (block != nullptr)
    report("report_fault", block, kBlock, true, file, line, format, args);
  else
    report("report_fault", fallback, sizeof fallback, true, file, line, format, args);
  std::free(block);
#else
  char buffer[512];
  report("report_fault", buffer, sizeof buffer, true, file, line, format, args);
#endif
  return 0;
}

int report_fault(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport_fault(file, line, format, args);
  va_end(args);
  return 0;
}

#if UTIL_HAS_SREPORT_FAULT
int vsreport_fault(const char* file, int line, const char* format, va_list args) {
  char buffer[200];
  report("sreport_fault", buffer, sizeof buffer, false, file, line, format, args);
  return 0;
}

int sreport_fault(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsreport_fault(file, line, format, args);
  va_end(args);
  return 0;
}
#endif

#if UTIL_HAS_VRN_ABORT
void vrn_abort(const char* file, int line, const char* format, ...) {
#if UTIL_HAS_TRACE
  if (trace_on(0)) trace_enter("vrn_abort");
#endif
  va_list args;
  va_start(args, format);
  vreport_fault(file, line, format, args);
  va_end(args);
  // The program ends because of a failure.
  std::exit(1);
}
#endif

#endif  // UTIL_HAS_FAULT_LOG
