// Number texts that read the same in the native and the Windows build: the C
// libraries disagree on "%p", and "%lx"/atoi depend on the width of long.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hexadecimal, no prefix: the "%lx" form of the identifiers handed
// to the user interface.
std::string format_hex32(uint32_t value);
// As above into buffer (always NUL-terminated); returns buffer.
char* format_hex32(char* buffer, size_t size, uint32_t value);

// The "%p" form of the Windows C library: upper-case hexadecimal, 8 digits
// (16 when the value does not fit in 32 bits).
std::string format_pointer(uintptr_t value);
inline std::string format_pointer(const void* p) { return format_pointer(reinterpret_cast<uintptr_t>(p)); }

// strtoul(text, end, 16) of a 32-bit unsigned long: blanks, a sign and "0x"
// are accepted; a value beyond 32 bits gives 0xffffffff.
uint32_t parse_hex32(const char* text, const char** end = nullptr);

// atoi of a 32-bit int: a value beyond the int range gives INT_MAX / INT_MIN.
int32_t atoi32(const char* text);

// printf into a string of whatever length the text needs.
std::string string_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string vstring_printf(const char* format, va_list args);
