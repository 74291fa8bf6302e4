// A loaded image of the debugged process: a copy of its PE headers and
// section table, its load address and its module name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/inferior/image_source.h"
#include "monitor/inferior/pe_format.h"

class TargetAccess;

class NTHeader {
 public:
  // The program-database build's record: every header read from the
  // process's memory at load_base (a failed read leaves zeros and the
  // record goes on); the first static range is the ".bss" section. With no
  // module name given, it is read from the export directory in memory.
  static std::unique_ptr<NTHeader> from_memory(TargetAccess& target, std::uint32_t load_base,
                                               const char* module_name);

  // Reads the headers from source, or, when source is null, from the file
  // file_name (opened for reading only). With no module name given, it is
  // read from the image's export table ("?DLL" when there is none). Every
  // failure is a fault record; the object keeps what was read.
  NTHeader(ImageSource* source, std::uint32_t load_base, const char* module_name,
           const char* file_name);
  // An image with nothing read yet, for builds that fill it another way.
  explicit NTHeader(std::uint32_t load_base);
  virtual ~NTHeader() = default;

  std::uint32_t load_base() const { return load_base_; }
  std::uint32_t section_count() const { return section_count_; }
  // Section n (1-based); null outside 1 .. section count.
  const PeSectionHeader* section(std::uint32_t n) const;
  // VirtualAddress and virtual size of section n; outside 1 .. section count
  // a fault record and 0.
  std::uint32_t section_va(std::uint32_t n) const;
  std::uint32_t section_size(std::uint32_t n) const;

  // The first static-data range (BaseOfData, SizeOfInitializedData) and the
  // ".data" section's range (0, 0 without one).
  std::uint32_t data_start() const { return data_start_; }
  std::uint32_t data_size() const { return data_size_; }
  std::uint32_t data_section_start() const;
  std::uint32_t data_section_size() const;
  // True when address lies in either range (relative to the load base); the
  // first byte of a range is inside it, the byte after its end is not.
  bool in_static_data(std::uint32_t address) const;

  bool has_module_name() const { return has_module_name_; }
  const std::string& module_name() const { return module_name_; }

  const PeDosHeader& dos_header() const { return dos_; }
  const PeNtHeaders& nt_headers() const { return nt_; }
  const std::vector<PeSectionHeader>& sections() const { return sections_; }

  // For builds that fill the record themselves.
  void set_headers(const PeDosHeader& dos, const PeNtHeaders& nt,
                   std::vector<PeSectionHeader> sections);
  void set_first_static_range(std::uint32_t start, std::uint32_t size) {
    data_start_ = start;
    data_size_ = size;
  }
  void set_module_name(std::string name) {
    module_name_ = std::move(name);
    has_module_name_ = true;
  }
  // The section named exactly name, or null.
  const PeSectionHeader* find_section(const char* name) const;

  // Reads the module name from the export directory of a file image; sets
  // "?DLL" when it cannot. Returns the number of name bytes read.
  int module_name_from_exports(ImageSource& source);
  // The same from the image in memory: the first section whose name begins
  // ".edata", its export directory at its VirtualAddress and the name at
  // the directory's Name address. Returns the bytes read, the NUL included.
  int module_name_from_exports(TargetAccess& target);

 private:
  bool read_headers(ImageSource& source);

  PeNtHeaders nt_;
  PeDosHeader dos_;
  int data_section_ = -1;  // index into sections_
  std::vector<PeSectionHeader> sections_;
  std::uint32_t load_base_;
  std::uint32_t section_count_ = 0;
  std::uint32_t data_start_ = 0;
  std::uint32_t data_size_ = 0;
  std::string module_name_;
  bool has_module_name_ = false;
};

// The images of a process, the most recently loaded first.
using ImageList = std::vector<std::unique_ptr<NTHeader>>;

// The first image whose module name equals name ignoring ASCII case (images
// without a module name are passed over); a fault record and null when none.
NTHeader* find_ntheader(const ImageList& images, const char* name);
