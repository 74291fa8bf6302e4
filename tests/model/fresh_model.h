// A test's own program model in one call.
#pragma once

#include <memory>

#include "monitor/model/model.h"

// A new model, made the current one; it stops being current when it goes.
std::unique_ptr<ProgramModel> fresh_model(const ModelSettings& settings = ModelSettings{},
                                          const ModelServices& services = ModelServices{});
