/*
 * Turns numbers into text and back, and builds strings from printf formats. The parsers skip
 * leading blanks, take an optional sign and hold values that are too large at a limit. The printf
 * forms measure the result first, so its length has no fixed bound.
 */
#include "util/format.h"

#include <cctype>
#include <climits>
#include <cstdio>

char* format_hex32(char* buffer, size_t size, uint32_t value) {
  if (size == 0) return buffer;
  std::snprintf(buffer, size, "%x", static_cast<unsigned>(value));
  return buffer;
}

std::string format_hex32(uint32_t value) {
  char buffer[16];
  return format_hex32(buffer, sizeof buffer, value);
}

std::string format_pointer(uintptr_t value) {
  char buffer[24];
  // Widened to 64 bits so that the shift by 32 is valid where pointers have only 32. A value of
  // 0x1A gives 0000001A.
  uint64_t v = value;
  if (v > 0xffffffffu)
    std::snprintf(buffer, sizeof buffer, "%08X%08X", static_cast<unsigned>(v >> 32),
                  static_cast<unsigned>(v & 0xffffffffu));
  else
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(v));
  return buffer;
}

static int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t parse_hex32(const char* text, const char** end) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix counts only with a hex digit behind it: "0xg" reads as 0, and end stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(static_cast<unsigned char>(p[2])) >= 0)
    p += 2;
  const char* digits = p;
  uint64_t value = 0;
  bool overflow = false;
  for (int d; (d = hex_digit(static_cast<unsigned char>(*p))) >= 0; ++p) {
    value = value * 16 + static_cast<unsigned>(d);
    if (value > 0xffffffffu) {
      overflow = true;
      // Held at the limit so that further digits cannot overflow the 64 bits.
      value = 0xffffffffu;
    }
  }
  if (p == digits) {
    if (end != nullptr) *end = text;
    return 0;
  }
  if (end != nullptr) *end = p;
  if (overflow) return 0xffffffffu;
  uint32_t result = static_cast<uint32_t>(value);
  // A minus sign wraps within 32 bits, so "-1" gives 0xffffffff; a value over the limit has
  // already returned, whatever its sign.
  return negative ? 0u - result : result;
}

int32_t atoi32(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // The cap is one above INT32_MAX, so that -2147483648 comes out exact while 2147483648 becomes
    // 2147483647.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string vstring_printf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // This pass only measures, and on a copy, because it uses the argument list up.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string string_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstring_printf(format, args);
  va_end(args);
  return text;
}
