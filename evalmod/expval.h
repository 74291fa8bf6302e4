// The evaluator's one entry: evaluates expression against the stopped
// program and writes the displayed values and error texts to result (at most
// 512 bytes with the NUL). 1 when no error text was written, else 0.
#pragma once

#include <cstdint>

#include "platform/monitor16/exptypeif.h"

extern "C" std::int16_t EXPTYPEIF_CALL EXPVAL(std::uint32_t context, const char* expression, char* result);
