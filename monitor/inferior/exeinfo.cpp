/*
 * Loads the debug information of a program's executables and later ties those files to the images
 * found in the running process. read_all splits the file list, makes one exeinfo per name and has
 * it read; read_headers and find_debug_info settle debug_format and debug_base and leave the
 * stream where the Borland or CodeView loader starts. Modules are reached through an ExeinfoHost,
 * with a do-nothing one standing in until a host is set. relocate_all walks the files that
 * read_all stored, so it has to run after it. The host and the current executable are file-wide
 * pointers that own nothing.
 */
#include "monitor/inferior/exeinfo.h"

#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "monitor/reader/reader.h"
#include "monitor/inferior/target_access.h"
#include "util/bytes.h"
#include "util/fault.h"
#include "util/format.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace {
// Fault records of this source ("exeinfo").
constexpr const char* kFaultSource = "exeinfo";
// Three of these records share the text "Failed to fseek" (788, 983 and 1010), so the number is
// what tells the failing place. Texts with a % need the matching argument at the FAULT call.
constexpr FaultRecord kFaultNoImage{199, "Could not find NTHeader for EXE"};
constexpr FaultRecord kFaultSideFileSeek{788, "Failed to fseek"};
constexpr FaultRecord kFaultEnd{943, "Failed to go to end of %s"};
constexpr FaultRecord kFaultBase{963, "Failed to go to base address in %s"};
constexpr FaultRecord kFaultBorlandSkip{983, "Failed to fseek"};
constexpr FaultRecord kFaultBorlandMagic{1000, "Unexpected magic no of %x"};
constexpr FaultRecord kFaultDirectory{1010, "Failed to fseek"};

// Stands in front of the version word in both places where the older Borland data is looked for:
// after the DOS image and behind the debug base.
constexpr std::uint16_t kBorlandMagic = 0x52FB;
// Found where the directory offset belongs, this value means that there is no CodeView directory
// and that Borland data follows.
constexpr std::uint32_t kBorlandDirectory = 0xFFFFFFFF;
// Longest executable path for which a side file is tried: 511 characters pass, 512 do not.
constexpr std::size_t kMaxSidePath = 511;
constexpr std::size_t kPathEntries = PATH_MAX_ENTRIES + 1;

// A host that drops everything, for a list used before the core is up.
class NoHost : public ExeinfoHost {
 public:
  void information(const char*) override {}
  void set_error(const char*) override {}
  void create_module_table() override {}
  // With null here, read_all sees no change between its two last_module calls and leaves the
  // file's first_module and last_module alone.
  Module* last_module() override { return nullptr; }
  Module* module_after(Module*) override { return nullptr; }
  void relocate_module(Module*, std::int32_t, exeinfo&) override {}
  void load_modules() override {}
  void plant_entry_breakpoints() override {}
};

NoHost no_host;
// Borrowed: whoever sets the host keeps it alive while it is installed. Null selects no_host, so
// callers of exeinfo_host() need no null check.
ExeinfoHost* installed_host = nullptr;
// Borrowed as well; read_all points it at objects that ExeinfoList keeps in files_.
exeinfo* current = nullptr;

void inform(const std::string& text) { exeinfo_host()->information(text.c_str()); }

// Takes N or F, then B, then two decimal digits, such as "NB09" or "FB09". The four characters
// come straight from the file and have no terminating zero, so string functions must not be used
// on them.
bool is_debug_signature(const char s[4]) {
  return (s[0] == 'N' || s[0] == 'F') && s[1] == 'B' && s[2] >= '0' && s[2] <= '9' && s[3] >= '0' &&
         s[3] <= '9';
}

bool is_mz_signature(const char s[2]) { return s[0] == 'M' && s[1] == 'Z'; }

bool read_exact(std::FILE* stream, void* buffer, std::size_t size) {
  return std::fread(buffer, 1, size, stream) == size;
}

// Gives -1 on failure and otherwise puts the stream back where it was, so it can be called in the
// middle of a read.
long file_size_of(std::FILE* stream) {
  long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(stream);
  std::fseek(stream, here, SEEK_SET);
  return size;
}

// A length-prefixed name of an NE table at the stream's position.
bool read_counted_name(std::FILE* stream, std::string& name) {
  bool error = false;
  std::uint8_t length = fget_uchar(stream, &error);
  if (error) return false;
  name.resize(length);
  // A length of 0 is a valid, empty name and counts as success without touching the stream again.
  return length == 0 || read_exact(stream, name.data(), length);
}

