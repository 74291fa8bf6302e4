// Small hand-made executables for the inspector's tests: PE headers with
// sections, import descriptors, an "NB10" debug record, and debugging
// information behind a trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/cvreader/cvbuild.h"
#include "tests/mspdb40/jgbuild.h"

namespace pebuild {

using cvbuild::Bytes;
using jgbuild::put16;
using jgbuild::put32;
using Raw = std::vector<std::uint8_t>;

constexpr std::size_t kNtAt = 64;
constexpr std::size_t kSectionsAt = kNtAt + 248;

struct Section {
  std::string name;
  std::uint32_t rva;
  std::uint32_t raw_offset;
  std::uint32_t raw_size;
};

// The DOS header, NT headers at 64 with the debug data directory, the
// section headers; zeros up to size.
inline Raw pe_image(const std::vector<Section>& sections, std::size_t size,
                    std::uint32_t debug_rva = 0, std::uint32_t debug_size = 0) {
  Raw image(std::max(size, kSectionsAt + 40 * sections.size()), 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 60, kNtAt);
  image[kNtAt] = 'P';
  image[kNtAt + 1] = 'E';
  put16(image, kNtAt + 4, 0x14c);
  put16(image, kNtAt + 6, static_cast<std::uint32_t>(sections.size()));
  put16(image, kNtAt + 20, 224);
  put32(image, kNtAt + 168, debug_rva);
  put32(image, kNtAt + 172, debug_size);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::size_t at = kSectionsAt + 40 * i;
    for (std::size_t k = 0; k < sections[i].name.size() && k < 8; ++k) {
      image[at + k] = static_cast<std::uint8_t>(sections[i].name[k]);
    }
    put32(image, at + 8, sections[i].raw_size);
    put32(image, at + 12, sections[i].rva);
    put32(image, at + 16, sections[i].raw_size);
    put32(image, at + 20, sections[i].raw_offset);
  }
  return image;
}

inline void put_text(Raw& image, std::size_t at, const std::string& text) {
  if (image.size() < at + text.size() + 1) image.resize(at + text.size() + 1, 0);
  for (std::size_t k = 0; k < text.size(); ++k) image[at + k] = static_cast<std::uint8_t>(text[k]);
  image[at + text.size()] = 0;
}

// Import descriptors at file offset at (in a section whose rva less its
// file offset is delta), their names from names_at on, and the terminator.
inline void put_imports(Raw& image, std::size_t at, std::uint32_t delta, std::size_t names_at,
                        const std::vector<std::string>& names) {
  std::size_t name_at = names_at;
  for (std::size_t i = 0; i < names.size(); ++i) {
    put32(image, at + 20 * i + 12, static_cast<std::uint32_t>(name_at + delta));
    put_text(image, name_at, names[i]);
    name_at += names[i].size() + 1;
  }
  for (std::size_t k = 0; k < 20; ++k) image[at + 20 * names.size() + k] = 0;
}

// An image with one ".idata" section at file offset 0x400, rva 0x3000.
inline Raw importing(const std::vector<std::string>& names) {
  Raw image = pe_image({{".text", 0x1000, 0x200, 0x200}, {".idata", 0x3000, 0x400, 0x1000}}, 0x1400);
  put_imports(image, 0x400, 0x3000 - 0x400, 0x400 + 20 * (names.size() + 1), names);
  return image;
}

// An image whose debug directory (one entry of type 2) points at an "NB10"
// record naming database.
inline Raw naming_database(const std::string& database, std::uint32_t signature) {
  Raw image = pe_image({{".text", 0x1000, 0x200, 0x200}, {".rdata", 0x2000, 0x400, 0x200}}, 0x600,
                       0x2000, 28);
  put32(image, 0x400 + 12, 2);
  put32(image, 0x400 + 16, static_cast<std::uint32_t>(16 + database.size() + 1));
  put32(image, 0x400 + 20, 0x2020);
  put32(image, 0x400 + 24, 0x420);
  Bytes record;
  record.text("NB10").u32(0).u32(signature).u32(1);
  for (std::size_t k = 0; k < record.size(); ++k) image[0x420 + k] = record.data()[k];
  put_text(image, 0x430, database);
  return image;
}

struct Subsection {
  std::uint16_t type;
  Bytes bytes;
};

// image followed by debugging information (signature, directory offset,
// the subsections, the directory) and the trailer that finds it.
inline Raw with_trailer(Raw image, const std::string& signature,
                        const std::vector<Subsection>& subsections) {
  Bytes block;
  block.text(signature).u32(0);
  std::vector<std::uint32_t> offsets;
  for (const Subsection& s : subsections) {
    offsets.push_back(static_cast<std::uint32_t>(block.size()));
    block.bytes(s.bytes);
  }
  std::uint32_t directory = static_cast<std::uint32_t>(block.size());
  block.put_u32(4, directory);
  block.u16(16).u16(12).u32(static_cast<std::uint32_t>(subsections.size())).u32(0).u32(0);
  for (std::size_t i = 0; i < subsections.size(); ++i) {
    block.u16(subsections[i].type).u16(0xFFFF).u32(offsets[i])
        .u32(static_cast<std::uint32_t>(subsections[i].bytes.size()));
  }
  std::uint32_t distance = static_cast<std::uint32_t>(block.size() + 8);  // the trailer included
  block.text(signature).u32(distance);
  image.insert(image.end(), block.vector().begin(), block.vector().end());
  return image;
}

// A module subsection naming its module by index (the Borland layout).
inline Bytes indexed_module(std::uint32_t name_index) {
  return Bytes().u16(0).u16(0).u16(1).u16(0).u32(name_index).zeros(16).u16(1).u16(0).u32(0).u32(16);
}

// A module subsection with segment records and its name inline.
inline Bytes named_module(const std::string& name, std::uint32_t segments = 1) {
  Bytes b;
  b.u16(0).u16(0).u16(segments).u16(0);
  for (std::uint32_t i = 0; i < segments; ++i) b.u16(1).u16(0).u32(0x10 * i).u32(0x10);
  return b.lp(name);
}

}  // namespace pebuild
