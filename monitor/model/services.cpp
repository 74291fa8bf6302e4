#include "monitor/model/services.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "util/format.h"

namespace {
ModelSettings settings;
ModelServices services;
}  // namespace

ModelSettings& model_settings() { return settings; }

bool model_option(std::uint32_t bit) {
  return settings.options != nullptr && (*settings.options & bit) != 0;
}

std::int32_t bucket_count(std::int32_t configured, std::int32_t fallback) {
  return configured > 0 ? configured : fallback;
}

ModelServices& model_services() { return services; }

void model_error(const char* format, ...) {
  if (services.uplink == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text = vstring_printf(format, args);
  va_end(args);
  services.uplink->error(text.c_str());
}
