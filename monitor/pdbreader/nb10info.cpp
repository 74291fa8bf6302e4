/*
 * Opens the program database that an executable names and turns its modules and types into the
 * engine's model. Adding to the list makes a numbered entry current and opens it, which reads the
 * modules and then the types; if that succeeds, the modules are reformatted and the classes built.
 * Both later steps need the type table filled, and symbol processing finds that table through the
 * current entry. A slot per module holds the symbol bytes, the symbol records and the line data
 * between reading and reformatting. The list and the symbol walk are shared by the whole process,
 * made on first use and dropped by the reset.
 */
#include "monitor/pdbreader/nb10.h"

#include <cstring>
#include <new>

#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "monitor/model/namecon.h"
#include "util/bytes.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "nb10info";
constexpr FaultRecord kFaultOffset{112, "Error PDB offset !=0"};
constexpr FaultRecord kFaultExeDir{139, "exe dir %s szPDB %s"};
constexpr FaultRecord kFaultGuess{158, "MyGuess %s"};
constexpr FaultRecord kFaultOpen{166, "Error opening PDB : %s : code %d"};
constexpr FaultRecord kFaultTypeServer{185, "Failed to open Type server"};
constexpr FaultRecord kFaultDbiServer{193, "Failed to open DBI server"};
constexpr FaultRecord kFaultZeroModule{233, "Recieved a zero pointer from DBIQuery"};
constexpr FaultRecord kFaultImod{241, "Imod query failure"};
constexpr FaultRecord kFaultModName{249, "ModName query failure"};
constexpr FaultRecord kFaultSymsSize{257, "Failed to find syms size in mod %s"};
constexpr FaultRecord kFaultSymsAlloc{287, "Failed to allocate %d bytes for syms of module %s"};
constexpr FaultRecord kFaultSymsRead{294, "Filed to read syms of module %s into buffer"};
constexpr FaultRecord kFaultLinesSize{326, "Failed to read size of source lines"};
constexpr FaultRecord kFaultLinesAlloc{333, "Failed to allocate %d bytes for source"};
constexpr FaultRecord kFaultLinesRead{340, "Failed to read source line buffer pointer"};

constexpr std::size_t kMaxDatabaseName = 255;

NB10infoList* infos = nullptr;
SymbolWalk* walk = nullptr;

void information(const std::string& text) { exeinfo_host()->information(text.c_str()); }

// The database name: up to its NUL, at most 255 characters.
bool read_database_name(std::FILE* file, std::string& name) {
  name.clear();
  // Reads on to the NUL even when the name is full, dropping the excess. The end of the file also
  // ends a name, provided it has at least one character.
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) return !name.empty();
    if (c == '\0') return true;
    if (name.size() < kMaxDatabaseName) name.push_back(static_cast<char>(c));
  }
}

// The result has no trailing backslash when the path has a directory: "C:\bin\app.exe" gives
// "C:\bin", and a bare "app.exe" gives ".\".
std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash);
}

// "C:\bin\app.exe" gives "C:\bin\app.pdb"; a path without a dot just gets the extension added.
std::string guessed_database(const std::string& path) {
  std::size_t dot = path.find_last_of('.');
  return string_printf("%s.pdb", (dot == std::string::npos ? path : path.substr(0, dot)).c_str());
}

// The executable's file name with "pdb" over its last three characters.
std::string reading_text(const std::string& path) {
  std::size_t slash = path.find_last_of('\\');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name shorter than three characters becomes empty, where a plain subtraction would wrap.
  // "app.exe" becomes "app.", and so "Reading app.pdb".
  name.resize(name.size() >= 3 ? name.size() - 3 : 0);
  return "Reading " + name + "pdb";
}

}  // namespace

NB10infoList& nb10_infos() {
  if (infos == nullptr) infos = new NB10infoList;
  return *infos;
}

SymbolWalk& symbol_walk() {
  if (walk == nullptr) walk = new SymbolWalk;
  return *walk;
}

