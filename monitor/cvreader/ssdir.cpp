/*
 * Turns one executable's subsection directory into modules, symbols and source lines in two
 * passes. Construction reads the entries, then the names, then links each entry: modules, types
 * and segment maps are decoded at once, while symbol and source-line bytes wait in the entry.
 * process() runs the waiting work in directory order and frees those bytes. Both passes share
 * cv_state(), whose names and segment map belong to the directory read last, so process() has to
 * run before another SsDir is constructed.
 */
#include "monitor/cvreader/ssdir.h"

#include <string>

#include "monitor/cvreader/cvformat.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/cvreader/sstmod.h"
#include "monitor/cvreader/sstsrcm.h"
#include "monitor/model/namecon.h"
#include "monitor/inferior/exeinfo.h"
#include "util/fault.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "ssdire";
constexpr FaultRecord kFaultUnexpectedType{133, "Unexpected ssd record type of %x"};
constexpr FaultRecord kFaultNoModules{201, "no modules"};
constexpr FaultRecord kFaultNoSuchModule{209, "module index %d names no module"};
constexpr FaultRecord kFaultShortHeader{64, "directory header cut short"};
constexpr FaultRecord kFaultEntriesOverrun{77, "directory of %lu entries holds only %lu"};
constexpr FaultRecord kFaultNotRun{170, "Unexpected ssd record type of %x"};
// Reported under the source name of the subsection's unit.
constexpr FaultRecord kFaultCannotSeek{47, "Failed to go to %x"};

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntrySize = 12;

struct SubsectionKind {
  std::uint16_t type;
  SubsectionAction action;
};

constexpr SubsectionKind kKinds[] = {
#define CV_SUBSECTION_ENTRY(value, name, action) {value, SubsectionAction::action},
    CV_SUBSECTION_KINDS(CV_SUBSECTION_ENTRY)
#undef CV_SUBSECTION_ENTRY
};

// Gives the source name under which a fault in reading the subsection is reported, so that the
// record points to the unit that decodes it.
const char* source_of(SubsectionAction action) {
  switch (action) {
    case SubsectionAction::Module: return "sstmod";
    case SubsectionAction::ModuleSymbols:
    case SubsectionAction::GlobalSymbols: return "sstsym";
    case SubsectionAction::SourceModule: return "sstsrcm";
    case SubsectionAction::GlobalTypes: return "ssttype";
    case SubsectionAction::SegmentMap: return "segtable";
    case SubsectionAction::Names: return "sstnames";
    default: return kFaultSource;
  }
}

// Without a host the message is dropped.
void information(const std::string& text) {
  if (ExeinfoHost* host = exeinfo_host()) host->information(text.c_str());
}

// Built anew for each entry from the current state, so it carries the names of the directory being
// run.
SymbolContext symbol_context() {
  CvState& state = cv_state();
  SymbolContext context;
  context.state = &state.symbols;
  context.types = &state.types;
  context.names = state.names;
  return context;
}

// Makes the module of index current; false when there is none.
bool make_module_current(std::int32_t index) {
  Module* module = module_subsection_by_index(index);
  // Stored even when null, so that a failed lookup does not leave the previous module current.
  cv_state().symbols.module = module;
  return module != nullptr;
}

// --- the run steps of the subsections ---------------------------------------------------

void process_module(std::int32_t index) {
  const ModuleSlot* slot = module_slot(index);
  CvState& state = cv_state();
  state.symbols.module = slot ? slot->module : nullptr;
  // An excluded module has a slot with a null module; nothing is entered in the model for it.
  if (slot == nullptr || slot->module == nullptr) return;
  Module* module = slot->module;
  module->flags |= kModCodeView;
  module->name = lookup_name(state.names, slot->name_index);
  ensure_program_model().modules().insert(module);
  module->number = static_cast<std::uint16_t>(index);
  // Done in the run step, not while linking, because the segment map may stand after the module
  // entries in the directory.
  map_module_segments(*module, state.segmap);
}

// The part from the last backslash on, with the backslash kept: "C:\src\a.cpp" gives "\a.cpp". A
// name without one is returned whole.
std::string display_name_of(const std::string& name) {
  std::size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash);
}