bool default_finder(const char* name, const std::vector<std::string>& dirs, std::string& found) {
  std::vector<char*> entries;
  // The entries only borrow the strings of dirs, which outlive the call; the cast is there because
  // find_in_dirs takes plain char pointers.
  for (const std::string& d : dirs) entries.push_back(const_cast<char*>(d.c_str()));
  char* path = nullptr;
  if (!find_in_dirs(name, &path, static_cast<int>(entries.size()), entries.data())) return false;
  found = path;
  // find_in_dirs hands over the path it found, so it is copied into found first and then released
  // with zfree.
  zfree(path);
  return true;
}
}  // namespace

ExeinfoList* exeinfos = nullptr;

exeinfo* current_exeinfo() { return current; }
void set_current_exeinfo(exeinfo* executable) { current = executable; }
ExeinfoHost* exeinfo_host() { return installed_host ? installed_host : &no_host; }
void ExeinfoList::set_host(ExeinfoHost* host) { installed_host = host; }

// --- names -----------------------------------------------------------------

const std::string& exeinfo::base_name() {
  // Worked out on first use and kept; read_executable clears the flag when it sets a new path.
  // Only a backslash separates directories here, so a path written with forward slashes comes back
  // whole.
  if (!has_base_name_) {
    std::size_t slash = path_.find_last_of('\\');
    base_name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    has_base_name_ = true;
  }
  return base_name_;
}

// Keeps the directory part: "C:\bin\prog.exe" gives "C:\bin\prog". It is cached under its own
// flag, which read_executable clears together with that of base_name.
const std::string& exeinfo::name_without_extension() {
  if (!has_name_without_extension_) {
    std::size_t dot = path_.find_last_of('.');
    name_without_extension_ = dot == std::string::npos ? path_ : path_.substr(0, dot);
    has_name_without_extension_ = true;
  }
  return name_without_extension_;
}

// --- reading ---------------------------------------------------------------

int exeinfo::read_executable(const char* path) {
  std::FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) {
    inform(string_printf("Failed to open %s", path));
    return 0;
  }
  inform(string_printf("reading %s", path));
  path_ = path;
  has_base_name_ = has_name_without_extension_ = false;
  // Any failure in the headers leads to the side file, be it a file without the MZ signature or
  // one that carries no debug signature at its end.
  if (!read_headers(stream)) {
    std::fclose(stream);
    // The side file has the executable's name with the extension ".tds"; a
    // '.' in a directory name is no extension.
    std::string side = path;
    std::size_t slash = side.find_last_of('\\');
    std::size_t dot = side.find_last_of('.');
    // "C:\a.b\prog" has its last dot before the last backslash, so it has no extension to replace
    // and the read ends here; "C:\a.b\prog.exe" goes on to "C:\a.b\prog.tds".
    if (side.size() > kMaxSidePath || dot == std::string::npos ||
        (slash != std::string::npos && dot < slash))
      return 0;
    side.replace(dot, std::string::npos, ".tds");
    stream = std::fopen(side.c_str(), "rb");
    if (stream == nullptr) return 0;
    debug_format = kCodeView;
    // The side file is debug data from its first byte: the signature is at 0 and the directory
    // offset at 4 counts from the start of the file, hence a base of 0.
    debug_base = 0;
    char signature[4];
    bool error = false;
    if (!read_exact(stream, signature, 4) || !is_debug_signature(signature)) {
      std::fclose(stream);
      return 0;
    }
    inform(string_printf("reading %s", side.c_str()));
    std::uint32_t directory = fget_ulong(stream, &error);
    long size = file_size_of(stream);
    // The size is tested for being negative before it is cast; as an unsigned number, -1 would let
    // every directory offset pass.
    if (error || size < 0 || directory >= static_cast<std::uint64_t>(size) ||
        std::fseek(stream, static_cast<long>(directory), SEEK_SET) != 0) {
      inform(string_printf("Failed to go to codeview directory in %s", path));
      FAULT(kFaultSideFileSeek);
      std::fclose(stream);
      return 0;
    }
  }
  int ok;
  if (debug_format == kBorlandOld || debug_format == kBorlandOldV4) {
    ok = borland_load(stream, borland_version);
    // The leading :: picks the free function; without it the name would mean the member that is
    // being assigned.
    if (ok) borland_model = static_cast<std::uint16_t>(::borland_model());
  } else {
    // The stream already stands at the CodeView directory, whether find_debug_info or the
    // side-file branch above put it there.
    ok = cv_load(stream, debug_base);
  }
  std::fclose(stream);
  return ok ? 1 : 0;
}

