// The DLL and module lists binkind gives, as the user interface walks them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "binkind/binkind.h"

namespace binkindtest {

// The DLL names, each a block of its own that the caller frees.
inline std::vector<std::string> dlls() {
  std::vector<std::string> names;
  for (char* n = binkind::get_first_dll(); n != nullptr; n = binkind::get_next_dll()) {
    names.push_back(n);
    std::free(n);
  }
  return names;
}

// The module names, which the library keeps.
inline std::vector<std::string> modules() {
  std::vector<std::string> names;
  for (char* n = binkind::get_first_module(); n != nullptr; n = binkind::get_next_module()) names.push_back(n);
  return names;
}

}  // namespace binkindtest
