// The executable reader of the program-database build: a CodeView trailer
// is recognised and not read; a CodeView "NB10" entry of the PE debug
// directory hands the open file to the database loader.
#include <cstring>
#include <string>
#include <vector>

#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/pe_format.h"
#include "monitor/pdbreader/nb10.h"
#include "monitor/reader/reader.h"
#include "util/bytes.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "exeinfo";
constexpr FaultRecord kFaultSeek{1208, "Failed to seek"};
constexpr FaultRecord kFaultBase{1222, "Failed to go to base address in %s"};
constexpr FaultRecord kFaultTable{1236, "Failed to go to codeview_table"};
constexpr FaultRecord kFaultBorland{1250, "Borland sig in ordinary nt"};
constexpr FaultRecord kFaultDosHeader{1281, "DOS Header fread failed\n"};
constexpr FaultRecord kFaultNtHeader{1291, "NT Header fread failed\n"};
constexpr FaultRecord kFaultSection{1306, "Failed to read IMAGE SECTION HEADER %d"};
constexpr FaultRecord kFaultNotFound{1330, "not found"};

constexpr std::size_t kDebugEntrySize = 28;
constexpr std::uint32_t kCodeViewEntry = 2;

void inform(const std::string& text) { exeinfo_host()->information(text.c_str()); }

bool read_exact(std::FILE* f, void* buffer, std::size_t size) { return std::fread(buffer, 1, size, f) == size; }

// Assembles a little-endian value. The top byte is widened to unsigned before the shift, so that a
// value of 0x80000000 or more does not shift into an int's sign bit.
std::uint32_t u32_at(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Puts the position back where it was, so callers can ask in the middle of a read; -1 when the
// size cannot be found.
long file_size(std::FILE* f) {
  long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return size;
}

// The trailer's two cases; 1 read, 0 not, -1 when the file's end is not
// reached.
int read_trailer(exeinfo& executable, std::FILE* f, const char* path, bool& handled) {
  // Set as the default because a recognised signature settles the matter even when it fails. Where
  // it becomes false, the caller goes on to the PE debug directory.
  handled = true;
  long size = file_size(f);
  // The trailer is the file's last eight bytes: a four-byte signature, then the distance from the
  // end of the file back to the base.
  if (size < 8 || std::fseek(f, -8, SEEK_END) != 0) {
    FAULT(kFaultSeek);
    return -1;
  }
  char signature[4];
  if (!read_exact(f, signature, 4)) {
    handled = false;
    return 0;
  }
  if (signature[0] == 'N' && signature[1] == 'B') {
    bool error = false;
    std::uint32_t distance = fget_ulong(f, &error);
    // The distance is checked against the size before it is negated for the seek. In a file of
    // 1000 bytes a distance of 200 puts the base at 800.
    if (error || distance > static_cast<std::uint64_t>(size) ||
        std::fseek(f, -static_cast<long>(distance), SEEK_END) != 0) {
      inform(string_printf("Failed to go to base address in %s", path));
      FAULT(kFaultBase, path);
      return 0;
    }
    std::uint32_t base = static_cast<std::uint32_t>(std::ftell(f));
    fget_ulong(f, &error);  // the signature again
    std::uint32_t directory = fget_ulong(f, &error);
    // The directory offset counts from the base, not from the start of the file: base 800 and
    // offset 150 lead to 950. The sum is made in 64 bits so that a large offset cannot wrap round
    // and pass the test.
    if (error || std::uint64_t{base} + directory > static_cast<std::uint64_t>(size) ||
        std::fseek(f, static_cast<long>(base + directory), SEEK_SET) != 0) {
      FAULT(kFaultTable);
      return 0;
    }
    executable.debug_format = kCodeView;
    cv_load(f, base);
    return 1;
  }
  if (signature[0] == 'F' && signature[1] == 'B') {
    FAULT(kFaultBorland);
    return 0;
  }
  handled = false;
  return 0;
}

}  // namespace