void nb10_reset() {
  // Deleting the list also closes the databases still open. References handed out earlier by
  // nb10_infos and symbol_walk are dead after this; the null pointers make the next call build new
  // objects.
  delete infos;
  infos = nullptr;
  delete walk;
  walk = nullptr;
}

// --- the list ----------------------------------------------------------------------------

int NB10infoList::add(std::FILE* file, const char* path) {
  // Taken before the entry is pushed, so the first database is number 1, as at expects. An entry
  // whose open fails stays in the list and stays current, which keeps number and position in step.
  std::uint32_t number = static_cast<std::uint32_t>(infos_.size() + 1);
  infos_.push_back(std::make_unique<NB10info>(number));
  current_ = infos_.back().get();
  int opened = current_->open(file, path);
  if (opened) {
    current_->reformat();
    current_->types().build_classes();
  }
  return opened;
}

void NB10infoList::select(std::uint32_t number) {
  if (NB10info* info = at(number)) current_ = info;
}

// --- one database ------------------------------------------------------------------------

NB10info::~NB10info() {
  // The model keeps handles into the records: only a reset ends them.
  if (database_ != nullptr) PDBClose(database_);
}

int NB10info::open(std::FILE* file, const char* path) {
  bool error = false;
  std::uint32_t offset = fget_ulong(file, &error);
  // An offset other than 0 is refused; with 0, the debug information lies in a separate database
  // file.
  if (error || offset != 0) {
    FAULT(kFaultOffset);
    return 0;
  }
  std::uint32_t signature = fget_ulong(file, &error);
  std::uint32_t age = fget_ulong(file, &error);
  std::string name;
  if (error || !read_database_name(file, name)) {
    FAULT(kFaultOffset);
    return 0;
  }
  std::string exe = path ? path : "";
  std::string directory = directory_of(exe);
  // Logged on successful runs too; the open simply goes on.
  FAULT(kFaultExeDir, directory.c_str(), name.c_str());

  std::int32_t code = 0;
  char text[kPdbErrorTextSize] = {};
  // The recorded name is tried first, with signature and age both to match. If that fails, a
  // database beside the executable and named after it is tried, with the signature but no age.
  if (!PDBOpenValidate(name.c_str(), directory.c_str(), "r", signature, age, &code, text, &database_)) {
    std::string guess = guessed_database(exe);
    FAULT(kFaultGuess, guess.c_str());
    // Cleared so that the report below describes the second attempt and not the first.
    code = 0;
    text[0] = '\0';
    if (!PDBOpen(guess.c_str(), "r", signature, &code, text, &database_)) {
      // Keeps the destructor from closing a database that was not opened.
      database_ = nullptr;
      text[kPdbErrorTextSize - 1] = '\0';
      exeinfo_host()->set_error(string_printf("Error opening PDB : %s : code %d", text, code).c_str());
      FAULT(kFaultOpen, text, code);
      return 0;
    }
  }
  information(reading_text(exe));
  // From here on a failure may return without closing, because database_ is set and the destructor
  // closes it.
  if (!PDBOpenTpi(database_, "r", &type_server_)) {
    FAULT(kFaultTypeServer);
    return 0;
  }
  if (!PDBOpenDBI(database_, "r", exe.c_str(), &module_server_)) {
    FAULT(kFaultDbiServer);
    return 0;
  }
  // Modules can be read before the types because their records keep plain type indices; these
  // become handles at reformat time, when the table is filled.
  read_modules();
  read_types();
  return 1;
}

