// The DLLs an executable imports, less the system's own: the import
// descriptors of its ".idata" section.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "binkind/binkind.h"
#include "binkind/state.h"
#include "util/zfile.h"

namespace binkind {
namespace {

constexpr const char* kFaultSource = "binkind";
constexpr FaultRecord kFaultDosHeader{298, "DOS Header fread failed\n"};
constexpr FaultRecord kFaultNtHeader{305, "NT Header fread failed\n"};
constexpr FaultRecord kFaultSectionRead{312, "failed to fread"};
constexpr FaultRecord kFaultImportSeek{322, "failed to fseek"};
constexpr FaultRecord kFaultDescriptorRead{329, "failed to fread"};
constexpr FaultRecord kFaultTooManyImports{335, "%lu import descriptors past the first %lu skipped"};
constexpr FaultRecord kFaultFirstNameSeek{347, "failed to fseek"};
constexpr FaultRecord kFaultNameTooLong{352, "DLL name longer than %lu characters at %lx skipped"};
constexpr FaultRecord kFaultNextNameSeek{387, "failed to fseek"};

// Names are upper-cased and then compared whole, so an entry must be in capitals, and each module
// stands here both bare and with ".DLL".
constexpr const char* kSystemDlls[] = {
    "KERNEL",   "KERNEL.DLL",   "KERNEL32", "KERNEL32.DLL", "GDI",      "GDI.DLL",
    "GDI32",    "GDI32.DLL",    "USER",     "USER.DLL",     "USER32",   "USER32.DLL",
    "SYSTEM",   "SYSTEM.DLL",   "SYSTEM32", "SYSTEM32.DLL", "MOUSE",    "MOUSE.DLL",
    "DISPLAY",  "DISPLAY.DLL",  "SOUND",    "SOUND.DLL",    "COMM",     "COMM.DLL",
    "SHELL",    "SHELL.DLL",    "COMMDLG",  "COMMDLG.DLL",  "KEYBOARD", "KEYBOARD.DLL",
    "WIN87EM",  "WIN87EM.DLL",  "BC30RTL",  "BC30RTL.DLL",
};

constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDescriptorSize = 20;
// One byte of the 256 is kept for the terminator, so the longest name that passes has 255
// characters.
constexpr std::size_t kMaxDllName = kNameBufferSize - 1;

// Reads the import descriptors into the state's offsets; false after a
// failure (its record written).
bool collect_imports(BinkindState& s) {
  PeHeaders headers;
  if (!read_pe_headers(s.stream, headers, kFaultDosHeader, kFaultNtHeader)) return false;
  std::uint8_t section[kSectionHeaderSize];
  if (!seek_to(s.stream, headers.sections_offset())) {
    FAULT(kFaultSectionRead);
    return false;
  }
  // Section headers are read one after another until a name begins with ".idata" or a read comes
  // up short.
  do {
    if (std::fread(section, 1, sizeof section, s.stream) != sizeof section) {
      FAULT(kFaultSectionRead);
      return false;
    }
  } while (std::strncmp(reinterpret_cast<const char*>(section), ".idata", 6) != 0);
  std::uint32_t raw_offset = le32(section + 20);
  // The difference between the section's address in memory and its place in the file. With address
  // 0x6000 and file offset 0x2400 it is 0x3C00, so a name at address 0x6100 is found at file
  // offset 0x2500.
  std::uint32_t delta = le32(section + 12) - raw_offset;
  if (!seek_to(s.stream, static_cast<std::int32_t>(raw_offset))) {
    FAULT(kFaultImportSeek);
    return false;
  }
  unsigned long skipped = 0;
  for (;;) {
    std::uint8_t descriptor[kDescriptorSize];
    if (std::fread(descriptor, 1, sizeof descriptor, s.stream) != sizeof descriptor) {
      FAULT(kFaultDescriptorRead);
      return false;
    }
    std::uint32_t stamp = le32(descriptor + 4);
    std::uint32_t name = le32(descriptor + 12);
    // The table ends at a descriptor where both fields are zero. A zero stamp alone is no end,
    // since an import that is not bound has one too.
    if (stamp == 0 && name == 0) break;
    // Descriptors past the array's end are still read, to count them for the record. With 103
    // descriptors, 100 are kept, 3 are reported, and the result is still true.
    if (s.import_count == kMaxImports) {
      ++skipped;
      continue;
    }
    s.import_offsets[s.import_count++] = static_cast<std::int32_t>(name - delta);
  }
  if (skipped != 0) {
    FAULT(kFaultTooManyImports, skipped, static_cast<unsigned long>(kMaxImports));
  }
  return true;
}

// The next stored name that is not a system DLL's, as a fresh buffer; null
// after the last or when a seek fails.
char* next_user_dll(BinkindState& s, const FaultRecord& seek_failed) {
  while (s.import_index < s.import_count) {
    // The index moves on before anything can fail, so after a failed seek the next call goes on
    // with the following name instead of trying this one again.
    std::int32_t offset = s.import_offsets[s.import_index++];
    if (!seek_to(s.stream, offset)) {
      FAULT(seek_failed);
      return nullptr;
    }
    std::string name;
    int c;
    // The loop may take one character more than is allowed, which is how a long name shows: 255
    // characters stop at their terminator, while a 256th makes the size test below skip the name.
    // The end of the file ends a name just as a zero byte does.
    while ((c = std::fgetc(s.stream)) != EOF && c != 0 && name.size() <= kMaxDllName) {
      name += static_cast<char>(c);
    }
    if (name.size() > kMaxDllName) {
      FAULT(kFaultNameTooLong, static_cast<unsigned long>(kMaxDllName),
            static_cast<unsigned long>(offset));
      continue;
    }
    if (is_system_dll(name.c_str())) continue;
    // No pointer to the buffer is kept here, so it belongs to the caller from the return on.
    auto* buffer = static_cast<char*>(checked_malloc(kNameBufferSize));
    if (buffer == nullptr) return nullptr;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return buffer;
  }
  return nullptr;
}

}  // namespace

bool is_system_dll(const char* name) {
  std::string upper(name);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which plain char can give for bytes above 127.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::any_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                     [&upper](const char* system) { return upper == system; });
}

char* get_first_dll() {
  BinkindState& s = state();
  if (s.stream == nullptr || !collect_imports(s)) return nullptr;
  return next_user_dll(s, kFaultFirstNameSeek);
}

char* get_next_dll() {
  BinkindState& s = state();
  if (s.stream == nullptr) return nullptr;
  return next_user_dll(s, kFaultNextNameSeek);
}

}  // namespace binkind