// Follows the DOS header to the NT headers, finds the section that holds the debug directory, and
// tries the directory's CodeView entries in order. On success the file position is part of the
// result.
int find_nb10_record(std::FILE* f) {
  std::uint8_t dos_bytes[PeDosHeader::kSize];
  if (std::fseek(f, 0, SEEK_SET) != 0 || !read_exact(f, dos_bytes, sizeof dos_bytes)) {
    FAULT(kFaultDosHeader);
    return 0;
  }
  PeDosHeader dos = parse_dos_header(dos_bytes);
  std::uint8_t nt_bytes[PeNtHeaders::kSize];
  // Offsets above 0x7fffffff would turn negative where long has 32 bits.
  if (dos.new_header > 0x7fffffffu || std::fseek(f, static_cast<long>(dos.new_header), SEEK_SET) != 0 ||
      !read_exact(f, nt_bytes, sizeof nt_bytes)) {
    FAULT(kFaultNtHeader);
    return 0;
  }
  PeNtHeaders nt = parse_nt_headers(nt_bytes);
  // Directory 6 is the PE format's debug directory.
  PeDataDirectory debug = nt.directories[6];
  const PeSectionHeader* holder = nullptr;
  PeSectionHeader section;
  for (int i = 0; i < nt.number_of_sections; ++i) {
    std::uint8_t bytes[PeSectionHeader::kSize];
    if (!read_exact(f, bytes, sizeof bytes)) {
      FAULT(kFaultSection, 0);
      return 0;
    }
    PeSectionHeader s = parse_section_header(bytes);
    // The first section that covers the address is taken. Its start is compared first so that the
    // unsigned subtraction cannot wrap.
    if (holder == nullptr && s.virtual_address <= debug.virtual_address &&
        debug.virtual_address - s.virtual_address < s.size_of_raw_data) {
      section = s;
      holder = &section;
    }
  }
  if (holder == nullptr) {
    FAULT(kFaultNotFound);
    return 0;
  }
  // Turns a virtual address into a file offset: address 0x5010 in a section loaded at 0x5000 with
  // its data at 0x3200 gives 0x3210.
  std::uint64_t at = std::uint64_t{debug.virtual_address} - section.virtual_address + section.pointer_to_raw_data;
  std::size_t count = debug.size / kDebugEntrySize;
  long size = file_size(f);
  // The entries must lie in the file before they are read.
  if (size < 0 || at + count * kDebugEntrySize > static_cast<std::uint64_t>(size) ||
      std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) {
    FAULT(kFaultNotFound);
    return 0;
  }
  std::vector<std::uint8_t> entries(count * kDebugEntrySize);
  if (!entries.empty() && !read_exact(f, entries.data(), entries.size())) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + i * kDebugEntrySize;
    // Within an entry, byte 12 holds the type and byte 24 the file offset of the data. An entry
    // that is of another type or cannot be read is passed over, so a later one can still match.
    if (u32_at(e + 12) != kCodeViewEntry) continue;
    char signature[4];
    if (std::fseek(f, static_cast<long>(u32_at(e + 24)), SEEK_SET) != 0 || !read_exact(f, signature, 4)) continue;
    if (std::memcmp(signature, "NB10", 4) == 0) return 1;
  }
  return 0;
}

int pdb_read_executable(exeinfo& executable, const char* path) {
  // A database's reading logs a record for many of its functions and
  // modules ("block == 0", "files %d segs %d").
  FaultLogBatch log;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    inform(string_printf("Failed to open %s", path));
    return 0;
  }
  executable.set_path(path);
  inform(string_printf("reading %s", path));
  char mz[2];
  // Checked before the trailer, so that a file without "MZ" is turned away whatever its last bytes
  // say.
  if (std::fseek(f, 0, SEEK_SET) != 0 || !read_exact(f, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') {
    inform(string_printf("%s is not an executable file", path));
    std::fclose(f);
    return 0;
  }
  bool handled = false;
  int result = read_trailer(executable, f, path, handled);
  if (!handled) {
    // The trailer's result counts only when it was handled, which includes its -1. Once an NB10
    // entry is found the result is 1, whatever the loader returns.
    result = 0;
    if (find_nb10_record(f)) {
      executable.debug_format = kCodeView;
      cv_load_pdb(f, path);
      result = 1;
    }
  }
  std::fclose(f);
  return result;
}
