// Writers of small hand-made CodeView subsections (Borland flavour) for the
// reader's tests, fuzz seeds and benchmarks.
#pragma once

#include "tests/util/temp_file.h"
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace cvbuild {

// Builds CodeView data in memory, from single bytes up to a complete block. Bytes is an
// append-only buffer whose calls chain, writing numbers low byte first. The symbol helpers and
// type_record wrap a body in its length and kind, the subsection writers join such records behind
// their headers, and debug_info lays the subsections out and adds the directory that locates them.
// temp_stream puts the result into a file for a reader. Names are passed as numeric indices, with
// the strings themselves written by names_subsection.
class Bytes {
 public:
  Bytes() = default;
  // Keeps only the low 8 bits, which lets u16 and u32 pass shifted values unmasked: u16(0x0205)
  // writes 05 then 02.
  Bytes& u8(std::uint32_t v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
  Bytes& text(const std::string& s) {
    for (char c : s) data_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  // A length byte and the text.
  Bytes& lp(const std::string& s) { return u8(static_cast<std::uint32_t>(s.size())).text(s); }
  Bytes& bytes(const Bytes& other) {
    data_.insert(data_.end(), other.data_.begin(), other.data_.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
  }
  // Overwrites four bytes already written and never grows the buffer, so at + 4 must not exceed
  // size().
  void put_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  std::size_t size() const { return data_.size(); }
  const std::uint8_t* data() const { return data_.data(); }
  const std::vector<std::uint8_t>& vector() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// A type record: length (leaf and body), leaf, body.
inline Bytes type_record(std::uint16_t leaf, const Bytes& body) {
  Bytes r;
  // The length leaves out its own two bytes: a 6-byte body gives a length of 8 and a record of 10
  // bytes.
  r.u16(static_cast<std::uint32_t>(body.size() + 2)).u16(leaf).bytes(body);
  return r;
}

// The global-types subsection. zero_origin: the first offset is 0 and all
// count from the end of the offset table; otherwise from the subsection
// start.
inline Bytes types_subsection(const std::vector<Bytes>& records, bool zero_origin = true) {
  Bytes s;
  std::uint32_t n = static_cast<std::uint32_t>(records.size());
  s.u32(0).u32(n);
  // Counted from the subsection start, the first record follows two header words and the table, so
  // three records begin at 8 + 12 = 20.
  std::uint32_t offset = zero_origin ? 0 : 8 + 4 * n;
  for (const Bytes& r : records) {
    s.u32(offset);
    // Advances by the full record size, length field included: records of 10 and 6 bytes get
    // offsets 0 and 10 when the origin is zero.
    offset += static_cast<std::uint32_t>(r.size());
  }
  for (const Bytes& r : records) s.bytes(r);
  return s;
}

inline Bytes names_subsection(const std::vector<std::string>& names) {
  Bytes s;
  s.u32(static_cast<std::uint32_t>(names.size()));
  // The closing null is not part of the length byte: "ab" becomes 02 61 62 00.
  for (const std::string& n : names) s.lp(n).u8(0);
  return s;
}

// A symbol record: length (kind and body), kind, body.
inline Bytes symbol_record(std::uint16_t kind, const Bytes& body) {
  Bytes r;
  r.u16(static_cast<std::uint32_t>(body.size() + 2)).u16(kind).bytes(body);
  return r;
}

inline Bytes module_symbols(const std::vector<Bytes>& records) {
  Bytes s;
  s.u32(1);  // signature
  for (const Bytes& r : records) s.bytes(r);
  return s;
}

inline Bytes global_symbols(const std::vector<Bytes>& records) {
  Bytes body;
  for (const Bytes& r : records) body.bytes(r);
  Bytes s;
  // The body is collected first because its size stands in the header before it. The header is 2 +
  // 2 + 4 + 24 = 32 bytes.
  s.u16(0).u16(0).u32(static_cast<std::uint32_t>(body.size())).zeros(24).bytes(body);
  return s;
}

// Symbol bodies of the 32-bit kinds.
inline Bytes gproc32(std::uint32_t name, std::uint32_t type, std::uint32_t offset,
                     std::uint32_t length, std::uint16_t segment = 1,
                     std::uint32_t debug_start = 0, std::uint32_t debug_end = 0) {
  Bytes b;
  b.u32(0).u32(0).u32(0).u32(length).u32(debug_start).u32(debug_end).u32(offset).u16(segment)
      .u16(0).u32(type).u32(name).u32(0).lp("");
  return symbol_record(0x0205, b);
}
inline Bytes bprel32(std::int32_t frame_offset, std::uint32_t type, std::uint32_t name) {
  Bytes b;
  // The cast keeps the two's complement bits, so a frame offset of -8 is written as F8 FF FF FF.
  b.u32(static_cast<std::uint32_t>(frame_offset)).u32(type).u32(name);
  return symbol_record(0x0200, b);
}
inline Bytes block32(std::uint32_t offset, std::uint32_t length, std::uint16_t segment = 1) {
  Bytes b;
  b.u32(0).u32(0).u32(length).u32(offset).u16(segment).u32(0);
  return symbol_record(0x0207, b);
}
// Closes the innermost open gproc32 or block32, so callers must place one after each scope's
// contents. With no body the record is 4 bytes long.
inline Bytes end_sym() { return symbol_record(0x0006, Bytes()); }
// The caller passes the kind because several data symbols share this body layout.
inline Bytes data32(std::uint16_t kind, std::uint32_t offset, std::uint16_t segment,
                    std::uint32_t type, std::uint32_t name) {
  Bytes b;
  b.u32(offset).u16(segment).u16(0).u32(type).u32(name);
  return symbol_record(kind, b);
}
inline Bytes register_sym(std::uint32_t type, std::uint16_t reg, std::uint32_t name) {
  Bytes b;
  b.u32(type).u16(reg).u32(name);
  return symbol_record(0x0002, b);
}
inline Bytes compile_sym(std::uint8_t language) {
  Bytes b;
  b.u8(0).u8(language).u8(0).u8(0);
  return symbol_record(0x0001, b);
}

// The module subsection: name index and (segment, offset, size) triples.
struct Contribution {
  std::uint16_t segment;
  std::uint32_t offset;
  std::uint32_t size;
};
inline Bytes module_subsection(std::uint32_t name, const std::vector<Contribution>& contributions) {
  Bytes s;
  // The fixed part is 28 bytes and each contribution adds 12, so two contributions give 52. The
  // count must stay ahead of them.
  s.u16(0).u16(0).u16(static_cast<std::uint32_t>(contributions.size())).u16(0).u32(name).zeros(16);
  for (const Contribution& c : contributions) s.u16(c.segment).u16(0).u32(c.offset).u32(c.size);
  return s;
}

// Writes an 8-byte header and then 20 bytes for each entry, of which only the section and the
// offset are filled in.
inline Bytes segment_map(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  Bytes s;
  s.u16(static_cast<std::uint32_t>(entries.size())).u16(0).u16(0).u16(0);
  for (const auto& [section, offset] : entries) {
    s.u16(0).u16(section).u16(0).u16(0).u32(offset).u32(0).u16(0).u16(0);
  }
  return s;
}

// Source module: files of (name index, line tables of (segment, pairs)).
struct LineTable {
  std::uint16_t segment;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> pairs;  // offset, line
  // The range is written into the file's entry and not into the line table; it is not worked out
  // from pairs, so a test that needs one must set it.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
struct SourceFile {
  std::uint32_t name;
  std::vector<LineTable> tables;
};
inline Bytes source_module(const std::vector<SourceFile>& files) {
  // Layout: header, file entries, line tables.
  std::vector<Bytes> file_bytes;
  Bytes s;
  s.u16(static_cast<std::uint32_t>(files.size())).u16(1);
  // Must match what is written at the end: 4 bytes of counts, 4 for each file offset, one 8-byte
  // range and one 2-byte segment. With one file that is 18.
  std::size_t header = 4 + 4 * files.size() + 8 + 2;
  std::size_t offset = header;
  std::vector<std::size_t> file_offsets;
  std::vector<Bytes> entries;
  std::vector<Bytes> tables_of_file;
  for (const SourceFile& f : files) {
    Bytes entry;
    // The size is needed before the entry exists, since its tables follow it. One table gives 2 +
    // 4 + 8 + 4 = 18, so with a single file the table starts at 18 + 18 = 36.
    std::size_t entry_size = 2 + 4 + 8 * f.tables.size() + 4 * f.tables.size();
    std::size_t table_offset = offset + entry_size;
    entry.u16(static_cast<std::uint32_t>(f.tables.size())).u32(f.name);
    Bytes tables;
    for (const LineTable& t : f.tables) {
      entry.u32(static_cast<std::uint32_t>(table_offset + tables.size()));
      Bytes tb;
      tb.u16(t.segment).u16(static_cast<std::uint32_t>(t.pairs.size()));
      for (const auto& p : t.pairs) tb.u32(p.first);
      for (const auto& p : t.pairs) tb.u16(p.second);
      // An odd number of 2-byte lines would leave the table off a 4-byte boundary: three pairs
      // take 4 + 12 + 6 = 22 bytes, padded to 24.
      if (t.pairs.size() % 2) tb.u16(0);
      tables.bytes(tb);
    }
    // A second loop, because all the table offsets come before the first range in an entry.
    for (const LineTable& t : f.tables) entry.u32(t.start).u32(t.end);
    file_offsets.push_back(offset);
    // Has to run before the tables are appended to entry, or their size would be counted twice and
    // later files would be misplaced.
    offset += entry.size() + tables.size();
    entry.bytes(tables);
    entries.push_back(entry);
  }
  for (std::size_t o : file_offsets) s.u32(static_cast<std::uint32_t>(o));
  s.u32(0).u32(0).u16(1);
  for (const Bytes& e : entries) s.bytes(e);
  return s;
}

// A whole debugging-information block: signature, directory offset, the
// subsections, then the directory. Entries: (type, module index, bytes).
struct Entry {
  std::uint16_t type;
  std::uint16_t module;
  Bytes bytes;
};
inline Bytes debug_info(const std::vector<Entry>& entries, std::uint32_t* directory_offset) {
  Bytes s;
  // The zero holds the place of the directory offset, which is known only once the subsections
  // have been laid out.
  s.text("FB09").u32(0);
  std::vector<std::uint32_t> offsets;
  for (const Entry& e : entries) {
    // Taken before the bytes are added and counted from the start of the block, so the first
    // subsection is at 8.
    offsets.push_back(static_cast<std::uint32_t>(s.size()));
    s.bytes(e.bytes);
    while (s.size() % 4) s.u8(0);
  }
  *directory_offset = static_cast<std::uint32_t>(s.size());
  s.put_u32(4, *directory_offset);
  // 16 is the size of this directory header and 12 that of each entry below it, both in bytes.
  s.u16(16).u16(12).u32(static_cast<std::uint32_t>(entries.size())).u32(0).u32(0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The recorded size leaves out the alignment padding: a 10-byte subsection at 8 is listed as
    // 10, while the next one starts at 20.
    s.u16(entries[i].type).u16(entries[i].module).u32(offsets[i])
        .u32(static_cast<std::uint32_t>(entries[i].bytes.size()));
  }
  return s;
}

// A temporary file holding bytes, positioned at offset.
inline std::FILE* temp_stream(const Bytes& bytes, long offset) {
  std::FILE* f = testutil::temp_file();
  // Callers have to check for null; otherwise the open stream is theirs to close.
  if (f == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  std::fseek(f, offset, SEEK_SET);
  return f;
}

}  // namespace cvbuild
