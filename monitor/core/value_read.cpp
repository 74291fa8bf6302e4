/*
 * Each typed read asks the GPtr where its value lies, then either copies the bytes from local
 * memory or passes the address to the current target's read of the same type. Text follows the
 * same split, with one length limit for both sides.
 */
#include "monitor/core/value_read.h"

#include <cstring>

#include "monitor/inferior/target_access.h"

namespace {

template <typename T>
T local_value(GPtr& value) {
  // v starts at zero, so bytes that read_bytes leaves untouched count as 0.
  T v{};
  value.read_bytes(&v, sizeof v);
  return v;
}

}  // namespace

std::int32_t read_value_long(GPtr& value) {
  return value.is_local() ? local_value<std::int32_t>(value) : current_target().read_long(value.rm_ptr());
}

std::uint32_t read_value_unsigned_long(GPtr& value) {
  return value.is_local() ? local_value<std::uint32_t>(value)
                          : current_target().read_unsigned_long(value.rm_ptr());
}

std::int16_t read_value_short(GPtr& value) {
  return value.is_local() ? local_value<std::int16_t>(value) : current_target().read_short(value.rm_ptr());
}

std::uint16_t read_value_unsigned_short(GPtr& value) {
  return value.is_local() ? local_value<std::uint16_t>(value)
                          : current_target().read_unsigned_short(value.rm_ptr());
}

std::uint8_t read_value_byte(GPtr& value) {
  // The cast gives 0 to 255 whatever the sign of the character read: -1 becomes 255.
  return value.is_local() ? local_value<std::uint8_t>(value)
                          : static_cast<std::uint8_t>(current_target().read_char(value.rm_ptr()));
}

float read_value_float(GPtr& value) {
  return value.is_local() ? local_value<float>(value) : current_target().read_float(value.rm_ptr());
}

double read_value_double(GPtr& value) {
  return value.is_local() ? local_value<double>(value) : current_target().read_double(value.rm_ptr());
}

std::string read_value_text(GPtr& value, std::size_t limit) {
  // The limit is lowered before the branch, so local text is cut at the same length as target
  // text.
  if (limit > TargetAccess::kMaxString) limit = TargetAccess::kMaxString;
  if (!value.is_local()) return current_target().read_string(value.rm_ptr(), limit);
  const char* text = static_cast<const char*>(value.pm_ptr());
  // strnlen stops at the limit, so local text needs no NUL within it; a null pointer gives an
  // empty string.
  return text != nullptr ? std::string(text, strnlen(text, limit)) : std::string();
}