// Also records the kind: pe is set for "PE" only, and read_headers uses it to decide whether the
// NE tables are read.
bool exeinfo::check_new_header(const char signature[2]) {
  if (signature[0] == 'N' && signature[1] == 'E') return true;
  if (signature[0] == 'P' && signature[1] == 'E') {
    pe = true;
    return true;
  }
  return false;
}

int exeinfo::read_headers(std::FILE* stream) {
  const char* path = path_.c_str();
  char mz[2];
  if (!read_exact(stream, mz, 2) || !is_mz_signature(mz)) {
    inform(string_printf("%s is not an executable file", path));
    return 0;
  }
  bool error = false;
  std::uint16_t last_page = fget_ushort(stream, &error);
  std::uint16_t pages = fget_ushort(stream, &error);
  std::int64_t size = std::int64_t{pages} * 512;
  // The header counts 512-byte pages including the last one, and last_page tells how many bytes of
  // that one are used, 0 meaning all of it. With 3 pages and last_page 100 the image has 1536 -
  // 512 + 100 = 1124 bytes.
  if (last_page != 0) size = size - 512 + last_page;
  // A header with 0 pages and a last_page of 100 gives -412, which is why the sum is signed and 64
  // bits wide; such an image counts as empty.
  dos_image_size = size < 0 ? 0 : static_cast<std::uint32_t>(size);
  if (error || std::fseek(stream, 20, SEEK_SET) != 0) {
    inform(string_printf("Failed to read %s", path));
    return 0;
  }
  initial_ip = fget_ushort(stream, &error);
  initial_cs = fget_ushort(stream, &error);
  if (error) {
    inform(string_printf("Failed to read %s", path));
    return 0;
  }
  if (std::fseek(stream, 60, SEEK_SET) != 0) {
    inform(string_printf("Failed to find new exe offset in %s", path));
    return 0;
  }
  // The DOS header holds the offset of the NE or PE header at byte 60. An offset of 0, one outside
  // the file or one leading to another signature is no error: the file is then handled as a plain
  // DOS executable.
  new_header_offset = fget_ulong(stream, &error);
  if (error) {
    inform(string_printf("Failed to find new exe offset in %s", path));
    return 0;
  }
  char signature[2];
  // The offset is compared with LONG_MAX before the cast because long has 32 bits on Windows,
  // where a larger value would turn into a negative position.
  if (new_header_offset != 0 && new_header_offset <= static_cast<std::uint32_t>(LONG_MAX) &&
      std::fseek(stream, static_cast<long>(new_header_offset), SEEK_SET) == 0 &&
      read_exact(stream, signature, 2) && check_new_header(signature)) {
    if (!pe && !read_ne_tables(stream)) return 0;
    if (!find_debug_info(stream)) return 0;
    has_new_header = true;
    return 1;
  }
  has_new_header = false;
  // In a DOS executable the Borland data comes directly after the image, so the computed image
  // size is also its position.
  if (std::fseek(stream, static_cast<long>(dos_image_size), SEEK_SET) != 0) {
    inform(string_printf("Failed to read %s", path));
    return 0;
  }
  error = false;
  std::uint16_t magic = fget_ushort(stream, &error);
  if (!error && magic == kBorlandMagic) {
    std::uint16_t version = fget_ushort(stream, &error);
    if (!error) {
      borland_version = version;
      debug_format = version >= 1024 ? kBorlandOldV4 : kBorlandOld;
      std::fseek(stream, -2, SEEK_CUR);
      return 1;
    }
  }
  // Where the stream stands after the failed Borland test does not matter, as find_debug_info
  // positions itself from the end of the file.
  return find_debug_info(stream);
}

