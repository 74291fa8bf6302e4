// The program-database access library: opens a program database 2.00 file
// and hands out its modules, their symbol and line blocks, and its type
// records in CodeView 4 layout.
//
// Every function takes its arguments on the stack, the caller removing them,
// and returns a 32-bit value: non-zero on success, except the two range
// queries, which return type indices. Handles are opaque. A database owns
// everything reached through it: type records and modules stay valid until
// PDBClose (a module server's modules until its DBIClose). Any number of
// databases may be open at once.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define MSPDB_CALL __cdecl
#else
#define MSPDB_CALL
#endif

enum PdbError : std::int32_t {
#define MSPDB_ERROR(code, name, text) name = code,
#include "platform/mspdb40/errors.def"
#undef MSPDB_ERROR
};

// The error text buffer a caller hands to the open functions.
constexpr int kPdbErrorTextSize = 256;
// The name buffer of ModQueryName; a longer module name fails the query.
constexpr int kPdbModuleNameSize = 260;

struct PdbDatabase;      // an open program database
struct PdbTypeServer;    // its type records
struct PdbModuleServer;  // its module walk
struct PdbModule;        // one module of a walk

extern "C" {

// Looks for the database named in an executable's debug record: an absolute
// name as given, a relative one in exe_dir, then the name's base name in
// exe_dir; the first file whose signature and age match opens. On failure
// *error_code and error_text say why; a file that was found but did not
// match (or was damaged) is reported in preference to one that was not found.
std::int32_t MSPDB_CALL PDBOpenValidate(const char* name, const char* exe_dir, const char* mode,
                                        std::uint32_t signature, std::uint32_t age,
                                        std::int32_t* error_code, char* error_text,
                                        PdbDatabase** database);
// Opens the database at path when its signature matches (the age is not checked).
std::int32_t MSPDB_CALL PDBOpen(const char* path, const char* mode, std::uint32_t signature,
                                std::int32_t* error_code, char* error_text,
                                PdbDatabase** database);
// The database's one type server (the same handle on every call).
std::int32_t MSPDB_CALL PDBOpenTpi(PdbDatabase* database, const char* mode,
                                   PdbTypeServer** types);
// A new module server; exe_path is not needed and may be null.
std::int32_t MSPDB_CALL PDBOpenDBI(PdbDatabase* database, const char* mode, const char* exe_path,
                                   PdbModuleServer** modules);

// current null: the first module. After the last module: success and a null
// *next. A module of another server fails.
std::int32_t MSPDB_CALL DBIQueryNextMod(PdbModuleServer* modules, PdbModule* current,
                                        PdbModule** next);
// The module's position in the walk, from 1.
std::int32_t MSPDB_CALL ModQueryImod(PdbModule* module, std::uint32_t* imod);
// The terminated name into name (kPdbModuleNameSize bytes); *length, when
// given, receives the bytes written, the terminator included.
std::int32_t MSPDB_CALL ModQueryName(PdbModule* module, char* name, std::int32_t* length);
// buffer null: *size receives the block's size. Otherwise a *size smaller
// than the block fails and writes nothing; else the block is copied and
// *size set to its size. The symbol block is a 4-byte signature and the
// symbol records; the line block is the CodeView 4 source-module layout.
std::int32_t MSPDB_CALL ModQuerySymbols(PdbModule* module, std::uint8_t* buffer,
                                        std::int32_t* size);
std::int32_t MSPDB_CALL ModQueryLines(PdbModule* module, std::uint8_t* buffer, std::int32_t* size);

// The lowest type index and one past the highest (0 for a null server).
std::int32_t MSPDB_CALL TypesQueryTiMin(PdbTypeServer* types);
std::int32_t MSPDB_CALL TypesQueryTiMac(PdbTypeServer* types);
// *record: the record (16-bit length, 16-bit leaf, body) inside the
// database, unaligned, unchanged until PDBClose. An index outside the range fails.
std::int32_t MSPDB_CALL TypesQueryPbCVRecordForTi(PdbTypeServer* types, std::uint16_t index,
                                                  const std::uint8_t** record);

std::int32_t MSPDB_CALL DBIClose(PdbModuleServer* modules);
// Closes the database with its type server and every module server still open.
std::int32_t MSPDB_CALL PDBClose(PdbDatabase* database);

}  // extern "C"
