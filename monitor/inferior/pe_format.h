// The parts of the PE/COFF image format that the monitor reads: the DOS
// header, the 32-bit NT headers, section headers and the export directory.
// Fields are little-endian in the file; these records are filled from bytes
// by the readers below, never by casting a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PeDataDirectory {
  std::uint32_t virtual_address = 0;
  std::uint32_t size = 0;
};

struct PeDosHeader {
  static constexpr std::size_t kSize = 64;
  std::uint16_t magic = 0;              // "MZ"
  std::uint16_t bytes_on_last_page = 0;
  std::uint16_t pages = 0;
  std::uint16_t initial_ip = 0;         // offset 20
  std::uint16_t initial_cs = 0;         // offset 22
  std::uint32_t new_header = 0;         // e_lfanew, offset 60
  std::uint8_t raw[kSize] = {};
};

struct PeNtHeaders {
  static constexpr std::size_t kSize = 248;  // signature, file header, 224-byte optional header
  std::uint32_t signature = 0;               // "PE\0\0"
  std::uint16_t machine = 0;
  std::uint16_t number_of_sections = 0;
  std::uint16_t size_of_optional_header = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;          // 0x10B for 32-bit images
  std::uint32_t size_of_code = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t address_of_entry_point = 0;
  std::uint32_t base_of_code = 0;
  std::uint32_t base_of_data = 0;
  std::uint32_t image_base = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t number_of_rva_and_sizes = 0;
  PeDataDirectory directories[16];
  std::uint8_t raw[kSize] = {};
};

struct PeSectionHeader {
  static constexpr std::size_t kSize = 40;
  char name[9] = {};                // 8 bytes in the file, kept NUL-ended
  std::uint32_t virtual_size = 0;   // Misc.VirtualSize
  std::uint32_t virtual_address = 0;
  std::uint32_t size_of_raw_data = 0;
  std::uint32_t pointer_to_raw_data = 0;
  std::uint32_t characteristics = 0;
};

struct PeExportDirectory {
  static constexpr std::size_t kSize = 40;
  std::uint32_t name = 0;  // RVA of the image's own name, offset 12
};

PeDosHeader parse_dos_header(const std::uint8_t (&bytes)[PeDosHeader::kSize]);
PeNtHeaders parse_nt_headers(const std::uint8_t (&bytes)[PeNtHeaders::kSize]);
PeSectionHeader parse_section_header(const std::uint8_t (&bytes)[PeSectionHeader::kSize]);
PeExportDirectory parse_export_directory(const std::uint8_t (&bytes)[PeExportDirectory::kSize]);
