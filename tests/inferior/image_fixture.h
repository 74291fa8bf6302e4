// Small executables made byte by byte for the tests: MZ headers, PE images
// with chosen sections and exports, NE headers with their tables, and the
// debugging-information trailers behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
void append16(Bytes& b, std::uint16_t v);
void append32(Bytes& b, std::uint32_t v);
void append_text(Bytes& b, const std::string& text);

// A DOS header: "MZ", the page counts, IP/CS and the new-header offset.
// size is at least 64.
Bytes make_mz(std::uint16_t last_page, std::uint16_t pages, std::uint32_t new_header,
              std::size_t size = 64);

struct SectionSpec {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0x100;
  Bytes data;  // raw data (may be empty)
};

struct PeSpec {
  std::uint32_t new_header = 0x80;
  std::uint32_t image_base = 0x400000;
  std::uint32_t base_of_data = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::vector<SectionSpec> sections;
  // The claimed section count; -1: the real one.
  int claimed_sections = -1;
  // With a name: an ".edata" section is added whose export directory names
  // the image so.
  std::string export_name;
  std::uint32_t export_va = 0x9000;
};

Bytes make_pe(const PeSpec& spec);

// An NE image whose resident-name table starts with module_name and whose
// module-reference table names the given modules.
Bytes make_ne(const std::string& module_name, const std::vector<std::string>& references);

// Appends a debugging-information block: at its base the signature and the
// directory offset, payload bytes up to the trailer, and the trailer (the
// signature and the distance back from the end of the file to the base).
struct Trailer {
  std::string signature = "NB09";         // in the trailer
  std::string base_signature = "NB09";    // at the base
  std::uint32_t directory = 0x1000;       // from the base
  std::uint32_t block_size = 0x2000;      // base to the end of the file
  // Replaces the distance written in the trailer when not 0.
  std::uint32_t distance_override = 0;
};
void append_debug_block(Bytes& image, const Trailer& trailer);

void write_file(const std::string& path, const Bytes& bytes);
