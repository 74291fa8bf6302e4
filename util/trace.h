// Developer trace channels, switched on by marker files ("tra", "tr1" ...)
// in the working directory and written to "<prefix>_<channel>_<n>.trc".
// Callers test trace_on(0) before trace_enter, trace_exit and trace_print.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "util/fault.h"

constexpr int TRACE_CHANNELS = 5;
constexpr int TRACE_MAX_DEPTH = 100;

#if UTIL_HAS_TRACE
void trace_init(const char* prefix);
void trace_open(int channel, const char* prefix);
void trace_close(int channel);
int trace_on(int channel);

int trace_print(int channel, const char* format, ...) UTIL_PRINTF(2, 3);
int trace_vprint(FILE* stream, const char* format, va_list args);
// One blank per depth level (at most 100) into buffer of size bytes.
char* trace_indent(char* buffer, size_t size);

// name must outlive the matching trace_exit (normally a literal).
void trace_enter(const char* name);
void trace_exit(uintptr_t value);
inline void trace_exit(const void* value) { trace_exit(reinterpret_cast<uintptr_t>(value)); }

void trace_save_depth();
void trace_restore_depth();
void trace_dump_names(FILE* stream);

int trace_depth();
// Closes every channel and clears the state; for programs (and tests) that
// start over.
void trace_reset();
#else
inline int trace_on(int) { return 0; }
#endif
