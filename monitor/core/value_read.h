// Typed reads of a value through its GPtr: from the monitor's own memory
// when the GPtr holds the value there (a saved register, a returned value),
// else from the debugged program with the target's typed reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "monitor/inferior/gptr.h"

std::int32_t read_value_long(GPtr& value);
std::uint32_t read_value_unsigned_long(GPtr& value);
std::int16_t read_value_short(GPtr& value);
std::uint16_t read_value_unsigned_short(GPtr& value);
std::uint8_t read_value_byte(GPtr& value);
float read_value_float(GPtr& value);
double read_value_double(GPtr& value);
// The text there up to its NUL, at most limit characters (and never more
// than a target string read gives).
std::string read_value_text(GPtr& value, std::size_t limit);
