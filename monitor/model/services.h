// What the program model needs from outside itself: the monitor's settings,
// and the services of the layers above it (the core's replies, events,
// questions and object index; the source scanner), reached through
// interfaces that the core gives the model (ProgramModel::settings and
// services), so that the model builds and is tested on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/model/options.h"

class ClassDescriptor;
struct LineEntry;
class PatternList;
class SourceFile;

// --- settings ---------------------------------------------------------------

struct ModelSettings {
  // The core's option word (read through the pointer, so that "configure"
  // and monitor.ini changes are seen at once); null reads as all clear.
  const std::uint32_t* options = nullptr;
  // Bucket counts as monitor.ini gives them; 0 or less means the default.
  std::int32_t nfunctions = kDefaultTableSizes.nfunctions;
  std::int32_t breakpoint_buckets = kDefaultTableSizes.breakpoint_buckets;
  std::int32_t nmodules = static_cast<std::int32_t>(kDefaultTableSizes.nmodules);
  std::int32_t nclasses = static_cast<std::int32_t>(kDefaultTableSizes.nclasses);
  std::int32_t nglobals = static_cast<std::int32_t>(kDefaultTableSizes.nglobals);
  std::int32_t nconsts = static_cast<std::int32_t>(kDefaultTableSizes.nconsts);
  // The program-database build (its texts and its type-less Borland names).
  bool pdb_build = false;
};

// A configured bucket count, or the fallback when it is 0 or less.
std::int32_t bucket_count(std::int32_t configured, std::int32_t fallback);

// --- the core -----------------------------------------------------------------

class ModelUplink {
 public:
  virtual ~ModelUplink() = default;

  // The current command's error reply ("error" with this text); sent by the
  // dispatcher, not here.
  virtual void error(const char* text) = 0;

  // Patterns are about to go because the user includes items they cover:
  // the "broken_REs_are" question to the user interface (written with
  // NamePattern::list). True confirms the removal.
  virtual bool confirm_removal(PatternList& broken) = 0;

  // Records of the current event batch.
  virtual void sourceline_event(SourceFile* file, LineEntry* entry) = 0;
  virtual void information_event(const char* text) = 0;
  virtual void break_event() = 0;
  virtual void warning_event(int number, const char* text) = 0;
};

// The core's index of the program's live objects.
class ObjectIndex {
 public:
  virtual ~ObjectIndex() = default;
  // True when a known object of exactly that class lives at address.
  virtual bool is_object_of_class(std::uint32_t address, const ClassDescriptor* cls) = 0;
};

// --- the source scanner -------------------------------------------------------

struct NewStatement {
  std::uint32_t line = 0;
  std::string variable;  // the variable that the new-statement assigns
};

class SourceScanner {
 public:
  virtual ~SourceScanner() = default;
  // The new-statements of the file at path, in ascending line order; false
  // when the file cannot be scanned.
  virtual bool new_statement_scan(const char* path, std::vector<NewStatement>& out) = 0;
  // Where the declaration of class_name is (file name and line), starting
  // with the file at path; false when it is not found.
  virtual bool classname_search(const char* path, const char* class_name, std::string& file,
                                int& line) = 0;
};

// Given by the core; each may be null (then errors and events are dropped,
// confirmations are given, no object is known and no file scanned).
struct ModelServices {
  ModelUplink* uplink = nullptr;
  ObjectIndex* objects = nullptr;
  SourceScanner* scanner = nullptr;
};

// --- shorthands over the current model -----------------------------------------
// (program_model(); without one: the default settings and no services)

const ModelSettings& model_settings();
bool model_option(std::uint32_t bit);
const ModelServices& model_services();
// The current command's error reply.
void model_error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
