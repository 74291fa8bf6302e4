// The answers for type indices below 0x1000, whose meaning their bits give:
// bits 0-2 the size code, bits 4-7 the type code, bits 8-10 the pointer mode.
// Every reader answers them the same way, from these tables.
#pragma once

#include <cstdint>
#include <string>

// Appends the declaration text.
void primitive_decl(std::uint32_t index, std::string& out);
unsigned primitive_size(std::uint32_t index);
int primitive_ptype(std::uint32_t index);  // a TypeKind
// The pointee of a primitive pointer; 0 for the others.
std::uint32_t primitive_next_type_index(std::uint32_t index);
