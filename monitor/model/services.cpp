#include "monitor/model/services.h"

#include <cstdarg>
#include <cstdio>
#include <string>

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
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  services.uplink->error(text.c_str());
}
