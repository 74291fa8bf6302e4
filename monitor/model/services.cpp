/*
 * Looks up the current program model on each call and passes on its settings, options or services.
 * Without a model, constant defaults stand in, so callers get a valid reference either way, though
 * the service pointers in it may be null.
 */
#include "monitor/model/services.h"

#include <cstdarg>
#include <string>

#include "monitor/model/model.h"
#include "util/format.h"

namespace {
const ModelSettings kNoSettings{};
const ModelServices kNoServices{};
}  // namespace

std::int32_t bucket_count(std::int32_t configured, std::int32_t fallback) {
  return configured > 0 ? configured : fallback;
}

const ModelSettings& model_settings() {
  ProgramModel* model = program_model();
  return model != nullptr ? model->settings() : kNoSettings;
}

bool model_option(std::uint32_t bit) {
  ProgramModel* model = program_model();
  return model != nullptr && model->option(bit);
}

const ModelServices& model_services() {
  ProgramModel* model = program_model();
  return model != nullptr ? model->services() : kNoServices;
}

// Without an uplink the message is dropped before any formatting. The text passed on lives only
// until this function returns.
void model_error(const char* format, ...) {
  ModelUplink* uplink = model_services().uplink;
  if (uplink == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text = vstring_printf(format, args);
  va_end(args);
  uplink->error(text.c_str());
}
