// The library's exported functions over Database. No C++ exception leaves
// an export: running out of memory fails the call.
#include "platform/mspdb40/mspdb40.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/mspdb40/database.h"

// A module handle is the address of one of these. The info pointer leads into the database's own
// module list, which does not change after loading.
struct PdbModule {
  PdbModuleServer* server;
  std::uint32_t position;  // from 1
  const mspdb::Module* info;
};

// One walk over the modules. The vector is filled once, when the server is opened, because handles
// point at its elements.
struct PdbModuleServer {
  PdbDatabase* database;
  std::vector<PdbModule> modules;
};

struct PdbTypeServer {
  PdbDatabase* database;
};

// The type server points back at its database, so the object has to stay at the address where it
// was made; it is created on the heap and passed on only by pointer. Module servers are held by
// pointer too, so their handles survive growth of the vector.
struct PdbDatabase {
  mspdb::Database contents;
  PdbTypeServer types{this};
  std::vector<std::unique_ptr<PdbModuleServer>> module_servers;
};

namespace {

// The error list is expanded into one case for each entry. A code that is not in the list gives an
// empty text.
const char* error_text(std::int32_t code) {
  switch (code) {
#define MSPDB_ERROR(value, name, text) \
  case value:                          \
    return text;
#include "platform/mspdb40/errors.def"
#undef MSPDB_ERROR
  }
  return "";
}

// Ends each path of the two open functions: fills whichever outputs the caller supplied and turns
// the code into 1 or 0. A text too long for the buffer is cut and still terminated.
std::int32_t report(std::int32_t code, std::int32_t* error_code, char* text) {
  if (error_code != nullptr) *error_code = code;
  if (text != nullptr) std::snprintf(text, kPdbErrorTextSize, "%s", error_text(code));
  return code == kPdbOk ? 1 : 0;
}

// The first letter decides: "r" and "rb" pass, "w" and an empty mode do not.
bool reading(const char* mode) { return mode != nullptr && mode[0] == 'r'; }

// Names come from Windows executables: both separators count on every host.
bool is_separator(char c) { return c == '\\' || c == '/'; }

// A drive letter is enough, so "C:app.pdb" counts as absolute and is not joined to a directory.
bool is_absolute(const std::string& name) {
  if (!name.empty() && is_separator(name[0])) return true;
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// The colon is a cut point as well, so both "C:\obj\app.pdb" and "C:app.pdb" give "app.pdb".
std::string base_name(const std::string& name) {
  std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// An empty directory leaves the name relative to the current one. A directory such as "D:\"
// already ends in a separator and gets no second one.
std::string in_directory(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (is_separator(directory.back())) return directory + name;
  return directory + '\\' + name;
}

std::string host_path(std::string path) {
#if !defined(_WIN32)
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Finds the size by seeking to the end, then reads everything in one call; a short read is an
// error.
std::int32_t read_file(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(host_path(path).c_str(), "rb"));
  if (!file) return kPdbErrOpen;
  long size = -1;
  // The size stays -1 when the seek fails, and ftell gives -1 on failure, so one test below covers
  // both.
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  if (size < 0 || size > INT32_MAX || std::fseek(file.get(), 0, SEEK_SET) != 0) return kPdbErrRead;
  bytes->resize(static_cast<std::size_t>(size));
  if (std::fread(bytes->data(), 1, bytes->size(), file.get()) != bytes->size()) return kPdbErrRead;
  return kPdbOk;
}

// The caller's pointer is set only after the file has been read and decoded completely.
std::int32_t load(const std::string& path, std::unique_ptr<PdbDatabase>* database) {
  std::vector<std::uint8_t> bytes;
  if (std::int32_t error = read_file(path, &bytes)) return error;
  auto loaded = std::make_unique<PdbDatabase>();
  if (std::int32_t error = loaded->contents.read(bytes.data(), bytes.size())) return error;
  *database = std::move(loaded);
  return kPdbOk;
}

// Compares the signature before the age, so a file that differs in both reports the signature. A
// null age skips the second comparison. On a mismatch the loaded database is freed again, so the
// caller gets either a matching one or null.
std::int32_t load_matching(const std::string& path, std::uint32_t signature, const std::uint32_t* age,
                           std::unique_ptr<PdbDatabase>* database) {
  std::int32_t error = load(path, database);
  if (error != kPdbOk) return error;
  if ((*database)->contents.signature() != signature) error = kPdbErrSignature;
  else if (age != nullptr && (*database)->contents.age() != *age) error = kPdbErrAge;
  if (error != kPdbOk) database->reset();
  return error;
}

// Shared by the symbol and line queries. *size is the buffer's capacity on entry and the block's
// size on success. For a block of 120 bytes, a capacity of 100 returns 0 and leaves *size at 100.
std::int32_t query_block(mspdb::Block block, std::uint8_t* buffer, std::int32_t* size) {
  if (size == nullptr) return 0;
  if (buffer != nullptr) {
    // The sign is tested first, since -1 converted to unsigned would pass as a huge capacity.
    if (*size < 0 || static_cast<std::uint32_t>(*size) < block.size) return 0;
    // A module without a stream has a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (block.size != 0) std::memcpy(buffer, block.data, block.size);
  }
  *size = static_cast<std::int32_t>(block.size);
  return 1;
}

}  // namespace

extern "C" {

// Builds a list of one or two paths and tries them in order through load_matching.
std::int32_t MSPDB_CALL PDBOpenValidate(const char* name, const char* exe_dir, const char* mode,
                                        std::uint32_t signature, std::uint32_t age,
                                        std::int32_t* error_code, char* error_text,
                                        PdbDatabase** database) {
  // Cleared before the other checks, so the caller sees null after every failure.
  if (database != nullptr) *database = nullptr;
  if (name == nullptr || database == nullptr) return report(kPdbErrArgument, error_code, error_text);
  if (!reading(mode)) return report(kPdbErrMode, error_code, error_text);
  try {
    std::string directory = exe_dir != nullptr ? exe_dir : "";
    // With "obj\app.pdb" and "D:\bin" the places are "D:\bin\obj\app.pdb" and then
    // "D:\bin\app.pdb".
    std::vector<std::string> places{is_absolute(name) ? std::string(name)
                                                      : in_directory(directory, name)};
    std::string there = in_directory(directory, base_name(name));
    // A bare "app.pdb" gives the same path both times and is tried once.
    if (there != places.front()) places.push_back(there);
    std::int32_t reported = kPdbErrOpen;
    for (const std::string& place : places) {
      std::unique_ptr<PdbDatabase> found;
      std::int32_t error = load_matching(place, signature, &age, &found);
      if (error == kPdbOk) {
        *database = found.release();
        return report(kPdbOk, error_code, error_text);
      }
      // The first error other than a failed open is kept. If the first file has the wrong age and
      // the second is missing, the age is reported.
      if (reported == kPdbErrOpen) reported = error;
    }
    return report(reported, error_code, error_text);
  } catch (...) {
    return report(kPdbErrNoMemory, error_code, error_text);
  }
}

// Tries the one path as given. After a failure the holder is null, so releasing it stores null in
// *database.
std::int32_t MSPDB_CALL PDBOpen(const char* path, const char* mode, std::uint32_t signature,
                                std::int32_t* error_code, char* error_text,
                                PdbDatabase** database) {
  if (database != nullptr) *database = nullptr;
  if (path == nullptr || database == nullptr) return report(kPdbErrArgument, error_code, error_text);
  if (!reading(mode)) return report(kPdbErrMode, error_code, error_text);
  try {
    std::unique_ptr<PdbDatabase> found;
    std::int32_t error = load_matching(path, signature, nullptr, &found);
    *database = found.release();
    return report(error, error_code, error_text);
  } catch (...) {
    return report(kPdbErrNoMemory, error_code, error_text);
  }
}

// Hands out a member of the database, so nothing is allocated and the handle has no close of its
// own.
std::int32_t MSPDB_CALL PDBOpenTpi(PdbDatabase* database, const char* mode, PdbTypeServer** types) {
  if (database == nullptr || types == nullptr || !reading(mode)) return 0;
  *types = &database->types;
  return 1;
}

// Each call builds a separate walk, owned by the database until DBIClose or PDBClose.
std::int32_t MSPDB_CALL PDBOpenDBI(PdbDatabase* database, const char* mode, const char*,
                                   PdbModuleServer** modules) {
  if (database == nullptr || modules == nullptr || !reading(mode)) return 0;
  try {
    auto server = std::make_unique<PdbModuleServer>();
    server->database = database;
    const std::vector<mspdb::Module>& infos = database->contents.modules();
    // Sized in advance, so the elements keep their addresses while the list is filled.
    server->modules.reserve(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
      server->modules.push_back({server.get(), static_cast<std::uint32_t>(i + 1), &infos[i]});
    }
    database->module_servers.push_back(std::move(server));
    *modules = database->module_servers.back().get();
    return 1;
  } catch (...) {
    return 0;
  }
}

// Positions count from 1 and the vector from 0, so the current position is already the index of
// the next module. Of three modules, position 1 leads to element 1, the second module, and
// position 3 gives null.
std::int32_t MSPDB_CALL DBIQueryNextMod(PdbModuleServer* modules, PdbModule* current,
                                        PdbModule** next) {
  if (modules == nullptr || next == nullptr) return 0;
  if (current != nullptr && current->server != modules) return 0;
  std::size_t at = current != nullptr ? current->position : 0;
  *next = at < modules->modules.size() ? &modules->modules[at] : nullptr;
  return 1;
}

std::int32_t MSPDB_CALL ModQueryImod(PdbModule* module, std::uint32_t* imod) {
  if (module == nullptr || imod == nullptr) return 0;
  *imod = module->position;
  return 1;
}

// The longest name that fits has 259 characters, as the terminator takes the last byte. A name of
// 7 characters reports a length of 8.
std::int32_t MSPDB_CALL ModQueryName(PdbModule* module, char* name, std::int32_t* length) {
  if (module == nullptr || name == nullptr) return 0;
  const std::string& text = module->info->name;
  if (text.size() >= static_cast<std::size_t>(kPdbModuleNameSize)) return 0;
  std::memcpy(name, text.c_str(), text.size() + 1);
  if (length != nullptr) *length = static_cast<std::int32_t>(text.size() + 1);
  return 1;
}

std::int32_t MSPDB_CALL ModQuerySymbols(PdbModule* module, std::uint8_t* buffer,
                                        std::int32_t* size) {
  if (module == nullptr) return 0;
  return query_block(module->server->database->contents.symbols(*module->info), buffer, size);
}

std::int32_t MSPDB_CALL ModQueryLines(PdbModule* module, std::uint8_t* buffer, std::int32_t* size) {
  if (module == nullptr) return 0;
  return query_block(module->server->database->contents.lines(*module->info), buffer, size);
}

// Type indices were limited to 16 bits on reading, so the signed result is not negative.
std::int32_t MSPDB_CALL TypesQueryTiMin(PdbTypeServer* types) {
  return types != nullptr ? static_cast<std::int32_t>(types->database->contents.first_type()) : 0;
}

std::int32_t MSPDB_CALL TypesQueryTiMac(PdbTypeServer* types) {
  return types != nullptr ? static_cast<std::int32_t>(types->database->contents.type_end()) : 0;
}

// *record is written only on success; after a failure it keeps its old value.
std::int32_t MSPDB_CALL TypesQueryPbCVRecordForTi(PdbTypeServer* types, std::uint16_t index,
                                                  const std::uint8_t** record) {
  if (types == nullptr || record == nullptr) return 0;
  const std::uint8_t* found = types->database->contents.type_record(index);
  if (found == nullptr) return 0;
  *record = found;
  return 1;
}

// The owner is found through the handle itself, so the handle must still be open when it is passed
// in. Erasing the entry frees the server and every module handle obtained from it.
std::int32_t MSPDB_CALL DBIClose(PdbModuleServer* modules) {
  if (modules == nullptr) return 0;
  auto& servers = modules->database->module_servers;
  auto it = std::find_if(servers.begin(), servers.end(),
                         [modules](const auto& server) { return server.get() == modules; });
  if (it == servers.end()) return 0;
  servers.erase(it);
  return 1;
}

// Frees the streams too, so record pointers handed out earlier end here.
std::int32_t MSPDB_CALL PDBClose(PdbDatabase* database) {
  if (database == nullptr) return 0;
  delete database;
  return 1;
}

}  // extern "C"
