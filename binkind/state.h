// The one executable the library has open, shared by its topic files.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "util/dllist.h"
#include "util/fault.h"

namespace binkind {

// Import descriptors kept per executable; the rest are refused.
constexpr std::size_t kMaxImports = 100;
// Texts handed out are 256-byte buffers.
constexpr std::size_t kNameBufferSize = 256;

struct BinkindState {
  FILE* stream = nullptr;
  std::string exe_name;
  int kind = 0;
  std::uint32_t trailer_offset = 0;  // distance back from the end to the debug base
  std::string pdb_name;
  std::uint32_t pdb_signature = 0;
  // File offsets of the import names; the count and the read index go back
  // to 0 only when the file is closed.
  std::array<std::int32_t, kMaxImports> import_offsets{};
  std::uint32_t import_count = 0;
  std::uint32_t import_index = 0;
  DllList* modules = nullptr;  // rebuilt by each get_first_module
};

BinkindState& state();

// The PE headers of the open file, as far as the lists need them.
struct PeHeaders {
  std::int32_t nt_offset = 0;
  std::uint16_t section_count = 0;
  std::uint32_t debug_address = 0;  // data directory 6
  std::uint32_t debug_size = 0;
  std::int32_t sections_offset() const { return nt_offset + 248; }
};

// Reads the 64-byte DOS header and the 248 bytes of NT headers; on failure
// writes the caller's record (each export has its own lines) and gives false.
bool read_pe_headers(FILE* stream, PeHeaders& headers, const FaultRecord& dos_failed,
                     const FaultRecord& nt_failed);

// Seeks to a file offset that the file gave as a signed 32-bit value.
bool seek_to(FILE* stream, std::int64_t offset);
std::uint32_t le32(const std::uint8_t* p);
std::uint16_t le16(const std::uint8_t* p);

}  // namespace binkind
