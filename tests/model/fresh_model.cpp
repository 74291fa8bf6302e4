/*
 * Puts a new model on the heap and makes it current before returning it.
 */
#include "tests/model/fresh_model.h"

std::unique_ptr<ProgramModel> fresh_model(const ModelSettings& settings, const ModelServices& services) {
  auto model = std::make_unique<ProgramModel>(settings, services);
  set_program_model(model.get());
  return model;
}
