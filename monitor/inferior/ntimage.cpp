/*
 * Copies the headers and section table of a PE image, from a file or from the process's memory,
 * and answers section and static-data questions from that copy. Both routes parse the DOS header,
 * follow its new_header to the NT headers and take the section table directly behind them. The
 * file route stops at the first failed read, while the memory route carries on with whatever its
 * buffers hold. The module name comes last, because finding it in the export directory needs the
 * section table.
 */
#include "monitor/inferior/ntimage.h"

#include <cstring>

#include "monitor/inferior/target_access.h"
#include "util/fault.h"

namespace {
// Fault records of this source ("ntimage").
constexpr const char* kFaultSource = "ntimage";
constexpr FaultRecord kFaultCreateFile{54, "Create File failed"};
constexpr FaultRecord kFaultSeekDos{62, "SetFilePointer failed "};
constexpr FaultRecord kFaultReadDos{73, "Failed to read dll dos_header"};
constexpr FaultRecord kFaultSeekNt{82, "SetFilePointer failed"};
constexpr FaultRecord kFaultReadNt{92, "ReadFile failed"};
constexpr FaultRecord kFaultSeekSections{104, "SetFilePointer failed"};
constexpr FaultRecord kFaultReadSection{115, "Failed to ReadFile"};
constexpr FaultRecord kFaultNoData{122, "Failed to find .data section"};
constexpr FaultRecord kFaultNoBss{126, "Failed to find .bss section"};
constexpr FaultRecord kFaultSectionVa{204, "section %u max %u"};
constexpr FaultRecord kFaultSectionSize{216, "segment index has exceeded max no of sections!"};
constexpr FaultRecord kFaultNoEdata{235, "Failed to find .edata"};
constexpr FaultRecord kFaultSeekEdata{249, "Failed to lseek to .edata raw data"};
constexpr FaultRecord kFaultReadEdata{261, "Failed to read .edata dir"};
constexpr FaultRecord kFaultSeekName{271, "Failed to lseek to .edata Name"};
constexpr FaultRecord kFaultReadName{284, "Failed to read char Name byte %x"};
constexpr FaultRecord kFaultNotFound{393, "Could not find NTHeader matching name [%s]"};
constexpr FaultRecord kFaultMemoryCtor{140, "Start of NTHeader ctor 2"};
constexpr FaultRecord kFaultNoEdataSection{305, "failed to find edata section"};
constexpr FaultRecord kFaultExportNameCut{331, "export name longer than %u characters cut"};

constexpr std::size_t kMaxExportName = 255;
// The memory form's buffer: 139 characters and the NUL.
constexpr std::size_t kMaxMemoryExportName = 139;
const char kNoName[] = "?DLL";

bool equal_ignoring_case(const std::string& a, const char* b) {
  // Equal lengths are settled first, so the loop can index both strings with one counter. Only A
  // to Z are folded; other bytes must match exactly. b must not be null.
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// start <= address < start + size, without wrapping at 4 GB.
bool in_range(std::uint32_t address, std::uint64_t start, std::uint64_t size) {
  // The end is a 64-bit sum: start 0xFFFFF000 with size 0x2000 ends at 0x100001000, so 0xFFFFFFFF
  // counts as inside, where a 32-bit end of 0x1000 would exclude it. A size of 0 matches no
  // address.
  return address >= start && address < start + size;
}
}  // namespace

NTHeader::NTHeader(std::uint32_t load_base) : load_base_(load_base) {}

NTHeader::NTHeader(ImageSource* source, std::uint32_t load_base, const char* module_name,
                   const char* file_name)
    : load_base_(load_base) {
  // Owns the file opened here until the constructor returns, since source is then a plain pointer
  // to it and is still needed for the export name.
  std::unique_ptr<FileImageSource> opened;
  if (source == nullptr) {
    opened = std::make_unique<FileImageSource>(file_name);
    if (!opened->valid()) FAULT(kFaultCreateFile);
    source = opened.get();
  }
  // After a failed header read no name is set, not even one passed in, so find_ntheader passes
  // over this image.
  if (!read_headers(*source)) return;
  if (module_name != nullptr)
    set_module_name(module_name);
  else
    module_name_from_exports(*source);
}

bool NTHeader::read_headers(ImageSource& source) {
  if (!source.seek(0)) {
    FAULT(kFaultSeekDos);
    return false;
  }
  std::uint8_t dos[PeDosHeader::kSize];
  if (!source.read(dos, sizeof dos)) {
    FAULT(kFaultReadDos);
    return false;
  }
  dos_ = parse_dos_header(dos);
  if (!source.seek(dos_.new_header)) {
    FAULT(kFaultSeekNt);
    return false;
  }
  std::uint8_t nt[PeNtHeaders::kSize];
  if (!source.read(nt, sizeof nt)) {
    FAULT(kFaultReadNt);
    return false;
  }
  nt_ = parse_nt_headers(nt);
  data_start_ = nt_.base_of_data;
  data_size_ = nt_.size_of_initialized_data;
  if (!source.seek(dos_.new_header + static_cast<std::uint32_t>(PeNtHeaders::kSize))) {
    FAULT(kFaultSeekSections);
    return false;
  }
  // The count in the header is only a claim: the table holds the sections
  // that could really be read.
  for (std::uint32_t i = 0; i < nt_.number_of_sections; ++i) {
    std::uint8_t bytes[PeSectionHeader::kSize];
    if (!source.read(bytes, sizeof bytes)) {
      FAULT(kFaultReadSection);
      // The count follows the table, not the header: if the header claims 5 sections and the third
      // read fails, 2 are kept and section(3) returns null.
      section_count_ = static_cast<std::uint32_t>(sections_.size());
      return false;
    }
    sections_.push_back(parse_section_header(bytes));
  }
  section_count_ = static_cast<std::uint32_t>(sections_.size());
  const PeSectionHeader* data = find_section(".data");
  if (data == nullptr)
    FAULT(kFaultNoData);
  else
    data_section_ = static_cast<int>(data - sections_.data());
  // A missing .data or .bss section is recorded but does not fail the read; the caller still goes
  // on to the module name.
  if (find_section(".bss") == nullptr) FAULT(kFaultNoBss);
  return true;
}

void NTHeader::set_headers(const PeDosHeader& dos, const PeNtHeaders& nt,
                           std::vector<PeSectionHeader> sections) {
  // Replaces everything taken from the headers, including the first static range. A different
  // range must therefore be set after this call, as from_memory does, or it is overwritten here.
  dos_ = dos;
  nt_ = nt;
  sections_ = std::move(sections);
  section_count_ = static_cast<std::uint32_t>(sections_.size());
  data_start_ = nt_.base_of_data;
  data_size_ = nt_.size_of_initialized_data;
  const PeSectionHeader* data = find_section(".data");
  // Kept as an index, with -1 for none, so it does not depend on where the vector stores its
  // elements.
  data_section_ = data == nullptr ? -1 : static_cast<int>(data - sections_.data());
}

const PeSectionHeader* NTHeader::find_section(const char* name) const {
  // With duplicate names the first section in table order wins. The pointer returned leads into
  // sections_ and is good only until that vector changes.
  for (const PeSectionHeader& s : sections_)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

const PeSectionHeader* NTHeader::section(std::uint32_t n) const {
  // Rejecting 0 here also keeps n - 1 from wrapping to a huge index. The upper check relies on
  // section_count_ matching the size of sections_, which read_headers and set_headers both
  // maintain.
  if (n < 1 || n > section_count_) return nullptr;
  return &sections_[n - 1];
}

std::uint32_t NTHeader::section_va(std::uint32_t n) const {
  const PeSectionHeader* s = section(n);
  if (s == nullptr) {
    FAULT(kFaultSectionVa, n, section_count_);
    return 0;
  }
  return s->virtual_address;
}

std::uint32_t NTHeader::section_size(std::uint32_t n) const {
  const PeSectionHeader* s = section(n);
  if (s == nullptr) {
    FAULT(kFaultSectionSize);
    return 0;
  }
  return s->virtual_size;
}

std::uint32_t NTHeader::data_section_start() const {
  return data_section_ < 0 ? 0 : sections_[static_cast<std::size_t>(data_section_)].virtual_address;
}

std::uint32_t NTHeader::data_section_size() const {
  return data_section_ < 0 ? 0 : sections_[static_cast<std::size_t>(data_section_)].virtual_size;
}

bool NTHeader::in_static_data(std::uint32_t address) const {
  // Widened before the additions, so base plus start cannot wrap either. With base 0x400000, start
  // 0x5000 and size 0x1000, addresses 0x405000 to 0x405FFF are inside. Without a .data section the
  // second range has size 0 and matches nothing.
  std::uint64_t base = load_base_;
  return in_range(address, base + data_start_, data_size_) ||
         in_range(address, base + data_section_start(), data_section_size());
}

int NTHeader::module_name_from_exports(ImageSource& source) {
  // Set before anything can fail, so each early return below leaves this placeholder; a name that
  // breaks off halfway is dropped, not kept in part.
  set_module_name(kNoName);
  const PeSectionHeader* edata = find_section(".edata");
  if (edata == nullptr) {
    FAULT(kFaultNoEdata);
    return 0;
  }
  if (!source.seek(edata->pointer_to_raw_data)) {
    FAULT(kFaultSeekEdata);
    return 0;
  }
  std::uint8_t bytes[PeExportDirectory::kSize];
  if (!source.read(bytes, sizeof bytes)) {
    FAULT(kFaultReadEdata);
    return 0;
  }
  PeExportDirectory directory = parse_export_directory(bytes);
  // The name's file offset: its address less the section's distance between
  // address and file position.
  std::uint32_t offset = directory.name - (edata->virtual_address - edata->pointer_to_raw_data);
  // For example, a section at address 0x6000 with raw data at 0x2400 lies 0x3C00 apart, so a name
  // at 0x6032 is found at file offset 0x2432.
  if (!source.seek(offset)) {
    FAULT(kFaultSeekName);
    return 0;
  }
  std::string name;
  int bytes_read = 0;
  // A name of 255 characters or more ends the loop without its NUL being read, and the result is
  // then 255. A shorter name counts its NUL: "A.DLL" returns 6.
  while (name.size() < kMaxExportName) {
    char c = 0;
    if (!source.read(&c, 1)) {
      FAULT(kFaultReadName, static_cast<unsigned>(bytes_read));
      return 0;
    }
    ++bytes_read;
    if (c == '\0') break;
    name.push_back(c);
  }
  set_module_name(name);
  return bytes_read;
}

std::unique_ptr<NTHeader> NTHeader::from_memory(TargetAccess& target, std::uint32_t load_base,
                                                const char* module_name) {
  // Recorded on every call as a mark that this route was taken, not as a failure.
  FAULT(kFaultMemoryCtor);
  auto image = std::make_unique<NTHeader>(load_base);
  std::uint8_t dos_bytes[PeDosHeader::kSize];
  target.read_process_memory(load_base, dos_bytes, sizeof dos_bytes);
  PeDosHeader dos = parse_dos_header(dos_bytes);
  std::uint8_t nt_bytes[PeNtHeaders::kSize];
  std::uint32_t nt_at = load_base + dos.new_header;
  target.read_process_memory(nt_at, nt_bytes, sizeof nt_bytes);
  PeNtHeaders nt = parse_nt_headers(nt_bytes);
  std::vector<PeSectionHeader> sections;
  // If the NT headers could not be read, their zeros give a section count of 0: the loop is
  // skipped and the missing .data and .bss sections are recorded below.
  sections.reserve(nt.number_of_sections);
  for (std::uint32_t i = 0; i < nt.number_of_sections; ++i) {
    std::uint8_t bytes[PeSectionHeader::kSize];
    // Each entry's address is computed from its index, so a failed read still adds an entry and
    // later sections keep their numbers.
    target.read_process_memory(nt_at + static_cast<std::uint32_t>(PeNtHeaders::kSize + i * PeSectionHeader::kSize),
                               bytes, sizeof bytes);
    sections.push_back(parse_section_header(bytes));
  }
  image->set_headers(dos, nt, std::move(sections));
  if (image->find_section(".data") == nullptr) FAULT(kFaultNoData);
  const PeSectionHeader* bss = image->find_section(".bss");
  if (bss == nullptr) FAULT(kFaultNoBss);
  // Has to follow set_headers, which puts the header's own data range here. Without .bss the range
  // is empty, and in_static_data then depends on .data alone.
  image->set_first_static_range(bss ? bss->virtual_address : 0, bss ? bss->virtual_size : 0);
  if (module_name != nullptr)
    image->set_module_name(module_name);
  else
    image->module_name_from_exports(target);
  return image;
}

int NTHeader::module_name_from_exports(TargetAccess& target) {
  const PeSectionHeader* edata = nullptr;
  for (const PeSectionHeader& s : sections_) {
    // Six characters are compared, so a longer name such as ".edata2" matches too, unlike the
    // exact match used for files.
    if (std::strncmp(s.name, ".edata", 6) == 0) {
      edata = &s;
      break;
    }
  }
  if (edata == nullptr) {
    FAULT(kFaultNoEdataSection);
    set_module_name(kNoName);
    return 0;
  }
  std::uint8_t bytes[PeExportDirectory::kSize];
  // In memory the directory and the name are reached by adding the load base to their addresses;
  // the file route's conversion to a file position is not needed.
  target.read_process_memory(load_base_ + edata->virtual_address, bytes, sizeof bytes);
  PeExportDirectory directory = parse_export_directory(bytes);
  std::string name;
  std::uint32_t at = load_base_ + directory.name;
  int bytes_read = 0;
  for (;;) {
    char c = target.read_char(at + static_cast<std::uint32_t>(bytes_read));
    ++bytes_read;
    if (c == '\0') break;
    // Tested after the NUL, so a name of exactly 139 characters is complete and leaves no record.
    // With a longer one the 140th character is read and counted but not stored; both cases return
    // 140.
    if (name.size() == kMaxMemoryExportName) {
      FAULT(kFaultExportNameCut, static_cast<unsigned>(kMaxMemoryExportName));
      break;
    }
    name.push_back(c);
  }
  set_module_name(name);
  return bytes_read;
}

NTHeader* find_ntheader(const ImageList& images, const char* name) {
  // With the newest image first, a name loaded twice yields the latest one. The list keeps
  // ownership, so the pointer lasts only as long as the image stays in it.
  for (const auto& image : images)
    if (image->has_module_name() && equal_ignoring_case(image->module_name(), name)) return image.get();
  FAULT(kFaultNotFound, name);
  return nullptr;
}