int exeinfo::find_debug_info(std::FILE* stream) {
  const char* path = path_.c_str();
  long size = file_size_of(stream);
  // The last 8 bytes of the file are a signature and the distance from the end of the file back to
  // the debug base. A shorter file cannot hold them.
  if (size < 8 || std::fseek(stream, -8, SEEK_END) != 0) {
    inform(string_printf("Failed to go to end of %s", path));
    FAULT(kFaultEnd, path);
    return 0;
  }
  char signature[4];
  if (!read_exact(stream, signature, 4) || !is_debug_signature(signature)) {
    inform(string_printf("No debugging information present in %s", path));
    return 0;
  }
  bool error = false;
  std::uint32_t distance = fget_ulong(stream, &error);
  // The base must leave room for its own signature and offset in the file.
  if (error || distance < 8 || distance > static_cast<std::uint64_t>(size) ||
      std::fseek(stream, -static_cast<long>(distance), SEEK_END) != 0) {
    inform(string_printf("Failed to go to base address in %s", path));
    FAULT(kFaultBase, path);
    return 0;
  }
  // In a file of 10000 bytes with a distance of 3000 the base is 7000. The same kind of signature
  // has to stand there again, followed by the directory offset, which counts from this base.
  debug_base = static_cast<std::uint32_t>(std::ftell(stream));
  char again[4];
  if (!read_exact(stream, again, 4) || !is_debug_signature(again)) {
    std::string found;
    for (char c : again) {
      if (c == '\0') break;
      found.push_back(c);
    }
    inform(string_printf("2nd debugging signature not found - found %s", found.c_str()));
    return 0;
  }
  std::uint32_t directory = fget_ulong(stream, &error);
  if (error) {
    inform(string_printf("Failed to go to codeview directory in %s", path));
    FAULT(kFaultDirectory);
    return 0;
  }
  if (directory == kBorlandDirectory) {
    debug_format = kBorlandOld;
    if (std::fseek(stream, 8, SEEK_CUR) != 0) {
      FAULT(kFaultBorlandSkip);
      return 0;
    }
    std::uint16_t magic = fget_ushort(stream, &error);
    if (!error && magic == kBorlandMagic) {
      std::uint16_t version = fget_ushort(stream, &error);
      borland_version = version;
      // The version decides the variant: 1023 gives kBorlandOld, 1024 and above give
      // kBorlandOldV4. read_headers draws the same line.
      debug_format = version >= 1024 ? kBorlandOldV4 : kBorlandOld;
      std::fseek(stream, -4, SEEK_CUR);
    } else {
      FAULT(kFaultBorlandMagic, magic);
    }
    return 1;
  }
  debug_format = kCodeView;
  // The directory must start inside the file.
  std::uint64_t at = std::uint64_t{debug_base} + directory;
  // Eight bytes past the base have been read by now, so they are taken off the relative seek: with
  // base 7000 and directory 2000 the stream moves from 7008 by 1992 to 9000. The sum is made in 64
  // bits so that a huge offset cannot wrap round and pass the size test.
  if (at >= static_cast<std::uint64_t>(size) ||
      std::fseek(stream, static_cast<long>(directory) - 8, SEEK_CUR) != 0) {
    inform(string_printf("Failed to go to codeview directory in %s", path));
    FAULT(kFaultDirectory);
    return 0;
  }
  return 1;
}

