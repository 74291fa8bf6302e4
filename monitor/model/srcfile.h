// Source files and their line tables.
//
// Creation (the source-line readers):
//   SourceFile* f = new SourceFile(module, name_as_given, recorded_path_or_null);
//   module->add_source_file(f);          // gets its id from the module's model
//   SegmentLines* s = new SegmentLines; s->section_index = ...;
//   s->add(line, offset); ...             // ascending code offsets
//   f->lines.append_segment(s);
//   f->start_offset = ...;
// A file owns its line table; the table owns its segments.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "util/hashtab.h"

class Function;
class Module;
class ProgramModel;
class exeinfo;
struct NewStatement;

struct LineEntry {
  std::uint32_t line = 0;  // the low 16 bits are the line
  std::int32_t offset = 0; // an absolute address after relocation
  std::uint32_t index = 0; // own index in its segment

  std::uint16_t line16() const { return static_cast<std::uint16_t>(line); }

  // The variable a new-statement on this line assigns (few lines have one,
  // so it is held apart).
  bool has_newvar() const { return newvar_ != nullptr; }
  const std::string& newvar() const;
  void set_newvar(const std::string& name);

 private:
  std::unique_ptr<std::string> newvar_;
};

// Searches over segment lines: mode 0 and mode 1 (see find_line).
enum LineSearchMode { kLineModeStrict = 0, kLineModeBetween = 1 };

class SegmentLines {
 public:
  // Appends an entry (entries stay where they are: references to them
  // outlive later appends).
  LineEntry& add(std::uint32_t line, std::int32_t offset);
  std::size_t count() const { return entries.size(); }
  bool empty() const { return entries.empty(); }

  LineEntry* find_line(std::uint32_t address, std::uint32_t range_start, std::uint32_t range_end,
                       int mode);

  std::uint16_t segment_number = 0;
  std::uint16_t section_index = 0;
  std::deque<LineEntry> entries;
};

class LineTable {
 public:
  void append_segment(SegmentLines* segment) { segments.emplace_back(segment); }
  std::size_t count() const { return segments.size(); }

  bool covers(std::uint16_t segment_number, std::uint32_t offset) const;
  LineEntry* find_entry(std::uint16_t segment_number, std::uint32_t offset);
  bool find_line(std::uint16_t segment_number, std::uint32_t address, std::uint32_t range_start,
                 std::uint32_t range_end, int mode, LineEntry*& entry);
  bool find_line_number(std::uint32_t line, std::uint16_t& segment_number, LineEntry*& entry);
  void relocate(std::int32_t delta, exeinfo& executable);
  void attach_newvars(const std::vector<NewStatement>& results);
  void set_function_setpoints(class SourceFile* file, Function* function, std::uint32_t address);

  std::vector<std::unique_ptr<SegmentLines>> segments;
};

enum SourceScanState { kScanNotYet = 0, kScanDone = 1, kScanNotFound = 2 };

class SourceFile {
 public:
  // name: the name as the debugging information gives it (the file's name
  // is the part after its last backslash); recorded_path may be null.
  SourceFile(Module* module, const char* name, const char* recorded_path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  std::uint32_t id() const { return id_; }

  // The found path, locating the file first; the empty text when it cannot
  // be found.
  const std::string& full_path();
  bool locate();
  void scan_new_statements();
  void relocate(std::int32_t delta, exeinfo& executable) { lines.relocate(delta, executable); }
  void print();

  bool has_recorded_path() const { return has_recorded_path_; }
  const std::string& recorded_path() const { return recorded_path_; }
  void forget_recorded_path() {
    recorded_path_.clear();
    has_recorded_path_ = false;
  }

  int scan_state = kScanNotYet;
  Module* module;
  std::string name;
  std::string found_path;
  LineTable lines;
  std::int32_t start_offset = -1;
  std::int32_t end_offset = -1;

 private:
  friend class ProgramModel;
  bool search_path();
  bool search_recorded();

  ProgramModel* model_ = nullptr;  // the model that gave the id
  std::uint32_t id_ = 0;
  std::string recorded_path_;
  bool has_recorded_path_ = false;
};

// Searches over a module's source files.
using SourceFiles = std::vector<std::unique_ptr<SourceFile>>;
SourceFile* find_source_file_by_address(const SourceFiles& files, std::uint16_t segment_number,
                                        std::uint32_t offset);
bool find_source_line(const SourceFiles& files, std::uint16_t segment_number, std::uint32_t address,
                      std::uint32_t range_start, std::uint32_t range_end, SourceFile*& file,
                      LineEntry*& entry);
bool find_new_statement_line(const SourceFiles& files, std::uint16_t segment_number,
                             std::uint32_t address, std::uint32_t range_start,
                             std::uint32_t range_end, LineEntry*& entry);

// Source files by file name, for one file-list reply (128 buckets).
class SourceFileTable {
 public:
  SourceFileTable();
  ~SourceFileTable();
  // True when a file of that name was not there yet (it is now).
  bool add(SourceFile* file);

 private:
  struct Entry;
  HashTable table_;
  std::vector<std::unique_ptr<Entry>> entries_;
};
