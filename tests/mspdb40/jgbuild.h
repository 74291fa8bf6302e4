// Writers of small hand-made program database 2.00 files ("JG" containers)
// for the access library's tests and fuzz seeds, in the fixture writer's
// layout: streams 0 (empty), identity, types, module information, one
// stream per module, the global symbols (empty here).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/cvreader/cvbuild.h"

namespace jgbuild {

using cvbuild::Bytes;
using Raw = std::vector<std::uint8_t>;

constexpr std::uint32_t kNoStream = 0xFFFF;
constexpr std::size_t kModuleHeaderSize = 64;

inline void put16(Raw& r, std::size_t at, std::uint32_t v) {
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Raw& r, std::size_t at, std::uint32_t v) {
  put16(r, at, v);
  put16(r, at + 2, v >> 16);
}
inline std::uint32_t get32(const Raw& r, std::size_t at) {
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}

// A type record of body_size bytes after its leaf, the bytes counting up
// from seed so that every record differs.
inline Raw type_record(std::uint16_t leaf, std::size_t body_size, std::uint8_t seed = 0) {
  Bytes body;
  for (std::size_t i = 0; i < body_size; ++i) body.u8(static_cast<std::uint8_t>(seed + i));
  return cvbuild::type_record(leaf, body).vector();
}

struct Module {
  std::string name;
  Raw symbols;  // the signature included
  Raw lines;
  std::uint32_t stream = 0;  // 0: the next module stream; kNoStream: none
};

struct Database {
  std::uint32_t signature = 0x5EED0001;
  std::uint32_t age = 1;
  std::uint32_t first_type = 0x1000;
  std::vector<Raw> types;
  std::vector<Module> modules;
};

inline Raw identity_stream(std::uint32_t signature, std::uint32_t age) {
  return Bytes().u32(19950623).u32(signature).u32(age).zeros(20).vector();
}

inline Raw type_stream(const std::vector<Raw>& records, std::uint32_t first) {
  Bytes body;
  for (const Raw& r : records) {
    for (std::uint8_t b : r) body.u8(b);
  }
  Bytes s;
  s.u32(19951122).u32(56).u32(first).u32(first + static_cast<std::uint32_t>(records.size()))
      .u32(static_cast<std::uint32_t>(body.size())).u16(0xFFFF).u16(0).zeros(32).bytes(body);
  return s.vector();
}

// One 48-byte module record and its two names, padded to 4 bytes.
inline Bytes module_record(const std::string& name, std::uint32_t stream, std::uint32_t symbol_size,
                           std::uint32_t line_size) {
  Bytes r;
  r.u32(0).u16(1).u16(0).u32(0).u32(0).u32(0).u16(0).u16(0).u16(0).u16(stream)
      .u32(symbol_size).u32(line_size).u32(0).u32(0).u32(0);
  r.text(name).u8(0).text(name).u8(0);
  while (r.size() % 4 != 0) r.u8(0);
  return r;
}

inline Raw module_info_stream(const Database& db, std::uint32_t first_module_stream) {
  Bytes records;
  std::uint32_t next = first_module_stream;
  for (const Module& m : db.modules) {
    std::uint32_t stream = m.stream != 0 ? m.stream : next++;
    records.bytes(module_record(m.name, stream, static_cast<std::uint32_t>(m.symbols.size()),
                                static_cast<std::uint32_t>(m.lines.size())));
  }
  Bytes s;
  s.u32(0xFFFFFFFF).u32(0).u32(db.age).u16(0xFFFF).u16(0).u16(0xFFFF).u16(0).u16(next).u16(0)
      .u32(static_cast<std::uint32_t>(records.size())).zeros(28).u16(0).u16(0x14C).u32(0)
      .bytes(records);
  return s.vector();
}

inline std::vector<Raw> streams(const Database& db) {
  std::vector<Raw> out{{}, identity_stream(db.signature, db.age), type_stream(db.types, db.first_type),
                       module_info_stream(db, 4)};
  for (const Module& m : db.modules) {
    if (m.stream != 0) continue;
    Raw s = m.symbols;
    s.insert(s.end(), m.lines.begin(), m.lines.end());
    out.push_back(s);
  }
  out.push_back({});
  return out;
}

// The container and where its parts lie in it.
struct File {
  Raw bytes;
  std::uint32_t page_size = 0;
  std::size_t directory_at = 0;             // file offset of the stream directory
  std::size_t page_lists_at = 0;            // file offset of its first page number
  std::vector<std::size_t> stream_at;       // file offset of each stream's first page (0: empty)
};

// reversed: the streams' pages lie in the file in the reverse of their order.
inline File container(const std::vector<Raw>& streams, std::uint32_t page_size = 1024,
                      bool reversed = false) {
  auto pages_of = [page_size](std::size_t n) { return (n + page_size - 1) / page_size; };
  std::size_t data_pages = 0;
  for (const Raw& s : streams) data_pages += pages_of(s.size());
  std::vector<std::vector<std::uint32_t>> lists;
  std::uint32_t next = 2;
  for (const Raw& s : streams) {
    std::vector<std::uint32_t> list;
    for (std::size_t i = 0; i < pages_of(s.size()); ++i) {
      std::uint32_t p = next++;
      list.push_back(reversed ? static_cast<std::uint32_t>(2 + data_pages - 1 - (p - 2)) : p);
    }
    lists.push_back(list);
  }
  Bytes directory;
  directory.u32(static_cast<std::uint32_t>(streams.size()));
  for (const Raw& s : streams) directory.u32(static_cast<std::uint32_t>(s.size())).u32(0);
  for (const auto& list : lists) {
    for (std::uint32_t p : list) directory.u16(p);
  }
  std::size_t directory_pages = pages_of(directory.size());
  std::size_t total = 2 + data_pages + directory_pages;

  File file;
  file.page_size = page_size;
  file.bytes.assign(total * page_size, 0);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    file.stream_at.push_back(lists[i].empty() ? 0 : std::size_t{lists[i][0]} * page_size);
    for (std::size_t k = 0; k < lists[i].size(); ++k) {
      std::size_t from = k * page_size;
      std::size_t n = std::min<std::size_t>(page_size, streams[i].size() - from);
      std::copy_n(streams[i].begin() + from, n, file.bytes.begin() + lists[i][k] * page_size);
    }
  }
  file.directory_at = (2 + data_pages) * page_size;
  file.page_lists_at = file.directory_at + 4 + 8 * streams.size();
  std::copy(directory.vector().begin(), directory.vector().end(), file.bytes.begin() + file.directory_at);

