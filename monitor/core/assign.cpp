// Replacement values from text (Formatter::assign_value).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/core/value_read.h"
#include "monitor/core/zoutdef.h"
#include "monitor/inferior/target_access.h"

namespace {

// The replacement text once its quotes are taken off.
struct Replacement {
  std::string text;
  bool is_char = false;  // it was given between single quotes
};

// From the first double quote on, if any; a text in double or single
// quotes loses its first and last character. A lone quote is no text.
bool unquote(const char* given, Replacement& r) {
  const char* quote = std::strchr(given, '"');
  const char* text = quote != nullptr ? quote : given;
  std::size_t length = std::strlen(text);
  if (text[0] == '"' || text[0] == '\'') {
    if (length < 2) return false;
    r.is_char = text[0] == '\'';
    r.text.assign(text + 1, length - 2);
    return true;
  }
  r.text.assign(text, length);
  return true;
}

// A whole-text integer of the C library's base 0 (decimal, "0x" hex,
// leading-0 octal) within [low, high]. The library's own long is 32 bits
// on the target and 64 here: the range, not the library, decides.
bool parse_integer(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(start, &end, 0);
  if (end == start || *end != '\0' || errno == ERANGE) return false;
  if (v < low || v > high) return false;
  value = v;
  return true;
}

// What strtol gives a 32-bit signed kind; what strtoul gives an unsigned
// one (a sign is taken, "-1" is all ones); a narrow kind takes what fits its
// width read either way.
constexpr std::int64_t kSigned32Low = INT32_MIN;
constexpr std::int64_t kSigned32High = INT32_MAX;
constexpr std::int64_t kUnsigned32High = UINT32_MAX;

bool parse_double(const std::string& text, double& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  double v = std::strtod(start, &end);
  if (end == start || *end != '\0') return false;
  value = v;
  return true;
}

// Writes a text where a text of capacity bytes (its NUL included) lives.
bool write_text(std::uint32_t address, const std::string& text, std::size_t capacity) {
  if (text.size() + 1 > capacity) return false;
  current_target().write_string(address, text.c_str(), capacity);
  return true;
}

}  // namespace

bool Formatter::assign_value(DType& type, GPtr& value, const char* given, ReplyWriter& out) {
  Replacement r;
  if (given == nullptr || !unquote(given, r)) return false;
  // A value held in the monitor's memory (a register's copy) has no address
  // in the program to write to.
  if (value.is_local()) return false;
  TargetAccess& target = current_target();
  std::int64_t n = 0;
  int kind = type.ptype();
  switch (kind) {
    case kKindLong:
    case kKindInt:
      if (!parse_integer(r.text, kSigned32Low, kSigned32High, n)) return false;
      target.write_long(value.rm_ptr(), static_cast<std::int32_t>(n));
      break;
    case kKindUnsignedLong:
    case kKindUnsignedInt:
      if (!parse_integer(r.text, kSigned32Low, kUnsigned32High, n)) return false;
      target.write_unsigned_long(value.rm_ptr(), static_cast<std::uint32_t>(n));
      break;
    case kKindShort:
    case kKindUnsignedShort:
      if (!parse_integer(r.text, INT16_MIN, UINT16_MAX, n)) return false;
      target.write_short(value.rm_ptr(), static_cast<std::uint16_t>(n));
      break;
    case kKindFarPointer:
    case kKindHugePointer:
      if (type.is_char_pointer()) {
        GPtr text;
        text.set_address(read_value_unsigned_long(value));
        if (!text.is_readable()) return false;
        std::size_t there = read_value_text(text, TargetAccess::kMaxString).size();
        if (!write_text(text.rm_ptr(), r.text, there + 1)) return false;
      } else {
        if (!parse_integer(r.text, kSigned32Low, kUnsigned32High, n)) return false;
        target.write_long(value.rm_ptr(), static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
      }
      break;
    case kKindSignedChar:
    case kKindUnsignedChar:
      if (r.is_char) {
        target.write_char(value.rm_ptr(), r.text.empty() ? '\0' : r.text[0]);
      } else {
        if (!parse_integer(r.text, INT8_MIN, UINT8_MAX, n)) return false;
        target.write_unsigned_char(value.rm_ptr(), static_cast<std::uint8_t>(n));
      }
      break;
    case kKindFloat: {
      float f = 0;
      if (std::sscanf(r.text.c_str(), "%f", &f) != 1) return false;
      target.write_float(value.rm_ptr(), f);
      break;
    }
    case kKindDouble: {
      double d = 0;
      if (!parse_double(r.text, d)) return false;
      target.write_double(value.rm_ptr(), d);
      break;
    }
    case kKindArray:
      if (!type.is_char_array() || !write_text(value.rm_ptr(), r.text, type.size())) return false;
      break;
    default:
      return false;
  }
  std::string path;
  format_top_value(0, out, type, value, path, options_);
  return true;
}
