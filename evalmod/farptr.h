// Far pointers: the 32-bit addresses in evaluator memory that the type
// interface takes and gives. In the 32-bit build a far pointer is the pointer
// itself. A 64-bit host pointer does not fit in 32 bits, so natively a far
// pointer is a handle into a table that lives for one evaluation.
#pragma once

#include <cstdint>

using FarPtr = std::uint32_t;

FarPtr far_from(const void* pointer);
// Null for 0 and for a handle this evaluation never gave out.
void* far_to(FarPtr far);
inline const char* far_text(FarPtr far) { return static_cast<const char*>(far_to(far)); }

// A new evaluation: natively every handle given out so far is forgotten.
void far_reset();
