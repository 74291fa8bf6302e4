#include "util/fault.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The broken-down time is worked out once a second: records come in bursts,
// and localtime costs more than the rest of a record.
static std::tm system_clock_now() {
  static std::time_t last = -1;
  static std::tm result{};
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    result = std::tm{};
    if (const std::tm* local = std::localtime(&now)) result = *local;
  }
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

static FILE* open_log(const char* append, const char* create) {
  FILE* log = std::fopen(kFaultLog, append);
  return log != nullptr ? log : std::fopen(kFaultLog, create);
}

// A batch's records go out whole through a binary stream, their line ends
// as a text stream writes them: a text stream of the Windows C library
// writes character by character, which under Wine costs more than the
// rest of the load.
static void write_binary(FILE* log, const char* text, int length) {
#if defined(_WIN32)
  std::string lines;
  for (const char* c = text; c != text + length; ++c) {
    if (*c == '\n') lines += '\r';
    lines += *c;
  }
  std::fwrite(lines.data(), 1, lines.size(), log);
#else
  std::fwrite(text, 1, static_cast<size_t>(length), log);
#endif
  std::fflush(log);
}

// Appends one record; false when the log could not be opened.
static bool append_record(const char* file, int line, const char* message) {
  std::string when = ctime_text(fault_clock()) + "\n";
  if (batches == 0) {
    FILE* log = open_log("a", "w");
    if (log == nullptr) return false;
    std::fprintf(log, kRecordFormat, when.c_str(), file, line, message);
    std::fclose(log);
    return true;
  }
  if (batch_log == nullptr) batch_log = open_log("ab", "wb");
  if (batch_log == nullptr) return false;
  std::string text(when.size() + std::strlen(file) + std::strlen(message) + 32, '\0');
  int length = std::snprintf(text.data(), text.size(), kRecordFormat, when.c_str(), file, line, message);
  if (length > 0) write_binary(batch_log, text.data(), std::min(length, static_cast<int>(text.size()) - 1));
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
