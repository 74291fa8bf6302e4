/*
 * Turns the exclusions, stops and hidden items of the current model into marker-delimited text and
 * back. The section writers and readers are methods of the tables that hold the data; fdb_write
 * and fdb_read only call them in one fixed order over a shared stream. That order matters: a
 * reader searches forward from the stream's position for its start marker and does not go back, so
 * a section standing earlier is passed over. Module, class and function names that the model does
 * not know can get placeholder records in the tables. fdb_save wraps any such writer in a
 * temporary file and a rename.
 */
#include "monitor/model/fdb.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/hidden.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/model/services.h"
#include "monitor/model/srcfile.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "fdb";
constexpr FaultRecord kFaultSaveOpen{61, "Failed to open %s"};
constexpr FaultRecord kFaultReadOpen{88, "Failed to open %s"};

bool is_outer_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Reads a section's start: true when it was found; old is set for the header
// without the "1", whose section has no pattern part.
bool skip_to_start(std::FILE* stream, const char* current, const char* old_form, bool& old) {
  std::string line;
  // Lines in front of the marker are dropped. A missing marker runs the stream to its end, so the
  // readers called afterwards find nothing either.
  while (fdb_read_line(stream, line)) {
    if (line == current) {
      old = false;
      return true;
    }
    if (line == old_form) {
      old = true;
      return true;
    }
  }
  return false;
}

// The pattern lines up to patterns_end (none for an old header), then the
// name lines up to names_end.
template <class OnPattern, class OnName>
void read_section(std::FILE* stream, const char* start, const char* old_start, const char* patterns_end,
                  const char* names_end, OnPattern on_pattern, OnName on_name) {
  bool old = false;
  if (!skip_to_start(stream, start, old_start, old)) return;
  std::string line;
  if (!old) {
    // The end marker is consumed by the comparison, so the name loop starts on the line after it.
    // When the file ends early both loops stop quietly, and whatever was read up to there stays
    // applied.
    while (fdb_read_line(stream, line) && line != patterns_end)
      if (!line.empty()) on_pattern(line);
  }
  while (fdb_read_line(stream, line) && line != names_end)
    if (!line.empty()) on_name(line);
}

}  // namespace

// --- lines -------------------------------------------------------------------------

bool fdb_read_line(std::FILE* stream, std::string& line) {
  line.clear();
  int c = std::fgetc(stream);
  // The end is reported only when not one character was left. A last line without '\n' is still
  // returned, and an empty line gives true with an empty text.
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line += static_cast<char>(c);
    c = std::fgetc(stream);
  }
  // Trimming also takes off the '\r' of Windows line ends, so the marker comparisons hold on such
  // a file. Inner blanks stay: "  a b \r" becomes "a b".
  std::size_t first = 0;
  while (first < line.size() && is_outer_blank(line[first])) ++first;
  std::size_t last = line.size();
  while (last > first && is_outer_blank(line[last - 1])) --last;
  line = line.substr(first, last - first);
  return true;
}

// The marker has to equal the whole trimmed line. It is consumed, so the next read gives the first
// line of the section.
bool fdb_skip_to(std::FILE* stream, const char* marker) {
  std::string line;
  while (fdb_read_line(stream, line))
    if (line == marker) return true;
  return false;
}

// "a;b;7;" gives three fields, "a;b;7" only two because nothing ends the 7, and ";b;7;" three with
// an empty first one.
std::vector<std::string> fdb_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  std::size_t semi;
  while ((semi = line.find(';', from)) != std::string::npos) {
    fields.push_back(line.substr(from, semi - from));
    from = semi + 1;
  }
  return fields;
}

// A null name counts as empty and gives just ".fdb".
std::string fdb_default_name(const char* name_without_extension) {
  return std::string(name_without_extension != nullptr ? name_without_extension : "") + ".fdb";
}

// --- modules --------------------------------------------------------------------------

