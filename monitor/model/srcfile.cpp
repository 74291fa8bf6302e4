/*
 * Maps code addresses to source lines, finds source files on disk and places breakpoints on a
 * function's lines. A search over a module's files goes to each file's line table, then to the
 * segments with the wanted number, and ends in a line entry. Entries must be in ascending offset
 * order, because searches stop at the first offset past the address. Relocation rewrites the
 * offsets in place, so a search address must be on the same basis as the offsets. New-statement
 * variables are attached on demand, and scan_state keeps the outcome of that scan.
 */
#include "monitor/model/srcfile.h"

#include <cstdio>
#include <cstdlib>

#include "monitor/model/bpset.h"
#include "monitor/model/function.h"
#include "monitor/model/keys.h"
#include "monitor/model/model.h"
#include "monitor/model/relocate.h"
#include "monitor/model/services.h"
#include "util/fault.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "srcfile";
constexpr FaultRecord kFaultSetpoints{402, "Can't set function setpoints for %s"};
constexpr FaultRecord kFaultNoSet{405, "no breakpoint set for %s"};

// Offsets are stored signed but compared as unsigned addresses; otherwise 0x80000000 and above
// would sort below 0.
std::uint32_t u32(std::int32_t offset) { return static_cast<std::uint32_t>(offset); }

// Tests that the file can be opened for reading; the stream is closed again at once.
bool can_open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

// --- SegmentLines and LineTable -----------------------------------------------------

const std::string& LineEntry::newvar() const {
  static const std::string none;
  return newvar_ ? *newvar_ : none;
}

void LineEntry::set_newvar(const std::string& name) {
  if (newvar_)
    *newvar_ = name;
  else
    newvar_ = std::make_unique<std::string>(name);
}

// The index is the entry's position in the deque; set_function_setpoints uses it to step on from a
// found entry, so entries must not be removed or reordered.
LineEntry& SegmentLines::add(std::uint32_t line, std::int32_t offset) {
  LineEntry& entry = entries.emplace_back();
  entry.line = line;
  entry.offset = offset;
  entry.index = static_cast<std::uint32_t>(entries.size() - 1);
  return entry;
}

// Finds the entry whose code contains address, looking first for an entry inside the range (both
// ends included). With entries at 0x10, 0x20 and 0x30 all in range, address 0x28 gives the one at
// 0x20. An address before the first entry in range gives that first entry, and one past the last
// entry gives the last. Null means that no entry lies in the range and mode 1 found no pair around
// the address.
LineEntry* SegmentLines::find_line(std::uint32_t address, std::uint32_t range_start, std::uint32_t range_end,
                                   int mode) {
  const std::size_t n = entries.size();
  LineEntry* previous = nullptr;
  std::size_t i = 0;
  // Entries before the function's range are passed over; in mode 1 an
  // address between two of them is answered by the first.
  for (; i < n; ++i) {
    LineEntry& e = entries[i];
    std::uint32_t at = u32(e.offset);
    if (at >= range_start && at <= range_end) break;
    // Serves a range that falls between two entries: with entries at 0x10 and 0x40 and range 0x20
    // to 0x30, address 0x28 gives the entry at 0x10.
    if (mode == kLineModeBetween && previous != nullptr && u32(previous->offset) <= address && address <= at)
      return previous;
    previous = &e;
  }
  if (i == n) return nullptr;
  LineEntry* first_inside = &entries[i];
  for (; i < n; ++i) {
    LineEntry& e = entries[i];
    std::uint32_t at = u32(e.offset);
    if (at == address) return &e;
    if (at > address) return &e == first_inside ? first_inside : previous;
    previous = &e;
  }
  return &entries[n - 1];
}

// Only the first and last entries are compared, so an address in a gap between two lines still
// counts as covered. Empty segments are skipped because front() and back() need an entry.
bool LineTable::covers(std::uint16_t segment_number, std::uint32_t offset) const {
  for (const auto& s : segments) {
    if (s->segment_number != segment_number || s->empty()) continue;
    if (u32(s->entries.front().offset) <= offset && offset <= u32(s->entries.back().offset)) return true;
  }
  return false;
}

