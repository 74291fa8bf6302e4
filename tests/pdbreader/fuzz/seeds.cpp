// Writes the seed corpora of the program-database reader's fuzz targets from
// the fixture writer's debuggees (the large program left out): each
// database's type records, each module's symbol and line blocks, and the
// images that name the databases.
//   pdbreader_fuzz_seeds OUTDIR [FIXTURE_DIR]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/mspdb40/mspdb40.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tries every byte offset for "NB10" followed by four zero bytes and returns the little-endian
// 32-bit word after them, so 34 12 00 00 gives 0x1234. The bound of 12 bytes covers the match and
// the signature together. The top byte is made unsigned before its shift, because 0x80 or more
// shifted by 24 does not fit an int. An image without a record gives 0.
std::uint32_t nb10_signature(const Bytes& image) {
  static const char kRecord[8] = {'N', 'B', '1', '0', 0, 0, 0, 0};
  for (std::size_t at = 0; at + 12 <= image.size(); ++at) {
    if (std::memcmp(image.data() + at, kRecord, sizeof kRecord) == 0)
      return image[at + 8] | image[at + 9] << 8 | image[at + 10] << 16 |
             static_cast<std::uint32_t>(image[at + 11]) << 24;
  }
  return 0;
}

// Asks twice: the call with a null buffer yields the size, the second fills a buffer of that size.
// A refused query and an empty block both come back as an empty vector, so the caller need not
// tell them apart.
Bytes block(std::int32_t (*query)(PdbModule*, std::uint8_t*, std::int32_t*), PdbModule* module) {
  std::int32_t size = 0;
  if (!query(module, nullptr, &size) || size <= 0) return Bytes();
  Bytes bytes(static_cast<std::size_t>(size));
  return query(module, bytes.data(), &size) ? bytes : Bytes();
}

void seed_from(const fs::path& out, const fs::path& image, const fs::path& pdb, const std::string& name) {
  Bytes bytes = read(image);
  // Written before the database is opened, so an image whose database does not open still seeds
  // the "exe" corpus.
  write(out / "exe", name, bytes);
  std::int32_t code = 0;
  char text[kPdbErrorTextSize] = {};
  PdbDatabase* db = nullptr;
  if (!PDBOpen(pdb.string().c_str(), "r", nb10_signature(bytes), &code, text, &db)) return;
  PdbTypeServer* types = nullptr;
  if (PDBOpenTpi(db, "r", &types)) {
    Bytes records;
    for (std::int32_t ti = TypesQueryTiMin(types); ti < TypesQueryTiMac(types); ++ti) {
      const std::uint8_t* record = nullptr;
      if (!TypesQueryPbCVRecordForTi(types, static_cast<std::uint16_t>(ti), &record) || record == nullptr) continue;
      // A record's first two bytes count the bytes after them, hence the 2 added: 0e 00 means 16
      // bytes in all. The records are laid end to end with their length words kept.
      records.insert(records.end(), record, record + 2 + (record[0] | record[1] << 8));
    }
    write(out / "types", name, records);
  }
  PdbModuleServer* modules = nullptr;
  if (PDBOpenDBI(db, "r", image.string().c_str(), &modules)) {
    PdbModule* module = nullptr;
    int i = 0;
    // The walk starts from a null module and hands each module back to get the next one.
    while (DBIQueryNextMod(modules, module, &module) && module != nullptr) {
      Bytes symbols = block(ModQuerySymbols, module);
      Bytes lines = block(ModQueryLines, module);
      // The seed has 16 bits for this length. The symbol target reduces it modulo the seed's size
      // less 3, which leaves it whole: 100 symbol bytes and 20 line bytes make a seed of 124, and
      // 100 % 121 is 100.
      if (symbols.size() > 0xffff) continue;
      // The lengths of the symbol block and of the type records before it
      // (none), then both blocks.
      Bytes seed = {static_cast<std::uint8_t>(symbols.size()), static_cast<std::uint8_t>(symbols.size() >> 8), 0, 0};
      seed.insert(seed.end(), symbols.begin(), symbols.end());
      seed.insert(seed.end(), lines.begin(), lines.end());
      write(out / "symbols", name + "-" + std::to_string(i++), seed);
    }
    DBIClose(modules);
  }
  PDBClose(db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FIXTURE_DIR]\n", argv[0]);
    return 2;
  }
  fs::path out = argv[1];
  for (const char* corpus : {"exe", "types", "symbols"}) fs::create_directories(out / corpus);
  // Without a fixture directory the three corpora are left as empty directories, and that counts
  // as success.
  if (argc < 3) return 0;
  std::error_code error;
  const std::string suffix = ".model.json";
  // With the error code passed, a directory that cannot be opened gives an empty walk instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(argv[2], error)) {
    std::string file = entry.path().filename().string();
    // The size test comes first, so the subtraction cannot wrap and the name left over is not
    // empty.
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string name = file.substr(0, file.size() - suffix.size());
    if (name == "dbg_large") continue;
    for (const char* ext : {".pdb.exe", ".pdb.dll"}) {
      fs::path image = fs::path(argv[2]) / (name + ext);
      if (fs::exists(image)) seed_from(out, image, fs::path(argv[2]) / (name + ".pdb"), name);
    }
  }
  return 0;
}
