// What the access library's tests share: the error table, a folder of their
// own for the files they write, open results, and the "NB10" record of an
// executable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mspdb40/mspdb40.h"

namespace pdbtest {

namespace fs = std::filesystem;

struct ErrorRow {
  std::int32_t code;
  const char* text;
};

inline const std::vector<ErrorRow>& errors() {
  static const std::vector<ErrorRow> rows{
#define MSPDB_ERROR(code, name, text) {code, text},
#include "platform/mspdb40/errors.def"
#undef MSPDB_ERROR
  };
  return rows;
}

inline std::string error_text(std::int32_t code) {
  for (const ErrorRow& row : errors()) {
    if (row.code == code) return row.text;
  }
  return "?";
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The result of an open: the return value, the error code and text written,
// and the handle (closed by the destructor).
struct Opened {
  std::int32_t result = -1;
  std::int32_t code = -1;
  std::string text;
  PdbDatabase* database = nullptr;

  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (database != nullptr) PDBClose(database);
  }
};

inline void open(Opened* out, const std::string& path, std::uint32_t signature) {
  char text[kPdbErrorTextSize];
  std::memset(text, 'x', sizeof text);
  text[sizeof text - 1] = 0;
  out->result = PDBOpen(path.c_str(), "r", signature, &out->code, text, &out->database);
  out->text = text;
}

inline void open_validate(Opened* out, const std::string& name, const std::string& exe_dir,
                          std::uint32_t signature, std::uint32_t age) {
  char text[kPdbErrorTextSize];
  std::memset(text, 'x', sizeof text);
  text[sizeof text - 1] = 0;
  out->result = PDBOpenValidate(name.c_str(), exe_dir.c_str(), "r", signature, age, &out->code,
                                text, &out->database);
  out->text = text;
}

struct Nb10 {
  bool found = false;
  std::uint32_t signature = 0;
  std::uint32_t age = 0;
  std::string name;
};

// The first "NB10" record of an executable's bytes: the signature, a zero
// offset, signature, age and the terminated name.
inline Nb10 find_nb10(const std::vector<std::uint8_t>& image) {
  Nb10 record;
  auto u32 = [&image](std::size_t at) {
    return image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
           static_cast<std::uint32_t>(image[at + 3]) << 24;
  };
  for (std::size_t at = 0; at + 16 < image.size(); ++at) {
    if (std::memcmp(&image[at], "NB10", 4) != 0 || u32(at + 4) != 0) continue;
    record.found = true;
    record.signature = u32(at + 8);
    record.age = u32(at + 12);
    for (std::size_t k = at + 16; k < image.size() && image[k] != 0; ++k) {
      record.name += static_cast<char>(image[k]);
    }
    break;
  }
  return record;
}

// A folder of the running test's own under the working directory.
inline fs::path test_folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  fs::path dir = fs::absolute(fs::path("work") / name);
  std::error_code error;
  fs::remove_all(dir, error);
  fs::create_directories(dir);
  return dir;
}

}  // namespace pdbtest