LineEntry* LineTable::find_entry(std::uint16_t segment_number, std::uint32_t offset) {
  for (auto& s : segments) {
    if (s->segment_number != segment_number || s->empty()) continue;
    if (u32(s->entries.front().offset) > offset || u32(s->entries.back().offset) < offset) continue;
    LineEntry* previous = nullptr;
    for (LineEntry& e : s->entries) {
      if (u32(e.offset) == offset) return &e;
      // previous is not null here: the check above put the first offset at or below the wanted
      // one, so the first entry either matched or was passed.
      if (u32(e.offset) > offset) return previous;
      previous = &e;
    }
  }
  return nullptr;
}

// Segments sharing the number are tried in table order, and the first answer wins; entry is left
// untouched on failure.
bool LineTable::find_line(std::uint16_t segment_number, std::uint32_t address, std::uint32_t range_start,
                          std::uint32_t range_end, int mode, LineEntry*& entry) {
  for (auto& s : segments) {
    if (s->segment_number != segment_number) continue;
    if (LineEntry* e = s->find_line(address, range_start, range_end, mode)) {
      entry = e;
      return true;
    }
  }
  return false;
}

bool LineTable::find_line_number(std::uint32_t line, std::uint16_t& segment_number, LineEntry*& entry) {
  const std::uint16_t wanted = static_cast<std::uint16_t>(line);
  for (auto& s : segments) {
    for (LineEntry& e : s->entries) {
      if (e.line16() == wanted) {
        segment_number = s->segment_number;
        entry = &e;
        return true;
      }
    }
  }
  return false;
}

void LineTable::relocate(std::int32_t delta, exeinfo& executable) {
  for (auto& s : segments) {
    // The shift is worked out once per segment, since sections may move by different amounts.
    // Unsigned addition lets a negative delta wrap to the right address: 0x401000 with a delta of
    // -0x1000 becomes 0x400000. Calling this twice moves the lines twice.
    std::uint32_t move = static_cast<std::uint32_t>(delta) + section_shift(executable, s->section_index, "lines");
    for (LineEntry& e : s->entries) e.offset = static_cast<std::int32_t>(u32(e.offset) + move);
  }
}

// Walks entries and scan results side by side, starting the results afresh for each segment. On a
// match only the entry index advances, so several entries of one line all get the variable:
// entries 10, 12, 12 with a result for 12 mark both of the last two. Results for lines without
// code are passed over.
void LineTable::attach_newvars(const std::vector<NewStatement>& results) {
  for (auto& s : segments) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < s->entries.size() && j < results.size()) {
      LineEntry& e = s->entries[i];
      std::uint32_t wanted = results[j].line;
      if (e.line16() < wanted) {
        ++i;
      } else if (e.line16() == wanted) {
        e.set_newvar(results[j].variable);
        ++i;
      } else {
        while (j < results.size() && results[j].line < e.line16()) ++j;
      }
    }
  }
}

// Puts breakpoints on the lines of the function that come after the one containing address. A
// segment without an answer is reported and the others are still handled, but a missing breakpoint
// set ends the work.
void LineTable::set_function_setpoints(SourceFile* file, Function* function, std::uint32_t address) {
  const std::uint32_t start = function->offset;
  // Held in 64 bits so that start + length cannot wrap in the loop's comparison below.
  const std::uint64_t end = static_cast<std::uint64_t>(start) + function->length;
  for (auto& s : segments) {
    if (s->segment_number != function->segment) continue;
    LineEntry* answer = s->find_line(address, start, static_cast<std::uint32_t>(end), kLineModeStrict);
    if (answer == nullptr) {
      FAULT(kFaultSetpoints, function->name.c_str());
      continue;
    }
    std::size_t k = answer->index + 1;
    while (k < s->entries.size() && s->entries[k].line16() == answer->line16()) ++k;
    // The end is exclusive here: with start 0x1000 and length 0x40, an entry at 0x103C gets a
    // breakpoint and one at 0x1040 does not.
    for (; k < s->entries.size() && u32(s->entries[k].offset) < end; ++k) {
      LineEntry& e = s->entries[k];
      BreakpointSet* set = current_breakpoint_set();
      if (set == nullptr) {
        FAULT(kFaultNoSet, function->name.c_str());
        return;
      }
      Breakpoint* bp = new Breakpoint(function, file, &e, kBpLine, u32(e.offset), 0);
      // On 0 the set keeps the new breakpoint, so it is not deleted here; it is armed before it
      // becomes a setpoint.
      if (set->insert(bp) == 0) {
        bp->arm();
        bp->make_setpoint(function);
        continue;
      }
      // The set did not take the new object, so it is freed, and the breakpoint already at that
      // address takes over its role.
      delete bp;
      Breakpoint* existing = set->find(u32(e.offset));
      if (existing == nullptr) continue;
      // A return breakpoint must go on serving as one, so it changes to the combined type instead
      // of becoming a plain line breakpoint.
      if (existing->type == kBpReturn) existing->type = kBpReturnLine;
      existing->file = file;
      existing->line_entry = &e;
      // Clears the delete-after flag on the existing breakpoint, which now serves this line as
      // well.
      existing->flags &= ~kBpDeleteAfter;
      existing->make_setpoint(function);
    }
  }
}

