// The filter database file (".fdb"): the user's exclusions, stops and
// hidden items of one program, in seven sections written and read in one
// order: modules, classes, functions, function stops, source stops, hidden
// classes, hidden objects.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class HiddenTable;

// "%s.fdb" of the executable's name without its extension.
std::string fdb_default_name(const char* name_without_extension);

// The seven sections of the current model and of the hidden tables, written
// to an open stream; false when a write failed.
bool fdb_write(std::FILE* stream, HiddenTable& hidden_classes, HiddenTable& hidden_objects);
// The seven sections read from an open stream into the current model (whose
// filters the caller has cleared) and the hidden tables.
void fdb_read(std::FILE* stream, HiddenTable& hidden_classes, HiddenTable& hidden_objects);

using FdbWriter = bool (*)(std::FILE* stream, HiddenTable& hidden_classes, HiddenTable& hidden_objects);

// Which step of a save failed.
enum class FdbFailure { none, open, write };

// Replaces the file at path with what writer writes: into a temporary file
// beside it, which is renamed over path once every write and the close have
// succeeded. False when a step fails (failure says which; a temporary that
// does not open is a fault record): the file at path is then as it was and
// the temporary file is gone.
bool fdb_save(const char* path, HiddenTable& hidden_classes, HiddenTable& hidden_objects,
              FdbFailure* failure = nullptr, FdbWriter writer = fdb_write);
// The file at path opened for reading; null (a fault record) when it does
// not open.
std::FILE* fdb_open_stream(const char* path);
// Opens and reads the file; false (a fault record, nothing changed) when it
// does not open.
bool fdb_open(const char* path, HiddenTable& hidden_classes, HiddenTable& hidden_objects);

// One line of a filter database: the whole line whatever its length,
// without its line end and outer blanks. False at the end of the file.
bool fdb_read_line(std::FILE* stream, std::string& line);
// Reads lines until one equals marker; false when the file ends first.
bool fdb_skip_to(std::FILE* stream, const char* marker);
// The fields of a line, each ended by ';' (a last piece without one is not
// a field).
std::vector<std::string> fdb_fields(const std::string& line);
