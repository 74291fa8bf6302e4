// The debugging-information reader as the engine sees it.
//
// Both monitors offer these entry points under the same names: monitor_cv
// implements them over CodeView subsections (monitor/cvreader), monitor_pdb
// over program databases, and monitor_reader_null answers every question with
// "nothing known" for the tests of the layers below the readers.
//
// A type index is the 32-bit handle that the reader assigned. Indices below
// 0x1000 are primitive types whose meaning their bits give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The replies the reader makes while it loads ("reformatting", "module %s is
// excluded", the error for the older Borland layout) go through the host of
// the executable list (monitor/inferior/exeinfo.h).

// Loading. The stream stays open and belongs to the caller.
// cv_load: stream positioned at the subsection directory, base = file offset
// of the start of the debugging information (0 for a ".tds" side file).
int cv_load(std::FILE* stream, std::uint32_t base);
// Once, after every executable of the run has been read.
void cv_post_process();
// Debug dump of every type record.
void cv_types_print();

// Type queries (the answers DType caches).
unsigned cv_type_size(std::uint32_t index);
int cv_type_startbit(std::uint32_t index);    // -1 when no record
int cv_type_numberbits(std::uint32_t index);  // -1 when no record
// Writes the declaration text into buffer (at most size - 1 characters and a
// NUL; a longer declaration is cut) and returns the end of the text.
char* cv_type_decl(std::uint32_t index, char* buffer, std::size_t size);
std::uint32_t cv_type_next_type_index(std::uint32_t index);
const char* cv_type_classname(std::uint32_t index);  // null when none
const char* cv_type_enum_name(std::uint32_t index, std::int32_t value);  // null when none
int cv_type_ptype(std::uint32_t index);  // a TypeKind (monitor/reader/typekind.h)

// Display name of a function's stored name. Always a new heap text (free()).
char* cv_unmangle_ident(const char* stored_name);
// Borland-encoded name to display text; mode 1 adds the parameter list. A new
// heap text (free()), or null when the build has no unmangler.
char* bor_unmangle_ident(const char* name, int mode);

// The older Borland layout (debug formats 2 and 5): not read; every answer is
// the "nothing known" one.
int borland_load(std::FILE* stream, std::uint32_t version);
int borland_model();
void borland_post_process();
unsigned borland_type_size(std::uint32_t index);
int borland_type_startbit(std::uint32_t index);
int borland_type_numberbits(std::uint32_t index);
char* borland_type_decl(std::uint32_t index, char* buffer, std::size_t size);
std::uint32_t borland_type_next_type_index(std::uint32_t index);
const char* borland_type_classname(std::uint32_t index);
const char* borland_type_enum_name(std::uint32_t index, std::int32_t value);
int borland_type_ptype(std::uint32_t index);

// What differs between the builds outside the reader proper. Every reader
// library defines both; each monitor's main calls reader_install first.
struct ReaderBuild {
  bool pdb_build;              // ModelSettings::pdb_build of the models the core makes
  std::uint32_t frame_walk_end;  // the return address that ends a frame walk
};
const ReaderBuild& reader_build();
// Installs the build's executable reader in the run's executable list
// (made here when the core has not yet), the image records' factory and the
// frame checks.
void reader_install();
