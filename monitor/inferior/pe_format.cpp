/*
 * Turns fixed-size blocks of a PE image into records, picking each little-endian field out by its
 * offset with a byte cursor. Nothing is validated here: signatures, counts and RVAs are handed on
 * as found, so a caller has to check them before relying on them.
 */
#include "monitor/inferior/pe_format.h"

#include <cstring>

#include "util/bytes.h"

PeDosHeader parse_dos_header(const std::uint8_t (&bytes)[PeDosHeader::kSize]) {
  PeDosHeader h;
  std::memcpy(h.raw, bytes, sizeof h.raw);
  ByteCursor c(bytes, sizeof bytes);
  h.magic = c.get_u16();
  h.bytes_on_last_page = c.get_u16();
  h.pages = c.get_u16();
  c.seek(20);
  h.initial_ip = c.get_u16();
  h.initial_cs = c.get_u16();
  c.seek(60);
  h.new_header = c.get_u32();
  return h;
}

PeNtHeaders parse_nt_headers(const std::uint8_t (&bytes)[PeNtHeaders::kSize]) {
  PeNtHeaders h;
  std::memcpy(h.raw, bytes, sizeof h.raw);
  ByteCursor c(bytes, sizeof bytes);
  h.signature = c.get_u32();
  h.machine = c.get_u16();
  h.number_of_sections = c.get_u16();
  c.skip(12);  // time stamp, symbol table pointer, symbol count
  h.size_of_optional_header = c.get_u16();
  h.characteristics = c.get_u16();
  // Optional header, from offset 24.
  h.optional_magic = c.get_u16();
  c.skip(2);  // linker version
  h.size_of_code = c.get_u32();
  h.size_of_initialized_data = c.get_u32();
  c.skip(4);  // size of uninitialised data
  h.address_of_entry_point = c.get_u32();
  h.base_of_code = c.get_u32();
  h.base_of_data = c.get_u32();
  h.image_base = c.get_u32();
  // Seek positions are written as 24 plus the offset within the optional header, so 24 + 56 is
  // byte 80 of the block.
  c.seek(24 + 56);
  h.size_of_image = c.get_u32();
  c.seek(24 + 92);
  h.number_of_rva_and_sizes = c.get_u32();
  // The directories start at 24 + 96 = 120, and sixteen of 8 bytes end at 248, exactly the block's
  // size. All are read, whatever number_of_rva_and_sizes says.
  for (PeDataDirectory& d : h.directories) {
    d.virtual_address = c.get_u32();
    d.size = c.get_u32();
  }
  return h;
}

PeSectionHeader parse_section_header(const std::uint8_t (&bytes)[PeSectionHeader::kSize]) {
  PeSectionHeader h;
  std::memcpy(h.name, bytes, 8);
  // An eight-character name fills its field in the file without a terminator.
  h.name[8] = '\0';
  ByteCursor c(bytes, sizeof bytes);
  c.seek(8);
  h.virtual_size = c.get_u32();
  h.virtual_address = c.get_u32();
  h.size_of_raw_data = c.get_u32();
  h.pointer_to_raw_data = c.get_u32();
  c.seek(36);
  h.characteristics = c.get_u32();
  return h;
}

PeExportDirectory parse_export_directory(const std::uint8_t (&bytes)[PeExportDirectory::kSize]) {
  PeExportDirectory d;
  ByteCursor c(bytes, sizeof bytes);
  c.seek(12);
  d.name = c.get_u32();
  return d;
}
