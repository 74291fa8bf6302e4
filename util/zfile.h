// Allocation and stream wrappers. Allocation failures are written to the
// fault log with this source's name; growth that cannot go on without memory
// ends in the program's out-of-memory handler.
#pragma once

#include <cstddef>
#include <cstdio>

#include "util/fault.h"

FILE* file_open(const char* name, const char* mode);
int file_close(FILE* stream);

void* checked_malloc(size_t size);
void* checked_realloc(void* block, size_t size);
int zfree(void* block);

long file_tell(FILE* stream);
int file_seek(FILE* stream, long offset, int origin);
char* file_gets(char* buffer, int size, FILE* stream);
// The next byte as 0 to 255, or EOF (-1) at the end of the stream.
int file_getc(FILE* stream);
int file_putc(int character, FILE* stream);
int file_puts(const char* text, FILE* stream);
int file_printf(FILE* stream, const char* format, ...) UTIL_PRINTF(2, 3);

// A heap copy (free with zfree), null for null; running out of memory ends
// the program.
char* heap_strdup(const char* text);
char path_separator();

// Debug print to "winout.txt", opened on first use.
int winout_printf(const char* format, ...) UTIL_PRINTF(1, 2);
void winout_close();

// --- out of memory ----------------------------------------------------------
// The program's handler for memory that growth cannot do without. It is
// expected not to return; when it does (or none is set) the program exits
// with code 1.
using OutOfMemoryHandler = void (*)();
OutOfMemoryHandler set_out_of_memory_handler(OutOfMemoryHandler handler);
[[noreturn]] void out_of_memory();
