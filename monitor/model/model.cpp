#include "monitor/model/model.h"

#include "monitor/model/services.h"

namespace {
ProgramModel* the_model = nullptr;
}

ProgramModel::ProgramModel() {
  // Records register with the model from their constructors: it must be
  // the current one before the tables make theirs ("[Global]").
  the_model = this;
  const ModelSettings& s = model_settings();
  classes_ = std::make_unique<ClassTable>(bucket_count(s.nclasses, static_cast<std::int32_t>(kDefaultTableSizes.nclasses)));
  modules_ = std::make_unique<ModuleTable>(bucket_count(s.nmodules, static_cast<std::int32_t>(kDefaultTableSizes.nmodules)));
  module_list_ = std::make_unique<ModuleList>();
  functions_ = std::make_unique<FunctionTable>(bucket_count(s.nfunctions, kDefaultTableSizes.nfunctions));
  globals_ = std::make_unique<DataSymbolTable>(bucket_count(s.nglobals, static_cast<std::int32_t>(kDefaultTableSizes.nglobals)));
  source_stops_ = std::make_unique<SourceStopList>();
}

ProgramModel::~ProgramModel() {
  tearing_down_ = true;
  // Stops refer to files and lines; breakpoints of a run still alive refer
  // to functions: both go before what they point at.
  source_stops_.reset();
  module_list_.reset();  // modules with their files and data symbols
  classes_.reset();      // classes with their members
  for (Function* f : function_ids_.records()) delete f;
  functions_.reset();
  modules_.reset();
  globals_.reset();
  if (the_model == this) the_model = nullptr;
}

ProgramModel* program_model() { return the_model; }

ProgramModel& ensure_program_model() {
  if (the_model == nullptr) new ProgramModel;
  return *the_model;
}

void destroy_program_model() { delete the_model; }

Function* function_of_id(const char* text) {
  return the_model ? the_model->function_ids().parse(text) : nullptr;
}

Module* module_of_id(const char* text) {
  return the_model ? the_model->module_ids().parse(text) : nullptr;
}

SourceFile* source_file_of_id(const char* text) {
  return the_model ? the_model->file_ids().parse(text) : nullptr;
}