// --- SourceFile ---------------------------------------------------------------------

SourceFile::SourceFile(Module* owner, const char* given, const char* recorded) : module(owner) {
  std::string full = given != nullptr ? given : "";
  // "src\main.cpp" gives the name "main.cpp"; without a backslash the whole text is the name, and
  // a null name becomes empty.
  std::size_t slash = full.find_last_of('\\');
  name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (recorded != nullptr) {
    recorded_path_ = recorded;
    has_recorded_path_ = true;
  }
}

SourceFile::~SourceFile() {
  // model_ stays null until a model gives the file its id, so a file that was never added has
  // nothing to remove.
  if (model_ != nullptr) model_->file_ids().remove(id_);
}

// A failed search leaves found_path empty, so the next call searches again.
const std::string& SourceFile::full_path() {
  if (found_path.empty()) locate();
  return found_path;
}

// A recorded path starting with ".." is itself looked up on the search path; other files are
// looked up by bare name. When the ".." lookup fails, the recorded path is forgotten and the call
// fails, so a later call tries the bare name.
bool SourceFile::search_path() {
  const char* found = nullptr;
  std::FILE* stream = nullptr;
  if (has_recorded_path_ && recorded_path_.compare(0, 2, "..") == 0) {
    if (open_on_search_path(recorded_path_.c_str(), &found, &stream, "r") && stream != nullptr) {
      found_path = found != nullptr ? found : recorded_path_;
      std::fclose(stream);
      return true;
    }
    forget_recorded_path();
    return false;
  }
  if (open_on_search_path(name.c_str(), &found, &stream, "r") && stream != nullptr) {
    // The name that was searched for stands in when no found path is reported.
    found_path = found != nullptr ? found : name;
    std::fclose(stream);
    return true;
  }
  found_path.clear();
  return false;
}

// A path found earlier is tried again before use, so a file that has since gone is dropped and the
// recorded path gets its turn.
bool SourceFile::search_recorded() {
  if (!found_path.empty()) {
    if (can_open(found_path)) return true;
    found_path.clear();
  }
  if (has_recorded_path_ && can_open(recorded_path_)) {
    found_path = recorded_path_;
    return true;
  }
  return false;
}

// The option only swaps the order of the two searches; the second runs only if the first fails.
bool SourceFile::locate() {
  if (model_option(kOptSourcePathPriority)) return search_path() || search_recorded();
  return search_recorded() || search_path();
}

// Sets scan_state on every way out, so that find_new_statement_line scans a file no more than
// once. Without a scanner the results stay empty and the scan still counts as done.
void SourceFile::scan_new_statements() {
  if (!locate()) {
    scan_state = kScanNotFound;
    return;
  }
  std::vector<NewStatement> results;
  SourceScanner* scanner = model_services().scanner;
  if (scanner != nullptr && !scanner->new_statement_scan(found_path.c_str(), results)) {
    scan_state = kScanNotFound;
    return;
  }
  lines.attach_newvars(results);
  scan_state = kScanDone;
}

