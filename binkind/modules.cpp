// The user's modules of an executable: the module subsections of its
// debugging-information directory, or the modules of its program database.
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <new>

#include "binkind/binkind.h"
#include "binkind/region.h"
#include "binkind/state.h"
#include "monitor/cvreader/dataarea.h"
#include "monitor/cvreader/sstnames.h"
#include "platform/mspdb40/mspdb40.h"

namespace binkind {
namespace {

constexpr const char* kFaultSource = "binkind";
constexpr FaultRecord kFaultBorlandBase{465, "failed to fseek"};
constexpr FaultRecord kFaultBorlandDirectory{473, "failed to zfseek"};
constexpr FaultRecord kFaultCodeViewBase{489, "failed to fseek"};
constexpr FaultRecord kFaultCodeViewDirectory{497, "failed to zfseek"};
constexpr FaultRecord kFaultDirectoryHeader{501, "directory header at %lx passes the end of the file"};
constexpr FaultRecord kFaultDirectoryPastEnd{503, "directory of %lu entries at %lx passes the end of the file"};
constexpr FaultRecord kFaultOpenPdb{513, "Error opening PDB : %s : code %d"};
constexpr FaultRecord kFaultOpenDbi{520, "Failed to open DBI server"};
constexpr FaultRecord kFaultModuleName{537, "Failed to get mod name"};
constexpr FaultRecord kFaultModuleSeek{736, "Failed to go to %x"};
constexpr FaultRecord kFaultNameIndex{748, "module name index %lu outside 1 to %lu"};
constexpr FaultRecord kFaultModuleOverrun{757, "module subsection at %lx ends inside its name"};
constexpr FaultRecord kFaultNamesSeek{1061, "Failed to go to %x"};
constexpr FaultRecord kFaultNamesMemory{1068, "Failed to allocate memory"};

// Matched only at the start of a name and with case. Most of these also contain "obj\i386" and
// would fall to the list below; "startup\i386\" and "c0ntw.ASM" are caught by this table alone.
constexpr const char* kExcludedPrefixes[] = {
    "stdio\\obj\\i386\\",   "string\\obj\\i386\\",       "stdio\\obj\\i386\\",
    "startup\\obj\\i386\\", "startup\\i386\\",           "misc\\obj\\i386\\",
    "lowio\\obj\\i386\\",   "heap\\obj\\i386\\",         "dos\\obj\\i386\\dosmap.obj",
    "obj\\i386\\kernel32.def", "obj\\i386\\",            "convert\\obj\\i386\\",
    "c0ntw.ASM",
};
// Matched anywhere in a name. The search heeds case, which is why both ".dll" and ".DLL" are
// listed.
constexpr const char* kExcludedParts[] = {"obj\\i386", ".def", ".dll", ".DLL"};

constexpr std::uint16_t kNamesSubsection = 0x130;
constexpr std::uint16_t kModuleSubsection = 0x120;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kSegmentRecordSize = 12;

struct DirectoryEntry {
  std::uint16_t type;
  std::uint32_t offset;
  std::uint32_t size;
};

// Replaces the module list by an empty one; false (the old list kept) when
// no new one can be made.
bool renew_module_list(BinkindState& s) {
  // The new list is made before the old one is deleted, so a failed allocation leaves s.modules
  // usable.
  DllList* fresh = new (std::nothrow) DllList();
  if (fresh == nullptr) return false;
  delete s.modules;
  s.modules = fresh;
  return true;
}

// Needs a list in s.modules; both walkers call renew_module_list before they get here. Names that
// is_user_module turns down are dropped without a record.
void add_module(BinkindState& s, const char* name) {
  if (is_user_module(name)) s.modules->append(new ListString(name));
}

// The names subsection, or null (with its record) when it cannot be read.
std::unique_ptr<SstNames> read_names(FILE* stream, std::int64_t at, std::uint32_t size) {
  if (!seek_to(stream, at)) {
    FAULT(kFaultNamesSeek, static_cast<unsigned>(at));
    return nullptr;
  }
  Region region;
  // read_region has written its own record when it fails, so none is added here.
  if (!read_region(stream, size, region)) return nullptr;
  try {
    DataArea area;
    area.assign(region.data(), region.size());
    return std::make_unique<SstNames>(std::move(area));
  } catch (const std::bad_alloc&) {
    FAULT(kFaultNamesMemory);
    return nullptr;
  }
}

// One module subsection: its name, when it passes, goes on the list.
void read_module(BinkindState& s, std::int64_t at, std::uint32_t size, const SstNames* names) {
  // A failure here costs only this module: it is recorded and walk_directory goes on with the next
  // entry.
  if (!seek_to(s.stream, at)) {
    FAULT(kFaultModuleSeek, static_cast<unsigned>(at));
    return;
  }
  Region region;
  if (!read_region(s.stream, size, region)) return;
  ByteCursor cursor = region.cursor();
  cursor.skip(4);  // overlay, library index
  std::uint16_t segments = cursor.get_u16();
  cursor.skip(2);  // style
  // With a names table the record holds a 32-bit index at offset 8; without one the name itself
  // follows the segment records.
  if (names != nullptr) {
    std::uint32_t index = cursor.get_u32();
    // Indexes count from 1, so 0 is refused and the count itself is still valid: with 5 names, 1
    // to 5 pass.
    if (cursor.error() || index == 0 || index > names->count()) {
      FAULT(kFaultNameIndex, static_cast<unsigned long>(index),
            static_cast<unsigned long>(names->count()));
      return;
    }
    add_module(s, names->lookup(index));
    return;
  }
  // Twelve bytes are passed over for each segment. With 2 segments the length byte is at offset 8
  // + 24 = 32 and the name starts at 33.
  cursor.skip(std::size_t{segments} * kSegmentRecordSize);
  std::uint8_t length = cursor.get_u8();
  std::string name = cursor.get_string(length);
  // Checked before the name is used, so a name cut off by the end of the subsection never reaches
  // the list.
  if (cursor.error()) {
    FAULT(kFaultModuleOverrun, static_cast<unsigned long>(at));
    return;
  }
  add_module(s, name.c_str());
}

// The subsection directory behind the trailer.
void walk_directory(BinkindState& s) {
  bool borland = s.kind == kKindBorland;
  long end = stream_size(s.stream);
  // The debug base is counted back from the end of the file. In a file of 10000 bytes with a
  // trailer offset of 2000 the base is 8000, and an offset field of 1500 puts the directory at
  // 9500.
  std::int64_t base = std::int64_t{end} - s.trailer_offset;
  std::uint8_t start[8];
  if (end < 0 || !seek_to(s.stream, base)) {
    FAULT(borland ? kFaultBorlandBase : kFaultCodeViewBase);
    return;
  }
  // Stays -1, which is no file position, when the eight bytes at the base cannot be read.
  std::int64_t directory = -1;
  if (std::fread(start, 1, sizeof start, s.stream) == sizeof start) {
    directory = base + static_cast<std::int32_t>(le32(start + 4));
  }
  if (!seek_to(s.stream, directory)) {
    FAULT(borland ? kFaultBorlandDirectory : kFaultCodeViewDirectory);
    return;
  }
  // The returns above leave the previous list in place; from here on a failure leaves the new one,
  // empty or partly filled.
  if (!renew_module_list(s)) return;

  std::uint8_t header[kDirectoryHeaderSize];
  if (std::fread(header, 1, sizeof header, s.stream) != sizeof header) {
    FAULT(kFaultDirectoryHeader, static_cast<unsigned long>(directory));
    return;
  }
  std::uint32_t count = le32(header + 4);
  std::int64_t entries_at = directory + std::int64_t{kDirectoryHeaderSize};
  // The product is taken in 64 bits because 0x15555556 entries of 12 bytes would wrap to 8 in 32
  // bits and pass. The header was just read, so entries_at does not lie past the end and the
  // difference is not negative.
  if (std::uint64_t{count} * kEntrySize > static_cast<std::uint64_t>(end - entries_at)) {
    FAULT(kFaultDirectoryPastEnd, static_cast<unsigned long>(count),
          static_cast<unsigned long>(entries_at));
    return;
  }
  Region entries;
  if (!read_region(s.stream, count * kEntrySize, entries)) return;
  ByteCursor cursor = entries.cursor();
  // Module entries are only gathered in this pass and read after it, since the names subsection
  // they refer to may come later in the directory.
  std::vector<DirectoryEntry> modules;
  std::unique_ptr<SstNames> names;
  bool names_seen = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    DirectoryEntry e{cursor.get_u16(), 0, 0};
    cursor.skip(2);  // module index
    e.offset = cursor.get_u32();
    e.size = cursor.get_u32();
    if (e.type == kModuleSubsection) modules.push_back(e);
    // Only the first names subsection counts, even if reading it fails. Its seek does not disturb
    // the loop, which takes the entries from memory.
    if (e.type == kNamesSubsection && !names_seen) {
      names_seen = true;
      names = read_names(s.stream, base + static_cast<std::int32_t>(e.offset), e.size);
    }
  }
  // Offsets count from the base as the file's signed 32-bit values.
  for (const DirectoryEntry& e : modules) {
    read_module(s, base + static_cast<std::int32_t>(e.offset), e.size, names.get());
  }
}

// The modules of the program database that the debug directory names.
void walk_database(BinkindState& s) {
  std::int32_t code = 0;
  char error[kPdbErrorTextSize] = {};
  PdbDatabase* database = nullptr;
  if (!PDBOpen(s.pdb_name.c_str(), "r", s.pdb_signature, &code, error, &database)) {
    FAULT(kFaultOpenPdb, error, static_cast<int>(code));
    return;
  }
  PdbModuleServer* dbi = nullptr;
  std::string exe = s.exe_name;
  // From here the database is open, so a failure has to close it before returning.
  if (!PDBOpenDBI(database, "r", exe.c_str(), &dbi)) {
    FAULT(kFaultOpenDbi);
    PDBClose(database);
    return;
  }
  if (renew_module_list(s)) {
    PdbModule* module = nullptr;
    // A null module asks for the first one; after that each module is passed back in to get its
    // successor, until null comes out.
    while (DBIQueryNextMod(dbi, module, &module) && module != nullptr) {
      char name[kPdbModuleNameSize] = {};
      std::int32_t length = 0;
      if (!ModQueryName(module, name, &length)) {
        FAULT(kFaultModuleName);
        // The modules added so far stay on the list, and the closing calls below still run.
        break;
      }
      name[sizeof name - 1] = 0;
      add_module(s, name);
    }
  }
  // The module server was opened from the database, so it is closed first.
  DBIClose(dbi);
  PDBClose(database);
}

// Hands on the list's own pointer without a copy, unlike the names from next_user_dll. Null means
// no list, or a position past its last entry.
char* current_module(const BinkindState& s) {
  if (s.modules == nullptr) return nullptr;
  void* data = s.modules->current();
  return static_cast<char*>(data);
}

}  // namespace

bool is_user_module(const char* name) {
  for (const char* prefix : kExcludedPrefixes) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return false;
  }
  for (const char* part : kExcludedParts) {
    if (std::strstr(name, part) != nullptr) return false;
  }
  return true;
}

char* get_first_module() {
  BinkindState& s = state();
  if (s.stream == nullptr) return nullptr;
  // An unknown kind returns before the list is touched. The walkers report nothing back; what they
  // achieved shows in s.modules.
  switch (s.kind) {
    case kKindBorland:
    case kKindCodeView: walk_directory(s); break;
    case kKindProgramDatabase: walk_database(s); break;
    default: return nullptr;
  }
  if (s.modules == nullptr) return nullptr;
  s.modules->rewind();
  return current_module(s);
}

char* get_next_module() {
  BinkindState& s = state();
  // At the end of the list the position is left alone, so further calls keep giving null.
  if (s.modules == nullptr || s.modules->current() == nullptr) return nullptr;
  s.modules->advance();
  return current_module(s);
}

}  // namespace binkind
