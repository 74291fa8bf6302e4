// Opening and closing the executable, and the kind of its debugging
// information: a trailer, else the PE debug directory.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "binkind/binkind.h"
#include "binkind/state.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace binkind {
namespace {

// Classifies one executable at a time, kept open in a single shared state between calls. set_exe
// has to come first: get_binkind works on the stream it leaves there, and close_exe drops that
// stream and resets the results. Every read that decides the kind seeks to its own position first,
// so get_binkind can be called repeatedly. The little-endian, seek and PE header helpers work on
// whatever stream they are handed.
constexpr const char* kFaultSource = "binkind";
constexpr FaultRecord kFaultOpening{87, "opening %s"};
constexpr FaultRecord kFaultSeekEnd{135, "Failed to seek"};
constexpr FaultRecord kFaultDosHeader{203, "DOS Header fread failed\n"};
constexpr FaultRecord kFaultNtHeader{210, "NT Header fread failed\n"};
constexpr FaultRecord kFaultSectionHeader{227, "Failed to read IMAGE SECTION HEADER %d"};

constexpr std::uint32_t kDebugTypeCodeView = 2;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::size_t kSectionHeaderSize = 40;
// The database name is read as the monitor reads it: to its NUL, blanks
// kept, at most this many characters.
constexpr std::size_t kMaxDatabaseName = 255;

bool read_exact(FILE* stream, void* buffer, std::size_t size) {
  return std::fread(buffer, 1, size, stream) == size;
}

// The section that holds the debug directory: its file offset, or -1.
std::int64_t debug_directory_offset(FILE* stream, const PeHeaders& headers, bool& failed) {
  if (!seek_to(stream, headers.sections_offset())) {
    FAULT(kFaultSectionHeader, 0);
    failed = true;
    return -1;
  }
  // Maps the directory's memory address to a file offset through the section containing it. With
  // address 0x5000, raw size 0x600 and raw offset 0x3200, a debug address of 0x5010 gives 0x3210.
  // The 64-bit sum keeps a section near the top of the address space from wrapping. When no
  // section matches, the result is -1 with failed untouched, which the caller takes as no
  // debugging information rather than an error.
  for (int i = 0; i < headers.section_count; ++i) {
    std::uint8_t section[kSectionHeaderSize];
    if (!read_exact(stream, section, sizeof section)) {
      FAULT(kFaultSectionHeader, i);
      failed = true;
      return -1;
    }
    std::uint32_t address = le32(section + 12);
    std::uint32_t raw_size = le32(section + 16);
    std::uint32_t raw_offset = le32(section + 20);
    if (address <= headers.debug_address &&
        headers.debug_address < std::uint64_t{address} + raw_size) {
      return std::int64_t{headers.debug_address} + raw_offset - address;
    }
  }
  return -1;
}

// Reads the "NB10" record at offset into the state; false when there is none.
bool read_nb10(FILE* stream, std::uint32_t offset, BinkindState& s) {
  std::uint8_t record[16];
  if (!seek_to(stream, offset) || !read_exact(stream, record, sizeof record) ||
      std::memcmp(record, "NB10", 4) != 0) {
    return false;
  }
  s.pdb_signature = le32(record + 8);
  s.pdb_name.clear();
  // The size is tested before fgetc, so a full name consumes no further character. End of file
  // ends the name too, and the record still counts.
  for (int c; s.pdb_name.size() < kMaxDatabaseName && (c = std::fgetc(stream)) != EOF && c != 0;) {
    s.pdb_name += static_cast<char>(c);
  }
  return true;
}

int kind_from_debug_directory(BinkindState& s) {
  PeHeaders headers;
  if (!read_pe_headers(s.stream, headers, kFaultDosHeader, kFaultNtHeader)) return kKindNone;
  bool failed = false;
  std::int64_t directory = debug_directory_offset(s.stream, headers, failed);
  if (failed) return kKindNone;
  if (directory < 0) return kKindPlain;
  // The division drops an incomplete last entry.
  for (std::uint32_t i = 0; i < headers.debug_size / kDebugEntrySize; ++i) {
    std::uint8_t entry[kDebugEntrySize];
    if (!seek_to(s.stream, directory + std::int64_t{i} * kDebugEntrySize) ||
        !read_exact(s.stream, entry, sizeof entry)) {
      break;
    }
    // The entry's field at 24 is already a file offset, so it needs no section mapping. A CodeView
    // entry without an "NB10" record lets the loop go on to the next one.
    if (le32(entry + 12) == kDebugTypeCodeView && read_nb10(s.stream, le32(entry + 24), s)) {
      s.trailer_offset = 0;
      return kKindProgramDatabase;
    }
  }
  return kKindPlain;
}

}  // namespace

