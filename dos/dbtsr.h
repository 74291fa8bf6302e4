// The resident debugger kernel dorvpmdb: what a request does, and its
// installation file "pexu.cfg", which tells a client where the kernel lies.
#pragma once

#include <cstdint>
#include <string>

#include "dos/pexu.h"

// A far address as the file prints it: segment in the high word.
constexpr uint32_t pexu_far(uint16_t seg, uint16_t off) { return uint32_t(seg) << 16 | off; }

// The file's bytes: the request dispatcher, the control block and a word on
// the kernel's own stack, in lines ended as DOS's text mode ends them, with
// no line end after the last.
std::string pexu_config_text(uint32_t handler, uint32_t data, uint32_t stack);

// Writes "pexu.cfg" in the current directory; false when it cannot be
// created or written.
bool pexu_write_config(uint32_t handler, uint32_t data, uint32_t stack);

// The action of a client's request word. A value that names no request is
// a fault record and no action; a request made while the kernel is inside
// INT 64h is refused (a fault record; nothing changes, the request word
// neither).
uint16_t pexu_dispatch(uint16_t request, bool in_break);