void process_source_module(std::int32_t index, const DataArea& area) {
  if (!make_module_current(index)) return;
  CvState& state = cv_state();
  Module* module = state.symbols.module;
  SstSrcfiles decoded = decode_source_module(area);
  std::string directory = exeinfos ? exeinfos->exe_directory() : std::string();
  for (const SstSrcfile& entry : decoded.files) {
    std::string name = lookup_name(state.names, entry.name_index);
    // A colon in second place marks a path with a drive, which is taken as it stands. Any other
    // name is put under the executable's directory: "a.cpp" with "C:\app" becomes "C:\app\a.cpp".
    std::string recorded = name.size() >= 2 && name[1] == ':' ? name : directory + "\\" + name;
    auto file = std::make_unique<SourceFile>(module, display_name_of(name).c_str(), recorded.c_str());
    if (entry.has_range) file->start_offset = static_cast<std::int32_t>(entry.first_start);
    for (const SstSrclines& table : entry.tables) {
      auto lines = std::make_unique<SegmentLines>();
      lines->segment_number = 0;
      // Only the section index is known from the line table; the segment number stays 0.
      lines->section_index = table.segment;
      for (const SrcLinePair& pair : table.pairs) {
        lines->add(pair.line, static_cast<std::int32_t>(pair.offset));
      }
      // release() hands the raw pointer over, so the unique_ptr no longer frees the lines; the
      // same holds for the file below.
      file->lines.append_segment(lines.release());
    }
    module->add_source_file(file.release());
  }
}

}  // namespace

SubsectionAction subsection_action(std::uint16_t type) {
  for (const SubsectionKind& kind : kKinds) {
    if (kind.type == type) return kind.action;
  }
  // A type missing from the table counts as unexpected, which link() reports.
  return SubsectionAction::Unexpected;
}

// --- module index table ------------------------------------------------------------------

void mark_module_base() {
  // Has to run before the directory's first module is linked. With 10 slots from earlier
  // directories the base is 10, and this directory's module 3 gets run-wide index 13, which is
  // slot 12 of the vector.
  CvState& state = cv_state();
  state.module_base = static_cast<std::uint32_t>(state.module_index.size());
}

bool module_index_excluded(std::int32_t index) {
  // Neither value names a module, so there is nothing to exclude.
  if (index == -1 || index == 0) return false;
  const auto& slots = cv_state().module_index;
  // An index past the end counts as excluded. While entries are being linked the table is still
  // growing, so symbols or source lines are only read if their module's entry came earlier in the
  // directory.
  if (index < 0 || static_cast<std::size_t>(index) > slots.size()) return true;
  return slots[static_cast<std::size_t>(index) - 1].module == nullptr;
}

const ModuleSlot* module_slot(std::int32_t index) {
  CvState& state = cv_state();
  if (index == -1) {
    // The search starts at module_base, so that it cannot return a module of an executable read
    // before.
    for (std::size_t i = state.module_base; i < state.module_index.size(); ++i) {
      if (state.module_index[i].module != nullptr) return &state.module_index[i];
    }
    FAULT(kFaultNoModules);
    return nullptr;
  }
  // Unlike in module_index_excluded, 0 is an error here, because the caller wants an actual slot.
  if (index <= 0 || static_cast<std::size_t>(index) > state.module_index.size()) {
    FAULT(kFaultNoSuchModule, static_cast<int>(index));
    return nullptr;
  }
  return &state.module_index[static_cast<std::size_t>(index) - 1];
}

// Null stands for two cases: no such slot, which module_slot has reported, and an excluded module,
// which is silent.
Module* module_subsection_by_index(std::int32_t index) {
  const ModuleSlot* slot = module_slot(index);
  return slot ? slot->module : nullptr;
}

// --- the directory -------------------------------------------------------------------------

