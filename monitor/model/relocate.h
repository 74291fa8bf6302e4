// How far the addresses of one section of an executable move at relocation:
// the loaded image's address of the section minus the one the model's
// addresses already include.
#pragma once

#include <cstdint>

class exeinfo;

// For a section number the image does not have (0, or past its table, or
// no image) a fault record names who asked, and nothing moves.
std::uint32_t section_shift(exeinfo& executable, std::uint32_t section, const char* who);
