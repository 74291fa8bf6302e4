#include "monitor/model/model.h"

#include "monitor/model/pattern.h"
#include "util/fault.h"

namespace {

// The one global of the model: which model the monitor works on, and
// whether ensure_program_model made it (then it goes with the slot).
struct CurrentModel {
  ProgramModel* model = nullptr;
  bool made_here = false;
} current;

// The matcher's runaway searches go to the fault log, from before the first
// pattern of any model is matched.
const bool pattern_faults_logged = (set_pattern_fault_hook(vreport_fault), true);

}  // namespace

ProgramModel::ProgramModel(const ModelSettings& settings, const ModelServices& services)
    : settings_(settings), services_(services) {
  classes_ = std::make_unique<ClassTable>(
      this, bucket_count(settings_.nclasses, static_cast<std::int32_t>(kDefaultTableSizes.nclasses)));
  modules_ = std::make_unique<ModuleTable>(
      *this, bucket_count(settings_.nmodules, static_cast<std::int32_t>(kDefaultTableSizes.nmodules)));
  module_list_ = std::make_unique<ModuleList>();
  functions_ =
      std::make_unique<FunctionTable>(*this, bucket_count(settings_.nfunctions, kDefaultTableSizes.nfunctions));
  globals_ = std::make_unique<DataSymbolTable>(
      bucket_count(settings_.nglobals, static_cast<std::int32_t>(kDefaultTableSizes.nglobals)));
  source_stops_ = std::make_unique<SourceStopList>();
}

ProgramModel::~ProgramModel() {
  if (current.model == this) current = CurrentModel{};
  set_breakpoint_set(nullptr);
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
}

Function* ProgramModel::adopt(Function* f) {
  if (f == nullptr || f->model_ != nullptr) return f;
  f->model_ = this;
  f->id_ = function_ids_.add(f);
  if (f->klass == nullptr) f->klass = classes_->global_class();
  return f;
}

Module* ProgramModel::adopt(Module* m) {
  if (m == nullptr || m->model_ != nullptr) return m;
  m->model_ = this;
  m->id_ = module_ids_.add(m);
  module_list_->add(m);
  for (auto& file : m->source_files) adopt(file.get());
  return m;
}

void ProgramModel::adopt(SourceFile* file) {
  if (file == nullptr || file->model_ != nullptr) return;
  file->model_ = this;
  file->id_ = file_ids_.add(file);
}

void ProgramModel::adopt(MemberVariable* member) {
  if (member == nullptr || member->model_ != nullptr) return;
  member->model_ = this;
  member->id_ = member_ids_.add(member);
}

void ProgramModel::set_breakpoint_set(BreakpointSet* set) {
  if (breakpoint_set_ != nullptr) breakpoint_set_->model_ = nullptr;
  breakpoint_set_ = set;
  if (set != nullptr) set->model_ = this;
}

ProgramModel* program_model() { return current.model; }

void set_program_model(ProgramModel* model) {
  if (model == current.model) return;
  ProgramModel* made = current.made_here ? current.model : nullptr;
  current = CurrentModel{model, false};
  delete made;
}

ProgramModel& ensure_program_model() {
  if (current.model == nullptr) current = CurrentModel{new ProgramModel, true};
  return *current.model;
}

void destroy_program_model() { set_program_model(nullptr); }

Function* function_of_id(const char* text) {
  return current.model ? current.model->function_ids().parse(text) : nullptr;
}

Module* module_of_id(const char* text) {
  return current.model ? current.model->module_ids().parse(text) : nullptr;
}

SourceFile* source_file_of_id(const char* text) {
  return current.model ? current.model->file_ids().parse(text) : nullptr;
}