SsDir::SsDir(std::FILE* stream, std::uint32_t base) : stream_(stream), base_(base) {
  // stream_size puts the position back, so the header is still read from where the caller left the
  // stream.
  file_size_ = stream_size(stream);
  long here = std::ftell(stream);
  std::uint8_t header[kHeaderSize];
  if (here < 0 || std::fread(header, 1, kHeaderSize, stream) != kHeaderSize) {
    FAULT(kFaultShortHeader);
    return;
  }
  ByteCursor cursor(header, kHeaderSize);
  header_size_ = cursor.get_u16();
  entry_size_ = cursor.get_u16();
  count_ = cursor.get_u32();
  word1_ = cursor.get_u32();
  word2_ = cursor.get_u32();
  winout_printf("\nsize: %x\n", unsigned{header_size_});

  ensure_program_model();
  // Must come before the entries are decoded, since their module numbers are shifted by this base.
  mark_module_base();

  // Added in 64 bits, and the entries are taken to follow the 16 header bytes directly.
  std::uint64_t start = static_cast<std::uint64_t>(here) + kHeaderSize;
  std::uint64_t room = file_size_ > 0 && static_cast<std::uint64_t>(file_size_) > start
                           ? static_cast<std::uint64_t>(file_size_) - start
                           : 0;
  std::uint64_t count = count_;
  // The count comes from the file, so it is limited to what the file can hold before memory is set
  // aside for it. A count of 100 with 600 bytes left becomes 50. If the file size is unknown, room
  // is 0 and no entry is read.
  if (count > room / kEntrySize) {
    FAULT(kFaultEntriesOverrun, static_cast<unsigned long>(count_),
             static_cast<unsigned long>(room / kEntrySize));
    count = room / kEntrySize;
  }
  DataArea area;
  if (!area.read(stream, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count * kEntrySize))) {
    FAULT(kFaultShortHeader);
    return;
  }
  CvState& state = cv_state();
  ByteCursor entries = area.cursor();
  entries_.resize(static_cast<std::size_t>(count));
  for (DirectoryEntry& e : entries_) {
    e.entry.type = entries.get_u16();
    std::int16_t module = entries.get_i16();
    // -1 is kept as the mark for no module; every other number becomes a run-wide index.
    e.entry.module = module == -1 ? module
                                  : static_cast<std::int16_t>(module + static_cast<std::int32_t>(state.module_base));
    e.entry.offset = entries.get_u32();
    e.entry.size = entries.get_u32();
  }

  // Linking uses the names for the exclusion test and hands them to the type table, so they must
  // be in place first.
  read_names();
  for (DirectoryEntry& e : entries_) link(e);
}

bool SsDir::read_area(const SsDirE& entry, DataArea& area, const char* source) {
  // A 64-bit sum, since base and offset are both 32-bit and could wrap round to a place inside the
  // file.
  std::uint64_t at = std::uint64_t{base_} + entry.offset;
  bool fits = file_size_ >= 0 && at + entry.size <= static_cast<std::uint64_t>(file_size_);
  if (!fits || !area.read(stream_, static_cast<std::uint32_t>(at), entry.size)) {
    // Calls report_fault directly because the source name varies with the subsection.
    report_fault(source, kFaultCannotSeek.line, kFaultCannotSeek.format, static_cast<unsigned>(at));
    return false;
  }
  return true;
}

// Every name index of this executable's records is resolved in the last
// names subsection of its directory; it is read before the module entries
// so that the exclusion test of a module knows the module's name.
void SsDir::read_names() {
  CvState& state = cv_state();
  // Cleared first, so that a directory without its own names or segment map does not use those of
  // the executable before.
  state.names = nullptr;
  state.segmap = nullptr;
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    if (subsection_action(e->entry.type) != SubsectionAction::Names) continue;
    DataArea area;
    if (read_area(e->entry, area, "sstnames")) {
      // The bytes move into an object that all_names keeps for the rest of the run. Because the
      // vector holds pointers, the address in state.names stays valid when it grows.
      state.all_names.push_back(std::make_unique<SstNames>(std::move(area)));
      state.names = state.all_names.back().get();
    }
    // Set even when the read failed; an earlier names subsection is not tried instead.
    e->built = true;
    return;
  }
}

