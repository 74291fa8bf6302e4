// The executables of a run: the EXE and the DLLs whose debugging information
// is wanted. Each is opened, its headers checked, the place and layout of its
// debugging information found and the open stream handed to the build's
// reader; after the process has started each file's part of the program
// model is moved to where the image was really loaded.
//
// What this needs of the layers above (the module table, the user-interface
// replies) it reaches through an ExeinfoHost that the core installs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/inferior/ntimage.h"

class Module;  // the program model's module (monitor/model)
class exeinfo;

// The debug-information layouts an executable can hold.
enum DebugFormat : std::uint8_t {
  kNoDebugInfo = 0,
  kBorlandOld = 2,    // the older Borland layout; 5 is treated alike
  kCodeView = 4,      // a subsection directory (trailer or ".tds" file)
  kBorlandOldV4 = 5,
};

class ExeinfoHost {
 public:
  virtual ~ExeinfoHost() = default;
  // Replies to the user interface: an "information" text, and the text of
  // the error reply that a failed "load" sends.
  virtual void information(const char* text) = 0;
  virtual void set_error(const char* text) = 0;
  // The module table: made anew at "load"; its last module (null when
  // empty); the module after m in its list (the first one for null).
  virtual void create_module_table() = 0;
  virtual Module* last_module() = 0;
  virtual Module* module_after(Module* module) = 0;
  // Moves a module by delta and its sections to the image's section
  // addresses (the exeinfo holds the image and the recorded section bases).
  virtual void relocate_module(Module* module, std::int32_t delta, exeinfo& executable) = 0;
  // After all files are relocated: absolute function addresses and entry
  // breakpoints.
  virtual void load_modules() = 0;
  virtual void plant_entry_breakpoints() = 0;
};

// The debug-information reader proper: 1 when the file is read. The
// program-database build installs its own in place of the CodeView one.
using ExecutableReader = int (*)(exeinfo& executable, const char* path);

class exeinfo {
 public:
  explicit exeinfo(bool is_dll) : is_dll_(is_dll) {}
  virtual ~exeinfo() = default;

  // The CodeView build's reader: opens the file, finds the debugging
  // information and hands it to cv_load or borland_load.
  int read_executable(const char* path);
  int read_headers(std::FILE* stream);
  int find_debug_info(std::FILE* stream);
  int read_ne_tables(std::FILE* stream);
  bool check_new_header(const char signature[2]);

  const std::string& path() const { return path_; }
  void set_path(const char* path) { path_ = path; }
  // The path after its last '\\'.
  const std::string& base_name();
  // The path cut at its last '.'.
  const std::string& name_without_extension();

  bool is_static_address(std::uint32_t address) const;
  bool is_heap_address(std::uint16_t segment, std::uint32_t address) const;

  std::uint32_t base = 0;
  std::uint32_t dos_image_size = 0;
  std::uint16_t initial_cs = 0;
  std::uint16_t initial_ip = 0;
  std::uint32_t new_header_offset = 0;
  struct NeValues {
    std::uint16_t entry_table_offset = 0;
    std::uint16_t entry_table_length = 0;
    std::uint16_t module_reference_count = 0;
    std::uint16_t nonresident_name_size = 0;
    std::uint16_t resident_name_offset = 0;
    std::uint16_t module_reference_offset = 0;
    std::uint16_t imported_name_offset = 0;
    std::uint16_t nonresident_name_offset = 0;
  } ne;
  std::uint8_t debug_format = kNoDebugInfo;
  std::uint16_t borland_model = 0;
  std::uint32_t borland_version = 0;
  std::uint32_t debug_base = 0;
  std::string ne_module_name;
  bool has_new_header = false;
  Module* first_module = nullptr;
  Module* last_module = nullptr;
  std::vector<std::string> ne_module_references;
  struct NeEntry {
    std::uint8_t segment;
    std::uint8_t flags;
    std::uint16_t offset;
  };
  std::vector<NeEntry> ne_entries;
  bool is_dll() const { return is_dll_; }
  bool pe = false;
  // The image of this file in the running process (set at relocation).
  const NTHeader* image = nullptr;
  // Per section number (1-based), the section address that the model's
  // addresses already include: 0 before the first run, and for numbers the
  // image does not have.
  std::uint32_t section_base(std::uint32_t n) const { return n < section_bases_.size() ? section_bases_[n] : 0; }
  void record_section_bases(const NTHeader& image);

 private:
  bool is_dll_;
  std::string path_;
  std::string base_name_;
  bool has_base_name_ = false;
  std::string name_without_extension_;
  bool has_name_without_extension_ = false;
  std::vector<std::uint32_t> section_bases_;
};

class ExeinfoList {
 public:
  ExeinfoList() = default;

  // Installs the host for the list and its files' readers.
  void set_host(ExeinfoHost* host);
  void set_reader(ExecutableReader reader) { reader_ = reader; }

  // Reads every file of the list (the EXE first): 1 when at least one was
  // read, else 0 with the error reply set.
  int read_all(const char* file_list);
  // Splits the list in place at single blanks into names; bare DLL names are
  // searched along PATH and then the EXE's directory.
  std::vector<std::string> split_file_list(char* text);
  // After the process has started: moves each file's modules to its image.
  void relocate_all(const ImageList& images);
  void plant_entry_breakpoints();

  void set_exclusions(const char* executable, std::vector<std::string> modules);
  bool is_module_excluded(const char* executable, const char* module) const;

  const std::vector<std::unique_ptr<exeinfo>>& files() const { return files_; }
  std::size_t count() const { return files_.size(); }
  exeinfo* at(std::size_t i) const { return i < files_.size() ? files_[i].get() : nullptr; }
  const std::string& exe_directory() const { return exe_directory_; }

  // How split_file_list finds a file in a directory (tests replace it).
  using FileFinder = bool (*)(const char* name, const std::vector<std::string>& dirs,
                              std::string& found);
  void set_file_finder(FileFinder finder) { finder_ = finder; }

 private:
  struct ExeExclusion {
    std::string executable;
    std::vector<std::string> modules;
  };

  std::vector<std::unique_ptr<exeinfo>> files_;
  std::string exe_directory_;
  std::vector<ExeExclusion> exclusions_;
  ExecutableReader reader_ = nullptr;
  FileFinder finder_ = nullptr;
};

// The list of the run, made by the core at start.
extern ExeinfoList* exeinfos;
// The file being read during loading, the EXE afterwards.
exeinfo* current_exeinfo();
void set_current_exeinfo(exeinfo* executable);

// The host of the executable readers' replies (set with the list's host).
ExeinfoHost* exeinfo_host();