int exeinfo::read_ne_tables(std::FILE* stream) {
  const long header = static_cast<long>(new_header_offset);
  if (std::fseek(stream, header, SEEK_SET) != 0) {
    inform("Failed to seek to new exe header");
    return 0;
  }
  bool error = false;
  fget_ulong(stream, &error);  // "NE" and the linker version
  ne.entry_table_offset = fget_ushort(stream, &error);
  ne.entry_table_length = fget_ushort(stream, &error);
  // The fields are read in file order and the gaps skipped: from byte 8 this goes to 30, the
  // module reference count, and the skip of 4 below goes from 34 to 38, the resident name table.
  // Adding or dropping a read means changing these distances.
  std::fseek(stream, 22, SEEK_CUR);
  ne.module_reference_count = fget_ushort(stream, &error);
  ne.nonresident_name_size = fget_ushort(stream, &error);
  std::fseek(stream, 4, SEEK_CUR);
  ne.resident_name_offset = fget_ushort(stream, &error);
  ne.module_reference_offset = fget_ushort(stream, &error);
  ne.imported_name_offset = fget_ushort(stream, &error);
  ne.nonresident_name_offset = fget_ushort(stream, &error);
  if (error) {
    inform("Failed to seek to new exe header");
    return 0;
  }

  // Entry table: bundles of a count and a kind, read within its length.
  std::vector<std::uint8_t> table(ne.entry_table_length);
  if (std::fseek(stream, header + ne.entry_table_offset, SEEK_SET) != 0 ||
      (!table.empty() && !read_exact(stream, table.data(), table.size()))) {
    inform("Failed to find entry table");
    return 0;
  }
  ByteCursor bundles(table.data(), table.size());
  // A bundle begins with two bytes, so a single byte left over ends the table just as a count of 0
  // does.
  while (bundles.remaining() >= 2) {
    std::uint8_t count = bundles.get_u8();
    if (count == 0) break;
    std::uint8_t kind = bundles.get_u8();
    // A bundle of kind 0 has no entry bytes after its head; the loop is not entered and the next
    // head follows at once.
    for (int i = 0; i < count && kind != 0; ++i) {
      NeEntry entry{};
      entry.flags = bundles.get_u8();
      // Kind FFh marks movable entries of 6 bytes, each with its own segment number. For other
      // kinds an entry has 3 bytes, flags and offset, and the kind itself is the segment.
      if (kind == 0xFF) {
        bundles.skip(2);  // int 3Fh
        entry.segment = bundles.get_u8();
      } else {
        entry.segment = kind;
      }
      entry.offset = bundles.get_u16();
      // An entry cut off by the end of the table is dropped, while the complete ones before it
      // stay.
      if (bundles.error()) break;
      ne_entries.push_back(entry);
    }
    if (bundles.error()) break;
  }

  if (std::fseek(stream, header + ne.module_reference_offset, SEEK_SET) != 0) {
    inform("Failed to find module reference table");
    return 0;
  }
  std::vector<std::uint16_t> references;
  // The offsets are collected before a name is read, because reading a name moves the stream away
  // from the reference table.
  for (int i = 0; i < ne.module_reference_count; ++i) {
    std::uint16_t offset = fget_ushort(stream, &error);
    if (error) break;
    references.push_back(offset);
  }
  for (std::uint16_t offset : references) {
    std::string name;
    if (std::fseek(stream, header + ne.imported_name_offset + offset, SEEK_SET) != 0 ||
        !read_counted_name(stream, name)) {
      inform("failed to seek");
      continue;
    }
    ne_module_references.push_back(name);
  }

  std::string name;
  // The first string of the resident name table is the module's own name, so one read is enough.
  // It is put in upper case below, for the letters a to z only.
  if (std::fseek(stream, header + ne.resident_name_offset, SEEK_SET) != 0 ||
      !read_counted_name(stream, name)) {
    inform("Failed to seek to resident names");
    return 0;
  }
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  ne_module_name = name;

  winout_printf("\nexeinfo %s", format_pointer(this).c_str());
  if (first_module == nullptr)
    winout_printf("\nfirst_module - initial module");
  else
    winout_printf("\n** first_module %s", format_pointer(first_module).c_str());
  if (last_module == nullptr)
    winout_printf("\nlast_module - initial module");
  else
    winout_printf("\n** last_module %s", format_pointer(last_module).c_str());
  return 1;
}

// --- addresses -------------------------------------------------------------

bool exeinfo::is_static_address(std::uint32_t address) const {
  // image is null until relocate_all finds the loaded image, and up to then no address counts as
  // static.
  return image != nullptr && image->in_static_data(address);
}

// Heap is what remains: neither static data nor strictly between esp and the top of the stack.
// With esp 12F000h and a top of 130000h, 12F800h is stack and 150000h is heap. The segment
// argument is not used.
bool exeinfo::is_heap_address(std::uint16_t, std::uint32_t address) const {
  if (is_static_address(address)) return false;
  TargetAccess& target = current_target();
  std::uint32_t esp = target.frame().esp();
  return !(esp < address && address < target.stack_top());
}

void exeinfo::record_section_bases(const NTHeader& image) {
  // Sections are numbered from 1, so there is one slot more than there are sections, and slot 0
  // stays 0.
  section_bases_.assign(image.section_count() + 1, 0);
  for (std::uint32_t s = 1; s <= image.section_count(); ++s) section_bases_[s] = image.section_va(s);
}

// --- the list ----------------------------------------------------------------

