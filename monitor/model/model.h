// The program model as a whole: the tables that the readers fill at "load"
// and that live until the monitor ends, and the id registries of the records
// that the user interface names.
//
// The readers make it with ensure_program_model() before they create the
// first record; every record constructor that registers (Function, Module,
// SourceFile, MemberVariable) needs it.
#pragma once

#include <memory>

#include "monitor/model/autos.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/modules.h"
#include "monitor/model/registry.h"
#include "monitor/model/srcfile.h"

class ProgramModel {
 public:
  // Tables sized from model_settings() (counts of 0 or less: the defaults).
  ProgramModel();
  ~ProgramModel();
  ProgramModel(const ProgramModel&) = delete;
  ProgramModel& operator=(const ProgramModel&) = delete;

  ClassTable& classes() { return *classes_; }
  ModuleTable& modules() { return *modules_; }
  ModuleList& module_list() { return *module_list_; }
  FunctionTable& functions() { return *functions_; }
  DataSymbolTable& globals() { return *globals_; }
  SourceStopList& source_stops() { return *source_stops_; }

  IdRegistry<Function>& function_ids() { return function_ids_; }
  IdRegistry<Module>& module_ids() { return module_ids_; }
  IdRegistry<SourceFile>& file_ids() { return file_ids_; }
  IdRegistry<MemberVariable>& member_ids() { return member_ids_; }

  // True while the model is being destroyed: records then leave their
  // lists alone.
  bool tearing_down() const { return tearing_down_; }

 private:
  IdRegistry<Function> function_ids_;
  IdRegistry<Module> module_ids_;
  IdRegistry<SourceFile> file_ids_;
  IdRegistry<MemberVariable> member_ids_;
  std::unique_ptr<ClassTable> classes_;
  std::unique_ptr<ModuleTable> modules_;
  std::unique_ptr<ModuleList> module_list_;
  std::unique_ptr<FunctionTable> functions_;
  std::unique_ptr<DataSymbolTable> globals_;
  std::unique_ptr<SourceStopList> source_stops_;
  bool tearing_down_ = false;
};

// The model of the loaded program, or null before "load".
ProgramModel* program_model();
// The model, made on first use.
ProgramModel& ensure_program_model();
// Frees the model (the monitor keeps it until it ends; tests start afresh).
void destroy_program_model();

// Functions, modules and source files by the hexadecimal ids the user
// interface sends back; null for an id that names no live record.
Function* function_of_id(const char* text);
Module* module_of_id(const char* text);
SourceFile* source_file_of_id(const char* text);