void SsDir::link(DirectoryEntry& e) {
  CvState& state = cv_state();
  SubsectionAction action = subsection_action(e.entry.type);
  switch (action) {
    case SubsectionAction::Module: {
      DataArea area;
      if (!read_area(e.entry, area, "sstmod")) {
        // Every module entry adds exactly one slot, even if unreadable or excluded. Without the
        // empty slot all later modules would move down by one and symbols would go to the wrong
        // module.
        state.module_index.push_back(ModuleSlot{});
        return;
      }
      ModRecord record = decode_module(area);
      const char* name = lookup_name(state.names, record.name_index);
      exeinfo* executable = current_exeinfo();
      if (exeinfos && executable &&
          exeinfos->is_module_excluded(executable->base_name().c_str(), name)) {
        information(std::string("module ") + name + " is excluded");
        state.module_index.push_back(ModuleSlot{});
        return;
      }
      Module* module = ensure_program_model().adopt(new Module);
      module->executable = executable;
      for (const ModContribution& c : record.contributions) {
        ModuleSegment segment;
        // Both fields start with the number from the record; process_module later passes the
        // module on together with the segment map.
        segment.segment_number = c.segment;
        segment.segment = c.segment;
        segment.offset = c.offset;
        segment.length = c.size;
        module->add_segment(segment);
      }
      module->compiler_kind = 1;
      module->convention = codeview_convention();
      // The slot keeps the name's index; process_module resolves it and enters the module in the
      // model.
      state.module_index.push_back(ModuleSlot{module, record.name_index});
      e.built = true;
      return;
    }
    case SubsectionAction::ModuleSymbols:
    case SubsectionAction::SourceModule:
      if (module_index_excluded(e.entry.module)) return;
      // The bytes stay in the entry for process(). A failed read leaves built false, so the run
      // step passes over it.
      e.built = read_area(e.entry, e.area, source_of(action));
      return;
    // No exclusion test here: global symbols are read whatever module number the entry has.
    case SubsectionAction::GlobalSymbols:
      e.built = read_area(e.entry, e.area, source_of(action));
      return;
    case SubsectionAction::GlobalTypes: {
      DataArea area;
      // Decoded at once, so that the types are there before process() runs any symbols.
      if (read_area(e.entry, area, "ssttype")) state.types.read_subsection(area, state.names);
      e.built = true;
      return;
    }
    case SubsectionAction::SegmentMap: {
      DataArea area;
      if (read_area(e.entry, area, "segtable")) {
        state.all_segmaps.push_back(std::make_unique<SegTable>(area));
        // If the directory has several segment maps, the last one read is used, for all its
        // modules.
        state.segmap = state.all_segmaps.back().get();
      }
      e.built = true;
      return;
    }
    case SubsectionAction::Names:
      // Read ahead of the others (read_names); an earlier one is not used.
      e.built = true;
      return;
    case SubsectionAction::Ignored:
      // built stays false, so process() skips the entry.
      return;
    case SubsectionAction::Unexpected:
      FAULT(kFaultUnexpectedType, unsigned{e.entry.type});
      return;
  }
}

void SsDir::process() {
  for (DirectoryEntry& e : entries_) {
    // Entries that failed to read, or whose module is excluded, are left out silently.
    if (!e.built || module_index_excluded(e.entry.module)) continue;
    SymbolContext context = symbol_context();
    switch (subsection_action(e.entry.type)) {
      case SubsectionAction::Module:
        process_module(e.entry.module);
        break;
      case SubsectionAction::ModuleSymbols:
        if (make_module_current(e.entry.module)) process_module_symbols(e.area, context);
        break;
      case SubsectionAction::SourceModule:
        process_source_module(e.entry.module, e.area);
        break;
      case SubsectionAction::GlobalSymbols:
        // Global symbols need a current module too: -1 picks this directory's first one that is
        // not excluded. If there is none, module_slot reports it and the symbols are dropped.
        if (make_module_current(-1)) process_global_symbols(e.area, context);
        break;
      case SubsectionAction::GlobalTypes:
      case SubsectionAction::SegmentMap:
      case SubsectionAction::Names:  // read ahead of the others (read_names)
        break;
      default:  // kinds that are never built
        FAULT(kFaultNotRun, unsigned{e.entry.type});
        break;
    }
    // Freed entry by entry to keep memory low; built stays set, but the bytes are gone, so the
    // entries can be run only once.
    e.area.release();
  }
}