void ModuleTable::write_fdb(std::FILE* stream) {
  std::fprintf(stream, "%s\n", "#ModulesStart1");
  patterns_.write(stream);
  std::fprintf(stream, "%s\n", "#ModulesREsEnd");
  // A name that some pattern matches is left out, because the pattern line written above already
  // stands for it.
  for (Module* m : all())
    if (m->excluded() && patterns_.first_matching(m->name.c_str()) == nullptr)
      std::fprintf(stream, "%s\n", m->name.c_str());
  std::fprintf(stream, "%s\n", "#ModulesEnd");
}

void ModuleTable::read_fdb(std::FILE* stream) {
  read_section(
      stream, "#ModulesStart1", "#ModulesStart", "#ModulesREsEnd", "#ModulesEnd",
      [this](const std::string& line) { add_re(line.c_str()); },
      [this](const std::string& line) {
        // A known module only gains the excluded bit and keeps its other flags; an unknown name is
        // kept as a placeholder record.
        if (Module* m = find(line.c_str())) {
          m->flags |= kModExcluded;
          return;
        }
        Module* placeholder = model_.adopt(new Module);  // joins the module list after the real ones
        placeholder->name = line;
        placeholder->flags = kModPlaceholder;
        insert(placeholder);
      });
}

// --- classes ----------------------------------------------------------------------------

void ClassTable::write_fdb(std::FILE* stream) {
  std::fprintf(stream, "%s\n", "#ClassesStart1");
  patterns_.write(stream);
  std::fprintf(stream, "%s\n", "#ClassesREsEnd");
  for (ClassDescriptor* c : all())
    if (c->excluded() && patterns_.first_matching(c->name.c_str()) == nullptr)
      std::fprintf(stream, "%s\n", c->name.c_str());
  std::fprintf(stream, "%s\n", "#ClassesEnd");
}

void ClassTable::read_fdb(std::FILE* stream) {
  read_section(
      stream, "#ClassesStart1", "#ClassesStart", "#ClassesREsEnd", "#ClassesEnd",
      [this](const std::string& line) { add_re(line.c_str()); },
      [this](const std::string& line) {
        if (ClassDescriptor* c = find(line.c_str())) {
          c->flags |= kClassExcluded;
          return;
        }
        auto* placeholder = new ClassDescriptor(line.c_str(), 0, 0);
        placeholder->flags |= kClassPlaceholder;
        // Only a result of 0 means that the table took the record; otherwise it still belongs to
        // this code.
        if (insert(placeholder) != 0) delete placeholder;
      });
  // The name lines set only kClassExcluded, while Function::is_excluded also tests the separate
  // kClassWhollyExcluded. The update therefore follows the whole section, and it runs even when
  // the section was absent.
  update_wholly_excluded();
}

// --- functions ------------------------------------------------------------------------------

void FunctionTable::write_fdb(std::FILE* stream) {
  std::fprintf(stream, "%s\n", "#FunctionsStart1");
  patterns_.write(stream);
  std::fprintf(stream, "%s\n", "#FunctionsREsEnd");
  // Patterns are tested against the display name, but the line holds the stored name, because
  // read_fdb looks functions up by that one.
  for (Function* f : all())
    if ((f->flags & kFnExcluded) && patterns_.first_matching(f->um_name()) == nullptr)
      std::fprintf(stream, "%s\n", f->name.c_str());
  std::fprintf(stream, "%s\n", "#FunctionsEnd");
}

