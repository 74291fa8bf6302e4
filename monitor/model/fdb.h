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

// Writes the seven sections; false (a fault record, nothing written) when
// the file cannot be opened.
bool fdb_save(const char* path, HiddenTable& hidden_classes, HiddenTable& hidden_objects);
// Reads the seven sections into the model (whose filters the caller has
// cleared); false (a fault record, nothing changed) when the file cannot be
// opened.
bool fdb_open(const char* path, HiddenTable& hidden_classes, HiddenTable& hidden_objects);

// One line of a filter database: the whole line whatever its length,
// without its line end and outer blanks. False at the end of the file.
bool fdb_read_line(std::FILE* stream, std::string& line);
// Reads lines until one equals marker; false when the file ends first.
bool fdb_skip_to(std::FILE* stream, const char* marker);
// The fields of a line, each ended by ';' (a last piece without one is not
// a field).
std::vector<std::string> fdb_fields(const std::string& line);