BinkindState& state() {
  static BinkindState the_state;
  return the_state;
}

std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since a byte promoted to int could be shifted into the
  // sign bit by 24.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool seek_to(FILE* stream, std::int64_t offset) {
  // Where long has 32 bits, a larger offset would be cut by the cast and land elsewhere. Negative
  // offsets, such as a corrupt nt_offset, end here too.
  if (offset < 0 || offset > LONG_MAX) return false;
  return std::fseek(stream, static_cast<long>(offset), SEEK_SET) == 0;
}

bool read_pe_headers(FILE* stream, PeHeaders& headers, const FaultRecord& dos_failed,
                     const FaultRecord& nt_failed) {
  std::uint8_t dos[64];
  if (!seek_to(stream, 0) || !read_exact(stream, dos, sizeof dos)) {
    FAULT(dos_failed);
    return false;
  }
  // The 32-bit layout: 4 bytes of signature, 20 of file header and 224 of optional header. The
  // debug directory is data directory 6, at 24 + 96 + 6 * 8 = 168.
  std::uint8_t nt[248];
  headers.nt_offset = static_cast<std::int32_t>(le32(dos + 60));
  if (!seek_to(stream, headers.nt_offset) || !read_exact(stream, nt, sizeof nt)) {
    FAULT(nt_failed);
    return false;
  }
  headers.section_count = le16(nt + 6);
  headers.debug_address = le32(nt + 168);
  headers.debug_size = le32(nt + 172);
  return true;
}

int set_exe(const char* search_path, const char* name) {
  BinkindState& s = state();
  // A second executable before the close: the first one's stream goes.
  if (s.stream != nullptr) close_exe();
  s.exe_name = name != nullptr ? name : "";
  const char* found = nullptr;
  const char* path = std::getenv("PATH");
  // PATH is tried before search_path; without a PATH the name is opened as it stands.
  FILE* stream = path != nullptr ? open_on_path(path, s.exe_name.c_str(), &found, "rb")
                                 : file_open(s.exe_name.c_str(), "rb");
  if (stream == nullptr && search_path != nullptr) {
    stream = open_on_path(search_path, s.exe_name.c_str(), &found, "rb");
  }
  if (stream == nullptr) {
    FAULT(kFaultOpening, s.exe_name.c_str());
    return -1;
  }
  s.stream = stream;
  char magic[2] = {};
  // A file shorter than two bytes gives 0. The stream stays open even then, so close_exe is still
  // needed.
  return read_exact(stream, magic, 2) && magic[0] == 'M' && magic[1] == 'Z' ? 1 : 0;
}

int get_binkind() {
  BinkindState& s = state();
  if (s.stream == nullptr) return kKindNone;
  // Fails for a file shorter than eight bytes.
  if (std::fseek(s.stream, -8, SEEK_END) != 0) {
    FAULT(kFaultSeekEnd);
    return kKindNone;
  }
  std::uint8_t trailer[8];
  if (read_exact(s.stream, trailer, sizeof trailer) && trailer[1] == 'B' &&
      (trailer[0] == 'N' || trailer[0] == 'F')) {
    s.kind = trailer[0] == 'N' ? kKindCodeView : kKindBorland;
    // A trailer of "NB09" followed by 10 02 00 00 gives kKindCodeView and offset 0x210.
    s.trailer_offset = le32(trailer + 4);
    return s.kind;
  }
  s.kind = kind_from_debug_directory(s);
  return s.kind;
}

int close_exe() {
  BinkindState& s = state();
  if (s.stream == nullptr) return 0;
  int result = file_close(s.stream) != 0 ? -1 : 0;
  // Cleared even when closing failed, so the same stream is not closed twice.
  s.stream = nullptr;
  s.kind = 0;
  s.import_count = 0;
  s.import_index = 0;
  s.trailer_offset = 0;
  return result;
}

}  // namespace binkind
