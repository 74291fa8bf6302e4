/*
 * Builds executable images in a growing byte vector, writing little-endian fields at fixed
 * offsets. The PE and NE builders both begin with the DOS header from make_mz(), which points at
 * the new header, and then lay out their tables and data behind it. The debug block is appended to
 * a finished image, since its trailer has to be the last eight bytes of the file.
 */
#include "tests/inferior/image_fixture.h"

#include <fstream>

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  // Writing past the end grows the vector with zeros, which is what lets the append functions pass
  // the current size as the position.
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

void append16(Bytes& b, std::uint16_t v) { put16(b, b.size(), v); }
void append32(Bytes& b, std::uint32_t v) { put32(b, b.size(), v); }
void append_text(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

Bytes make_mz(std::uint16_t last_page, std::uint16_t pages, std::uint32_t new_header, std::size_t size) {
  // 64 bytes is the least that holds the new-header offset, a 32-bit field at 60 to 63.
  Bytes b(size < 64 ? 64 : size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put16(b, 2, last_page);
  put16(b, 4, pages);
  put16(b, 20, 0x1234);  // IP
  put16(b, 22, 0x5678);  // CS
  put32(b, 60, new_header);
  return b;
}

Bytes make_pe(const PeSpec& spec) {
  std::vector<SectionSpec> sections = spec.sections;
  if (!spec.export_name.empty()) {
    // The export section goes behind the caller's sections, so their numbers do not change; it
    // adds one to the real count.
    SectionSpec edata;
    edata.name = ".edata";
    edata.virtual_address = spec.export_va;
    edata.data.assign(40, 0);
    // The name lies directly behind the 40-byte export directory. With export_va 0x9000 its RVA is
    // 0x9028, and the zero byte pushed below ends it.
    put32(edata.data, 12, spec.export_va + 40);  // Name RVA
    append_text(edata.data, spec.export_name);
    edata.data.push_back(0);
    edata.virtual_size = static_cast<std::uint32_t>(edata.data.size());
    sections.push_back(edata);
  }
  // The section table follows 4 bytes of signature, the 20-byte file header and the 224-byte
  // optional header: 248 in all.
  const std::size_t table = spec.new_header + 248;
  const std::size_t headers_end = table + 40 * sections.size();
  // Raw data starts at the next multiple of 0x200. With the default new_header and three sections
  // the table starts at 376, the headers end at 496 and raw is 512; a fourth section moves the end
  // to 536 and raw to 1024.
  std::size_t raw = (headers_end + 0x1FF) & ~std::size_t{0x1FF};
  Bytes b = make_mz(0x90, 3, spec.new_header, raw);
  b[spec.new_header] = 'P';
  b[spec.new_header + 1] = 'E';
  const std::size_t fh = spec.new_header + 4;
  put16(b, fh, 0x14C);
  // Only this field takes the claimed count; the table below still has one entry for each real
  // section.
  std::uint16_t count = static_cast<std::uint16_t>(
      spec.claimed_sections < 0 ? sections.size() : static_cast<std::size_t>(spec.claimed_sections));
  put16(b, fh + 2, count);
  put16(b, fh + 16, 224);
  const std::size_t opt = fh + 20;
  put16(b, opt, 0x10B);
  put32(b, opt + 8, spec.size_of_initialized_data);
  put32(b, opt + 24, spec.base_of_data);
  put32(b, opt + 28, spec.image_base);
  put32(b, opt + 92, 16);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SectionSpec& s = sections[i];
    const std::size_t h = table + 40 * i;
    for (std::size_t c = 0; c < 8 && c < s.name.size(); ++c) b[h + c] = static_cast<std::uint8_t>(s.name[c]);
    put32(b, h + 8, s.virtual_size);
    put32(b, h + 12, s.virtual_address);
    // 16 bytes of data take 0x200 bytes in the file; empty data gives a raw size and a raw pointer
    // of 0, and the file does not grow.
    std::uint32_t raw_size = static_cast<std::uint32_t>((s.data.size() + 0x1FF) & ~std::size_t{0x1FF});
    put32(b, h + 16, raw_size);
    put32(b, h + 20, s.data.empty() ? 0 : static_cast<std::uint32_t>(raw));
    if (!s.data.empty()) {
      b.resize(raw + raw_size, 0);
      std::copy(s.data.begin(), s.data.end(), b.begin() + static_cast<std::ptrdiff_t>(raw));
      raw += raw_size;
    }
  }
  return b;
}

Bytes make_ne(const std::string& module_name, const std::vector<std::string>& references) {
  const std::uint32_t header = 0x80;
  // The DOS part is exactly 0x80 bytes long, so the NE header appended below lands at the offset
  // it names.
  Bytes b = make_mz(0x40, 2, header, header);
  Bytes ne(0x40, 0);
  ne[0] = 'N';
  ne[1] = 'E';
  // Tables follow the 64-byte header, offsets relative to it.
  Bytes entry = {2, 1, 0x03, 0x10, 0x00, 0x01, 0x20, 0x00, 0};  // 2 fixed entries in segment 1
  Bytes resident;
  // Names are stored behind a one-byte length, so a module name or reference must not exceed 255
  // characters.
  resident.push_back(static_cast<std::uint8_t>(module_name.size()));
  append_text(resident, module_name);
  append16(resident, 0);
  resident.push_back(0);
  // The table opens with an empty name, so the first reference is at offset 1; one of six
  // characters puts the next at 8.
  Bytes imported = {0};
  Bytes modref;
  for (const std::string& r : references) {
    append16(modref, static_cast<std::uint16_t>(imported.size()));
    imported.push_back(static_cast<std::uint8_t>(r.size()));
    append_text(imported, r);
  }
  // The running offset must follow the order of the inserts below. The 9-byte entry table at 0x40
  // puts the resident names at 0x49, then come the references and the imported names.
  std::uint16_t at = 0x40;
  put16(ne, 0x04, at);
  put16(ne, 0x06, static_cast<std::uint16_t>(entry.size()));
  at = static_cast<std::uint16_t>(at + entry.size());
  put16(ne, 0x26, at);
  at = static_cast<std::uint16_t>(at + resident.size());
  put16(ne, 0x28, at);
  put16(ne, 0x1E, static_cast<std::uint16_t>(references.size()));
  at = static_cast<std::uint16_t>(at + modref.size());
  put16(ne, 0x2A, at);
  b.insert(b.end(), ne.begin(), ne.end());
  b.insert(b.end(), entry.begin(), entry.end());
  b.insert(b.end(), resident.begin(), resident.end());
  b.insert(b.end(), modref.begin(), modref.end());
  b.insert(b.end(), imported.begin(), imported.end());
  return b;
}

void append_debug_block(Bytes& image, const Trailer& t) {
  const std::size_t base = image.size();
  // block_size counts both the 8 bytes at the base and the 8-byte trailer, so it must be at least
  // 16 to keep them apart.
  image.resize(base + t.block_size, 0xEE);
  for (std::size_t i = 0; i < 4; ++i) image[base + i] = static_cast<std::uint8_t>(t.base_signature[i]);
  put32(image, base + 4, t.directory);
  const std::size_t trailer = image.size() - 8;
  for (std::size_t i = 0; i < 4; ++i) image[trailer + i] = static_cast<std::uint8_t>(t.signature[i]);
  put32(image, trailer + 4, t.distance_override ? t.distance_override : t.block_size);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