  Bytes header;
  header.text("Microsoft C/C++ program database 2.00\r\n\x1a" "JG").u16(0).u32(page_size).u16(1)
      .u16(static_cast<std::uint32_t>(total)).u32(static_cast<std::uint32_t>(directory.size())).u32(0);
  for (std::size_t i = 0; i < directory_pages; ++i) {
    header.u16(static_cast<std::uint32_t>(2 + data_pages + i));
  }
  std::copy(header.vector().begin(), header.vector().end(), file.bytes.begin());
  return file;
}

inline File build(const Database& db, std::uint32_t page_size = 1024, bool reversed = false) {
  return container(streams(db), page_size, reversed);
}

// A symbol block: the signature 1 and the records.
inline Raw symbol_block(const std::vector<Bytes>& records) {
  Bytes b;
  b.u32(1);
  for (const Bytes& r : records) b.bytes(r);
  return b.vector();
}

// Small databases with distinct contents, told apart by their type records.
inline Database sample(std::uint32_t signature, std::size_t types, std::uint8_t seed = 0) {
  Database db;
  db.signature = signature;
  for (std::size_t i = 0; i < types; ++i) {
    db.types.push_back(type_record(static_cast<std::uint16_t>(0x0008 + i), 4 + i,
                                   static_cast<std::uint8_t>(seed + 16 * i)));
  }
  Module first;
  first.name = "a.obj";
  first.symbols = symbol_block({cvbuild::symbol_record(0x0001, Bytes().u8(6).u8(1).u8(0).u8(8).lp("t"))});
  first.lines = Bytes().u16(0).u16(0).vector();
  Module second;
  second.name = "b.obj";
  second.symbols = symbol_block({});
  db.modules = {first, second};
  return db;
}

}  // namespace jgbuild