void FunctionTable::read_fdb(std::FILE* stream) {
  read_section(
      stream, "#FunctionsStart1", "#FunctionsStart", "#FunctionsREsEnd", "#FunctionsEnd",
      [this](const std::string& line) { add_re(line.c_str()); },
      [this](const std::string& line) {
        if (Function* f = find(line.c_str())) {
          // Goes through exclude instead of setting the bit, so that with kOptVirtualExclude the
          // overriders of a virtual function are handled too.
          exclude(f, true);
          return;
        }
        if (model_.option(kOptVirtualExclude)) {
          // A declared-only member of a class: found through its class.
          std::string display = display_name_of_stored(line.c_str());
          // Whatever stands before the first ':' is taken as the class: "Shape::area" gives
          // "Shape". Without a ':' the find yields npos, and the whole name is looked up as a
          // class.
          std::string class_name = display.substr(0, display.find(':'));
          ClassDescriptor* cls = model_.classes().find(class_name.c_str());
          if (Function* member = cls != nullptr ? cls->find_member_function(line.c_str()) : nullptr) {
            // write_fdb walks only the functions in the table, so a member excluded outside it
            // would be missing from the next save.
            if (!contains(member)) insert(member);
            exclude(member, true);
            return;
          }
        }
        Function* placeholder = Function::placeholder(line.c_str());
        // insert hands the record to the model only when it returns 0. A name already in the index
        // gives 2, and the placeholder has to be freed here.
        if (insert(placeholder) != 0) delete placeholder;
      });
}

void FunctionTable::write_stops_fdb(std::FILE* stream) {
  std::fprintf(stream, "%s\n", "#FunctionSPsStart");
  // The entry flag comes first: a function foo with an entry stop and no exit stop is written as
  // "foo;1;0".
  for (Function* f : all())
    if (f->stops())
      std::fprintf(stream, "%s;%d;%d\n", f->name.c_str(), (f->flags & kFnStopEntry) ? 1 : 0,
                   (f->flags & kFnStopExit) ? 1 : 0);
  std::fprintf(stream, "%s\n", "#FunctionSPsEnd");
}

void FunctionTable::read_stops_fdb(std::FILE* stream) {
  if (!fdb_skip_to(stream, "#FunctionSPsStart")) return;
  std::string line;
  while (fdb_read_line(stream, line) && line != "#FunctionSPsEnd") {
    std::size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    // For "foo;1;0" the ';' is at index 3, so the entry flag is read at 4 and the exit flag at 6.
    std::string name = line.substr(0, semi);
    // The flags stand right after the ';' and two places further on; a
    // short line has its missing flags clear.
    bool at_entry = semi + 1 < line.size() && line[semi + 1] == '1';
    bool at_exit = semi + 3 < line.size() && line[semi + 3] == '1';
    if (Function* f = find(name.c_str())) {
      // Both calls run whatever the digits are, so a "0" in the line clears a stop the function
      // already had.
      f->set_stop(true, at_entry);
      f->set_stop(false, at_exit);
      continue;
    }
    Function* placeholder = Function::placeholder(name.c_str());
    if (insert(placeholder) != 0) delete placeholder;
  }
}

// --- source stops ------------------------------------------------------------------------------

void SourceStopList::write_fdb(std::FILE* stream) {
  std::fprintf(stream, "%s\n", "#SourceStopStart");
  for (auto& s : stops_) {
    if (s->file == nullptr || s->entry == nullptr) continue;
    // The ';' after the line number is needed: without it fdb_fields would drop the number, and
    // read_fdb would take the line for the two-field form. An absent module leaves an empty first
    // field.
    std::fprintf(stream, "%s;%s;%d;\n", s->module != nullptr ? s->module->name.c_str() : "", s->file->name.c_str(),
                 static_cast<int>(s->entry->line));
  }
  std::fprintf(stream, "%s\n", "#SourceStopEnd");
}