void NB10info::read_modules() {
  PdbModule* module = nullptr;
  // A null module asks for the first one, and passing a module asks for the one after it.
  std::int32_t ok = DBIQueryNextMod(module_server_, nullptr, &module);
  symbol_walk();
  while (ok) {
    if (module == nullptr) {
      FAULT(kFaultZeroModule);
      break;
    }
    std::uint32_t imod = 0;
    char name[kPdbModuleNameSize] = {};
    std::int32_t length = 0;
    std::int32_t size = 0;
    // A module that fails one of these queries is left out and the loop goes on to the next; a
    // null module ends the reading.
    if (!ModQueryImod(module, &imod)) {
      FAULT(kFaultImod);
    } else if (!ModQueryName(module, name, &length)) {
      FAULT(kFaultModName);
    } else {
      name[kPdbModuleNameSize - 1] = '\0';
      // A null buffer asks for the size alone. Modules without symbols get no slot.
      if (!ModQuerySymbols(module, nullptr, &size))
        FAULT(kFaultSymsSize, name);
      else if (size > 0)
        read_module(module, name, size);
    }
    PdbModule* next = nullptr;
    ok = DBIQueryNextMod(module_server_, module, &next);
    module = next;
  }
}

void NB10info::read_module(PdbModule* module, const char* name, std::int32_t size) {
  auto slot = std::make_unique<ModuleSlot>();
  // The reference stays good after the move and while modules_ grows, because the slot itself is
  // on the heap.
  ModuleSlot& s = *slot;
  modules_.push_back(std::move(slot));
  try {
    s.symbol_block.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    // The slot stays in the list with a null module, and reformat passes over it.
    FAULT(kFaultSymsAlloc, size, name);
    return;
  }
  std::int32_t got = size;
  if (!ModQuerySymbols(module, s.symbol_block.data(), &got)) {
    FAULT(kFaultSymsRead, name);
    return;
  }
  ProgramModel& model = ensure_program_model();
  Module* m = model.adopt(new Module);
  m->name = name;
  m->executable = current_exeinfo();
  m->compiler_kind = 1;
  m->convention = second_convention();
  // The slot is already in the list, so numbers start at 1, and a slot whose symbols failed to
  // load still uses one up.
  m->number = static_cast<std::uint16_t>(modules_.size());
  model.modules().insert(m);
  s.module = m;
  s.symbols = std::make_unique<NB10msym>(s.symbol_block.data(), s.symbol_block.size());

  std::int32_t line_size = 0;
  // From here on a failure costs only the line tables: the module and its symbols are in place and
  // will be reformatted.
  if (!ModQueryLines(module, nullptr, &line_size) || line_size < 0) {
    FAULT(kFaultLinesSize);
    return;
  }
  std::vector<std::uint8_t> lines;
  try {
    lines.resize(static_cast<std::size_t>(line_size));
  } catch (const std::bad_alloc&) {
    FAULT(kFaultLinesAlloc, line_size);
    return;
  }
  std::int32_t got_lines = line_size;
  if (!ModQueryLines(module, lines.data(), &got_lines)) {
    FAULT(kFaultLinesRead);
    return;
  }
  // std::move only casts here; the vector is emptied inside the constructor, after lines.size()
  // has been taken.
  if (line_size >= 1) s.lines = std::make_unique<NB10srcfiles>(lines.size(), std::move(lines));
}

void NB10info::read_types() {
  std::uint32_t first = static_cast<std::uint16_t>(TypesQueryTiMin(type_server_));
  std::uint32_t end = static_cast<std::uint16_t>(TypesQueryTiMac(type_server_));
  // The end index is exclusive. An index whose record cannot be fetched is still added, as null,
  // so that the table stays in step with the type indices.
  for (std::uint32_t ti = first; ti < end; ++ti) {
    const std::uint8_t* record = nullptr;
    if (!TypesQueryPbCVRecordForTi(type_server_, static_cast<std::uint16_t>(ti), &record)) record = nullptr;
    // The record's leading length does not count its own two bytes: 0E 00 means 14, so 16 bytes
    // are available.
    std::size_t available = record ? std::size_t{record[0]} + (std::size_t{record[1]} << 8) + 2 : 0;
    types_.add(record, available);
  }
}

void NB10info::reformat() {
  information("Reformatting");
  for (auto& slot : modules_) {
    if (slot->module == nullptr) continue;
    slot->module->flags |= kModCodeView;
    if (slot->symbols) slot->symbols->process(slot->module);
    if (slot->lines) slot->lines->reformat(slot->module);
  }
}
