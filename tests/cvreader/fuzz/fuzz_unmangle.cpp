// The Borland name unmangler in both modes, and the stored-name form.
#include <cstdlib>
#include <string>

#include "monitor/cvreader/borunma.h"
#include "monitor/reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  bor_unmangle_ident(name, 0);
  bor_unmangle_ident(name, 1);
  bor_unmangle_class(name);
  std::size_t pos = 0;
  bor_unmangle_type(name, pos);
  std::string text = name.c_str();  // the entry points take NUL-ended texts
  std::free(cv_unmangle_ident(text.c_str()));
  return 0;
}