void SourceFile::print() {
  winout_printf("\nname %s attempt_name %s", name.c_str(), has_recorded_path_ ? recorded_path_.c_str() : "(NULL)");
  winout_printf("\nstart offset %lx end offset %lx", static_cast<unsigned long>(u32(start_offset)),
                static_cast<unsigned long>(u32(end_offset)));
  int index = 0;
  for (auto& s : lines.segments) {
    winout_printf("\nSEGMENT %d", index++);
    winout_printf("\n\tSegment: %x", s->segment_number);
    for (LineEntry& e : s->entries) {
      winout_printf("\n\tline: %d offset: %04lx", static_cast<int>(e.line), static_cast<unsigned long>(u32(e.offset)));
      if (e.has_newvar()) winout_printf("\n newvar: %s", e.newvar().c_str());
    }
  }
}

// --- searches over a module's files ------------------------------------------------------

SourceFile* find_source_file_by_address(const SourceFiles& files, std::uint16_t segment_number,
                                        std::uint32_t offset) {
  std::vector<SourceFile*> covering;
  for (const auto& f : files) {
    if (covering.size() == 20) break;
    if (f->lines.covers(segment_number, offset)) covering.push_back(f.get());
  }
  if (covering.empty()) return nullptr;
  if (covering.size() == 1) return covering.front();
  SourceFile* best = nullptr;
  std::uint64_t best_distance = 0;
  for (SourceFile* f : covering) {
    LineEntry* e = f->lines.find_entry(segment_number, offset);
    if (e == nullptr) continue;
    // The difference is taken in 64 bits, so two 32-bit addresses far apart cannot overflow it.
    std::int64_t d = static_cast<std::int64_t>(u32(e->offset)) - static_cast<std::int64_t>(offset);
    std::uint64_t distance = static_cast<std::uint64_t>(d < 0 ? -d : d);
    if (best == nullptr || distance < best_distance) {
      best = f;
      best_distance = distance;
    }
  }
  return best != nullptr ? best : covering.front();
}

bool find_source_line(const SourceFiles& files, std::uint16_t segment_number, std::uint32_t address,
                      std::uint32_t range_start, std::uint32_t range_end, SourceFile*& file, LineEntry*& entry) {
  // The strict mode goes through all files before the between mode starts, so an entry inside the
  // range in a later file beats a mere neighbour in an earlier one.
  for (int mode : {kLineModeStrict, kLineModeBetween}) {
    for (const auto& f : files) {
      if (f->lines.find_line(segment_number, address, range_start, range_end, mode, entry)) {
        file = f.get();
        return true;
      }
    }
  }
  return false;
}

// Scans files as the search reaches them and passes over those whose source was not found. The
// entry returned is the one for the address and may have no variable, so has_newvar() still has to
// be checked.
bool find_new_statement_line(const SourceFiles& files, std::uint16_t segment_number, std::uint32_t address,
                             std::uint32_t range_start, std::uint32_t range_end, LineEntry*& entry) {
  for (const auto& f : files) {
    const LineTable& lines = f->lines;
    // Leaves out files without line entries before the scan, which would otherwise search the disk
    // for nothing.
    if (lines.count() == 0 || (lines.count() == 1 && lines.segments.front()->empty())) continue;
    if (f->scan_state == kScanNotYet) f->scan_new_statements();
    if (f->scan_state != kScanDone) continue;
    if (f->lines.find_line(segment_number, address, range_start, range_end, kLineModeStrict, entry)) return true;
  }
  return false;
}

// --- SourceFileTable --------------------------------------------------------------------------

struct SourceFileTable::Entry : NameKey {
  explicit Entry(const std::string& n) : NameKey(n) {}
};

SourceFileTable::SourceFileTable() : table_(compare_name_keys, 128, hash_name_key) {}

// Defined here because destroying entries_ needs the complete Entry type, which the header only
// declares.
SourceFileTable::~SourceFileTable() = default;

// The table works on the key inside the entry, so entries_ keeps each inserted entry alive. For a
// name already present, the new entry is freed on return and the table keeps the first.
bool SourceFileTable::add(SourceFile* file) {
  auto entry = std::make_unique<Entry>(file->name);
  if (table_.insert_unique(static_cast<NameKey*>(entry.get())) != 0) return false;
  entries_.push_back(std::move(entry));
  return true;
}
