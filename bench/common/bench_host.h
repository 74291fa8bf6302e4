// What the core does for the executable list while a benchmark loads a
// program: reporters that keep the error, the model's module list, nothing
// planted or relocated.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"

namespace benchdata {

class BenchHost : public ExeinfoHost {
 public:
  void information(const char*) override {}
  void set_error(const char* text) override { error = text; }
  void create_module_table() override {}
  Module* last_module() override {
    ProgramModel* model = program_model();
    return model ? model->module_list().last() : nullptr;
  }
  Module* module_after(Module* module) override {
    ProgramModel* model = program_model();
    return model ? model->module_list().after(module) : nullptr;
  }
  void relocate_module(Module*, std::int32_t, exeinfo&) override {}
  void load_modules() override {}
  void plant_entry_breakpoints() override {}
  std::string error;
};

}  // namespace benchdata
