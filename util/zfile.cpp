/*
 * Forwards allocation and stream calls to the C library, with the build variant deciding whether a
 * failed allocation is reported and whether heap calls are traced. Two pieces of state are kept
 * between calls: the debug stream, opened by the first print, and the handler that runs before the
 * program exits for lack of memory. Neither is guarded by a lock.
 */
#include "util/zfile.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "util/fault.h"
#include "util/trace.h"

namespace {
// Fault records of this source; the source scanner's build keeps its own
// lines.
constexpr const char* kFaultSource = "zfile";
#if defined(UTIL_VARIANT_SRCSCAN)
constexpr FaultRecord kFaultMalloc{121, "out of memory"};
constexpr FaultRecord kFaultRealloc{133, "out of memory"};
#else
constexpr FaultRecord kFaultMalloc{122, "out of memory"};
constexpr FaultRecord kFaultRealloc{139, "out of memory"};
#endif
}  // namespace

FILE* file_open(const char* name, const char* mode) { return std::fopen(name, mode); }

int file_close(FILE* stream) { return std::fclose(stream); }

// A null result is reported except in the hook and evaluator builds. A request for 0 bytes may
// also yield null, depending on the C library, and is then treated the same way.
void* checked_malloc(size_t size) {
  void* block = std::malloc(size);
#if defined(UTIL_VARIANT_HOOK)
  if (trace_on(0)) trace_print(0, "malloced to %d", static_cast<int>(size));
#elif !defined(UTIL_VARIANT_EVALMOD)
  if (block == nullptr) FAULT(kFaultMalloc);
#endif
  return block;
}

// When growth fails, realloc leaves the old block allocated, so the caller must keep its own
// pointer until the result is known to be non-null.
void* checked_realloc(void* block, size_t size) {
  void* result = std::realloc(block, size);
#if !defined(UTIL_VARIANT_EVALMOD)
  if (result == nullptr) FAULT(kFaultRealloc);
#endif
  return result;
}

int zfree(void* block) {
#if defined(UTIL_VARIANT_HOOK)
  if (trace_on(0)) trace_enter("zfree");
  std::free(block);
  if (trace_on(0)) trace_exit(static_cast<uintptr_t>(0));
#else
  std::free(block);
#endif
  return 0;
}

long file_tell(FILE* stream) { return std::ftell(stream); }
int file_seek(FILE* stream, long offset, int origin) { return std::fseek(stream, offset, origin); }
char* file_gets(char* buffer, int size, FILE* stream) { return std::fgets(buffer, size, stream); }

// fgetc gives the byte unsigned, so the byte 0xFF stays apart from EOF.
int file_getc(FILE* stream) { return std::fgetc(stream); }

// Returns the character passed in even if the write failed; use ferror on the stream to detect
// errors.
int file_putc(int character, FILE* stream) {
  std::fputc(character, stream);
  return character;
}

int file_puts(const char* text, FILE* stream) { return std::fputs(text, stream); }

int file_printf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}

char* heap_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  // Calls malloc directly so that failure reaches the out-of-memory handler. "abc" takes 4 bytes
  // with its terminator.
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) out_of_memory();
  std::memcpy(copy, text, n);
  return copy;
}

char path_separator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

// --- debug print ------------------------------------------------------------

static FILE* winout = nullptr;

int winout_printf(const char* format, ...) {
  static const char* const kName = "winout.txt";
  if (winout == nullptr) {
    winout = std::fopen(kName, "w");
    if (winout == nullptr) {
      std::printf("\nFailed to open %s", kName);
      std::exit(1);
    }
  }
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // Text beyond 4095 characters is cut, leaving room for the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::fputs(buffer, winout);
  return 0;
}

void winout_close() {
  if (winout != nullptr) std::fclose(winout);
  // Clearing the pointer lets a later print reopen the file, which mode "w" empties first.
  winout = nullptr;
}

// --- out of memory ------------------------------------------------------------

static OutOfMemoryHandler oom_handler = nullptr;

// Returns the previous handler so a caller can restore it; null removes the handler.
OutOfMemoryHandler set_out_of_memory_handler(OutOfMemoryHandler handler) {
  OutOfMemoryHandler previous = oom_handler;
  oom_handler = handler;
  return previous;
}

void out_of_memory() {
  if (oom_handler != nullptr) oom_handler();
  std::exit(1);
}
