/*
 * Finds the fixture debuggees on disk, copies them into a test's folder and reads them there, or
 * lays an image out in fake target memory. A test stages a name first, since load and type_server
 * are given names of files in that folder. nb10_signature takes from the staged image the number
 * that type_server passes to PDBOpen. Executables and databases opened on the way are kept in the
 * test object until TearDown.
 */
#include "tests/pdbreader/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "monitor/inferior/pe_format.h"
#include "monitor/pdbreader/nb10.h"
#include "tests/model/fresh_model.h"

namespace pdbfixture {

std::vector<std::string> debuggees() {
  std::vector<std::string> names;
  std::error_code error;
  const std::string suffix = ".model.json";
  // With the error code passed, a folder that is missing gives an empty walk and not an exception.
  for (const auto& entry : fs::directory_iterator(fixture_dir(), error)) {
    std::string file = entry.path().filename().string();
    // The strict size test drops a file called just ".model.json", whose name would come out empty
    // and be taken for the "none" entry. "dbg_loop.model.json" is 19 long, the suffix 11, so the
    // first 8 characters are kept.
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("");
  return names;
}

Json read_model(const std::string& name) {
  std::ifstream in(fixture_dir() / (name + ".model.json"));
  std::stringstream text;
  text << in.rdbuf();
  // A missing file reads as empty text, which fails to parse; with exceptions off that too gives
  // the discarded value.
  return Json::parse(text.str(), nullptr, false);
}

fs::path image_of(const std::string& name) {
  for (const char* ext : {".pdb.exe", ".pdb.dll"}) {
    fs::path p = fixture_dir() / (name + ext);
    if (fs::exists(p)) return p;
  }
  return fs::path();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t nb10_offset(const std::vector<std::uint8_t>& image) {
  // The four zero bytes must match as well, so the letters followed by anything else are passed
  // over.
  static const std::uint8_t kRecord[8] = {'N', 'B', '1', '0', 0, 0, 0, 0};
  auto at = std::search(image.begin(), image.end(), std::begin(kRecord), std::end(kRecord));
  return at == image.end() ? std::string::npos : static_cast<std::size_t>(at - image.begin());
}

std::uint32_t map_image(FakeTargetMemory& memory, const std::vector<std::uint8_t>& image) {
  // Bytes past the image's end read as 0, so a header cut short still fills its buffer.
  auto bytes_at = [&](std::size_t at, auto& out) {
    for (std::size_t k = 0; k < sizeof out; ++k) out[k] = at + k < image.size() ? image[at + k] : 0;
  };
  std::uint8_t dos_bytes[PeDosHeader::kSize];
  bytes_at(0, dos_bytes);
  PeDosHeader dos = parse_dos_header(dos_bytes);
  std::uint8_t nt_bytes[PeNtHeaders::kSize];
  bytes_at(dos.new_header, nt_bytes);
  PeNtHeaders nt = parse_nt_headers(nt_bytes);
  std::vector<std::uint8_t> laid(nt.size_of_image, 0);
  std::size_t headers = 0;
  for (int i = 0; i < nt.number_of_sections; ++i) {
    std::uint8_t section_bytes[PeSectionHeader::kSize];
    bytes_at(dos.new_header + PeNtHeaders::kSize + PeSectionHeader::kSize * static_cast<std::size_t>(i), section_bytes);
    PeSectionHeader s = parse_section_header(section_bytes);
    if (headers == 0 || s.pointer_to_raw_data < headers) headers = s.pointer_to_raw_data;
    // The smaller size bounds the copy: with raw size 0x200 and virtual size 0x150, 0x150 bytes
    // are copied. A virtual tail beyond the raw data stays zero from laid's construction.
    for (std::size_t k = 0; k < s.size_of_raw_data && k < s.virtual_size; ++k) {
      if (s.virtual_address + k < laid.size() && s.pointer_to_raw_data + k < image.size())
        laid[s.virtual_address + k] = image[s.pointer_to_raw_data + k];
    }
  }
  std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min({headers, image.size(), laid.size()})),
            laid.begin());
  memory.map_bytes(nt.image_base, laid);
  return nt.image_base;
}

void LoadTest::SetUp() {
  InTempDir::SetUp();
  nb10_reset();
  model_ = fresh_model();
  list_.set_host(&host_);
  list_.set_reader(pdb_read_executable);
}

void LoadTest::TearDown() {
  for (PdbDatabase* db : databases_) PDBClose(db);
  databases_.clear();
  // The current record points into executables_, so it is unset before that vector is cleared.
  set_current_exeinfo(nullptr);
  list_.set_host(nullptr);
  model_.reset();
  nb10_reset();
  executables_.clear();
  InTempDir::TearDown();
}

int LoadTest::load(const std::string& path, bool is_dll) {
  // Held by pointer, so earlier records keep their address when the vector grows.
  executables_.push_back(std::make_unique<exeinfo>(is_dll));
  set_current_exeinfo(executables_.back().get());
  return pdb_read_executable(*executables_.back(), path.c_str());
}

}  // namespace pdbfixture

namespace pdbfixture {

std::uint32_t nb10_signature(const std::vector<std::uint8_t>& image) {
  std::size_t at = nb10_offset(image);
  if (at == std::string::npos || at + 12 > image.size()) return 0;
  // Little-endian: 01 02 03 04 gives 0x04030201. The top byte is cast first so that its shift
  // stays unsigned.
  return image[at + 8] | image[at + 9] << 8 | image[at + 10] << 16 | static_cast<std::uint32_t>(image[at + 11]) << 24;
}

std::string LoadTest::stage(const std::string& name, const std::string& as) {
  fs::path image = image_of(name);
  if (image.empty()) return "";
  std::string staged = as.empty() ? image.filename().string() : as;
  fs::copy_file(image, dir_ / staged);
  // Images staged under different names may share one database, so a copy already there is kept;
  // staging an image twice under one name throws.
  fs::copy_file(fixture_dir() / (name + ".pdb"), dir_ / (name + ".pdb"), fs::copy_options::skip_existing);
  return staged;
}

PdbTypeServer* LoadTest::type_server(const std::string& path, std::uint32_t signature) {
  std::int32_t code = 0;
  char text[kPdbErrorTextSize] = {};
  PdbDatabase* db = nullptr;
  if (!PDBOpen(path.c_str(), "r", signature, &code, text, &db)) return nullptr;
  // Recorded before the types are opened, so TearDown closes it even if that fails.
  databases_.push_back(db);
  PdbTypeServer* types = nullptr;
  return PDBOpenTpi(db, "r", &types) ? types : nullptr;
}

}  // namespace pdbfixture