void SourceStopList::read_fdb(std::FILE* stream) {
  if (!fdb_skip_to(stream, "#SourceStopStart")) return;
  ProgramModel* model = program_model();
  std::string line;
  while (fdb_read_line(stream, line) && line != "#SourceStopEnd") {
    // Without a model the lines are still read up to the end marker, which leaves the stream in
    // place for the hidden sections.
    if (model == nullptr) continue;
    std::vector<std::string> fields = fdb_fields(line);
    Module* module = nullptr;
    SourceFile* file = nullptr;
    LineEntry* entry = nullptr;
    if (fields.size() == 3) {
      // A stop whose module, file or line is not found is dropped; no placeholder is kept for it.
      module = model->modules().find(fields[0].c_str());
      if (module == nullptr ||
          !module->find_file_line(fields[1].c_str(), static_cast<std::uint32_t>(atoi32(fields[2].c_str())), file,
                                  entry))
        continue;
    } else if (fields.size() == 2) {
      // The two-field form names no module: the whole module list is searched, and the search
      // supplies the module as well.
      if (!model->module_list().find_file_line(fields[0].c_str(),
                                               static_cast<std::uint32_t>(atoi32(fields[1].c_str())), module, file,
                                               entry))
        continue;
    } else {
      continue;
    }
    add(module, file, entry);
  }
}

// --- the file ------------------------------------------------------------------------------------

bool fdb_write(std::FILE* stream, HiddenTable& hidden_classes, HiddenTable& hidden_objects) {
  ProgramModel& model = ensure_program_model();
  model.modules().write_fdb(stream);
  model.classes().write_fdb(stream);
  model.functions().write_fdb(stream);
  model.functions().write_stops_fdb(stream);
  model.source_stops().write_fdb(stream);
  hidden_classes.write_classes_fdb(stream);
  hidden_objects.write_objects_fdb(stream);
  // The error flag stays set from the first failed write on.
  return std::ferror(stream) == 0;
}

void fdb_read(std::FILE* stream, HiddenTable& hidden_classes, HiddenTable& hidden_objects) {
  ProgramModel& model = ensure_program_model();
  model.modules().read_fdb(stream);
  model.classes().read_fdb(stream);
  model.functions().read_fdb(stream);
  model.functions().read_stops_fdb(stream);
  model.source_stops().read_fdb(stream);
  hidden_classes.read_classes_fdb(stream);
  hidden_objects.read_objects_fdb(stream);
}

bool fdb_save(const char* path, HiddenTable& hidden_classes, HiddenTable& hidden_objects, FdbFailure* failure,
              FdbWriter writer) {
  if (failure != nullptr) *failure = FdbFailure::none;
  // The old file is replaced only by a complete new one: a full disk, a
  // missing directory or a target that is no file leaves it as it was.
  const std::string temporary = std::string(path) + ".tmp";
  // For "app.fdb" this is "app.fdb.tmp" in the same directory, so the rename does not have to
  // cross to another volume.
  std::FILE* stream = std::fopen(temporary.c_str(), "w");
  if (stream == nullptr) {
    FAULT(kFaultSaveOpen, path);
    if (failure != nullptr) *failure = FdbFailure::open;
    return false;
  }
  bool written = writer(stream, hidden_classes, hidden_objects);
  // fclose stands first so that the stream is closed even after a failed write. Closing also
  // flushes the buffer, so a full disk may show up only here.
  written = std::fclose(stream) == 0 && written;
  if (written) {
    // std::filesystem::rename replaces an existing file under Windows too,
    // where the C library's rename refuses to.
    std::error_code error;
    try {
      std::filesystem::rename(temporary, path, error);
    } catch (const std::exception&) {  // a name the path type cannot convert
      error = std::make_error_code(std::errc::invalid_argument);
    }
    written = !error;
  }
  // Reached by a failed writer, close or rename alike. The stream is closed by now, which Windows
  // requires before the file can be removed.
  if (!written) {
    std::remove(temporary.c_str());
    if (failure != nullptr) *failure = FdbFailure::write;
  }
  return written;
}

std::FILE* fdb_open_stream(const char* path) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) FAULT(kFaultReadOpen, path);
  return stream;
}

bool fdb_open(const char* path, HiddenTable& hidden_classes, HiddenTable& hidden_objects) {
  std::FILE* stream = fdb_open_stream(path);
  if (stream == nullptr) return false;
  // fdb_read reports nothing, so the result tells only whether the file opened, not whether its
  // sections were there.
  fdb_read(stream, hidden_classes, hidden_objects);
  std::fclose(stream);
  return true;
}
