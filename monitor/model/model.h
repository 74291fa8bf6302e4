// The program model as a whole: the tables that the readers fill at "load"
// and that live until the monitor ends, the id registries of the records that
// the user interface names, the monitor's settings and the services of the
// layers above, the breakpoint set of the current run and the room of the
// type declarations. Every piece of the model's state is here, so that two
// models never share ids or records.
//
// The monitor makes the model and makes it current (set_program_model);
// the readers fill the current one (ensure_program_model makes one when the
// monitor has not). Records reach the model they belong to; code without a
// record in hand reaches the current one.
#pragma once

#include <memory>

#include "monitor/model/autos.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/dtype.h"
#include "monitor/model/function.h"
#include "monitor/model/modules.h"
#include "monitor/model/registry.h"
#include "monitor/model/services.h"
#include "monitor/model/srcfile.h"

class ProgramModel {
 public:
  // Tables sized from the settings (counts of 0 or less: the defaults).
  explicit ProgramModel(const ModelSettings& settings = ModelSettings{},
                        const ModelServices& services = ModelServices{});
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

  // Records join the model here and get their ids from it. A function joins
  // when it goes into the function table or into a class of the class table
  // (without a class it gets "[Global]"), and the model owns it from then
  // on; a module joins the module list, which owns it; a source file joins
  // with its module, a member variable with its class. Joining again does
  // nothing; a record of another model is left alone.
  Function* adopt(Function* f);
  Module* adopt(Module* m);
  void adopt(SourceFile* file);
  void adopt(MemberVariable* member);

  // The monitor's settings and the services of the core (the sizes of the
  // tables are taken when the model is made).
  ModelSettings& settings() { return settings_; }
  ModelServices& services() { return services_; }
  bool option(std::uint32_t bit) const {
    return settings_.options != nullptr && (*settings_.options & bit) != 0;
  }

  // The breakpoint set of the current run, or null between runs; the run
  // keeps it.
  BreakpointSet* breakpoint_set() const { return breakpoint_set_; }
  void set_breakpoint_set(BreakpointSet* set);

  // Where DType::decl has the reader write a declaration.
  char* declaration_buffer() { return declaration_buffer_; }

  // True while the model is being destroyed: records then leave their
  // lists alone.
  bool tearing_down() const { return tearing_down_; }

 private:
  ModelSettings settings_;
  ModelServices services_;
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
  BreakpointSet* breakpoint_set_ = nullptr;
  char declaration_buffer_[kDeclarationBuffer] = {};
  bool tearing_down_ = false;
};

// --- the current model ------------------------------------------------------------

// The current model, or null before there is one.
ProgramModel* program_model();
// Makes model the current one (null: none); the caller keeps it. A model
// that ensure_program_model made goes when it stops being current.
void set_program_model(ProgramModel* model);
// The current model; when there is none, a new one with default settings.
ProgramModel& ensure_program_model();
// Frees the model that ensure_program_model made (a model that the caller
// keeps is only no longer current).
void destroy_program_model();

// Functions, modules and source files of the current model by the
// hexadecimal ids the user interface sends back; null for an id that names
// no live record.
Function* function_of_id(const char* text);
Module* module_of_id(const char* text);
SourceFile* source_file_of_id(const char* text);