std::vector<std::string> ExeinfoList::split_file_list(char* text) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string buffer(std::strlen(path) + 1, '\0');
    char* entries[kPathEntries] = {};
    int count = 0;
    split_path_list(path, buffer.data(), entries, &count);
    // The entries point into buffer, which ends with this block, so they are copied into dirs.
    for (int i = 0; i < count; ++i) dirs.emplace_back(entries[i]);
  }
  std::vector<std::string> names;
  char* p = text;
  while (p != nullptr && *p != '\0') {
    char* blank = std::strchr(p, ' ');
    // The caller's text is cut up in place, so it must be writable; read_all passes a copy. Blanks
    // in a row give empty pieces, which are left out, and a path containing a blank comes apart
    // into two names.
    if (blank != nullptr) *blank = '\0';
    if (*p != '\0') names.emplace_back(p);
    p = blank != nullptr ? blank + 1 : nullptr;
  }
  if (names.empty()) return names;
  std::size_t slash = names[0].find_last_of('\\');
  exe_directory_ = slash == std::string::npos ? std::string() : names[0].substr(0, slash);
  if (slash != std::string::npos) dirs.push_back(exe_directory_);
  FileFinder finder = finder_ ? finder_ : default_finder;
  for (std::size_t i = 1; i < names.size(); ++i) {
    // Only bare names are searched for, and only when the first name has a directory. In
    // "C:\bin\a.exe b.dll" b.dll is looked up in the PATH directories and C:\bin; a name that is
    // not found stays as written.
    if (exe_directory_.empty() || names[i].find('\\') != std::string::npos) continue;
    std::string found;
    if (finder(names[i].c_str(), dirs, found)) names[i] = found;
  }
  return names;
}

int ExeinfoList::read_all(const char* file_list) {
  ExeinfoHost* host = exeinfo_host();
  int count = 0;
  host->create_module_table();
  std::string text = file_list ? file_list : "";
  std::vector<std::string> names = split_file_list(text.data());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto file = std::make_unique<exeinfo>(i > 0);
    // Set before the read so that code running during it can reach this file through
    // current_exeinfo().
    set_current_exeinfo(file.get());
    // The modules this file adds follow the last one there is now.
    Module* before = host->last_module();
    int read = reader_ ? reader_(*file, names[i].c_str()) : file->read_executable(names[i].c_str());
    if (read == 1) {
      Module* last = host->last_module();
      if (last != before) {
        // A null before means that there were no modules yet, so the host has to answer
        // module_after(null) with its first module.
        file->first_module = host->module_after(before);
        file->last_module = last;
      }
      ++count;
    }
    // Files that failed are kept too, which holds the order of the names. Moving the pointer does
    // not move the object, so the current executable set above stays valid.
    files_.push_back(std::move(file));
  }
  if (count == 0) {
    host->set_error(string_printf("failed to read %s - see information messages",
                                names.empty() ? "" : names[0].c_str())
                        .c_str());
    return 0;
  }
  set_current_exeinfo(files_[0].get());
  // The first file's format alone picks the post-processing for the whole list.
  if (files_[0]->debug_format == kBorlandOld || files_[0]->debug_format == kBorlandOldV4)
    borland_post_process();
  else
    cv_post_process();
  return 1;
}

void ExeinfoList::relocate_all(const ImageList& images) {
  ExeinfoHost* host = exeinfo_host();
  for (const auto& file : files_) {
    if (file->debug_format == kNoDebugInfo) continue;
    const NTHeader* image = find_ntheader(images, file->base_name().c_str());
    if (image == nullptr) {
      FAULT(kFaultNoImage);
      continue;
    }
    file->image = image;
    // The unsigned difference is read as a signed one, so an image loaded lower gives a negative
    // shift: base 10000000h and load base 400000h give -FC00000h. base is updated next, so a
    // second call with the same load base shifts by 0.
    std::int32_t delta = static_cast<std::int32_t>(image->load_base() - file->base);
    file->base = image->load_base();
    if (file->first_module != nullptr) {
      for (Module* m = file->first_module; m != nullptr; m = host->module_after(m)) {
        host->relocate_module(m, delta, *file);
        // last_module is included in the walk. Without this stop the loop would run on into the
        // modules of the files read later and shift them by the wrong delta.
        if (m == file->last_module) break;
      }
    }
    file->record_section_bases(*image);
  }
  // Called once, after the loop has gone through all the files.
  host->load_modules();
}

void ExeinfoList::plant_entry_breakpoints() { exeinfo_host()->plant_entry_breakpoints(); }

void ExeinfoList::set_exclusions(const char* executable, std::vector<std::string> modules) {
  // An executable that is already listed has its modules replaced, not extended. This keeps one
  // entry per executable, which lets is_module_excluded stop at the first match.
  for (ExeExclusion& e : exclusions_) {
    if (e.executable == executable) {
      e.modules = std::move(modules);
      return;
    }
  }
  exclusions_.push_back(ExeExclusion{executable, std::move(modules)});
}

bool ExeinfoList::is_module_excluded(const char* executable, const char* module) const {
  for (const ExeExclusion& e : exclusions_) {
    if (e.executable != executable) continue;
    for (const std::string& m : e.modules)
      if (m == module) return true;
    return false;
  }
  return false;
}
