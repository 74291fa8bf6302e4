// A DLL that a test loads as the user interface would, and its exports by
// name and by ordinal.
#pragma once

#include <windows.h>

namespace winetest {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* name) : module_(LoadLibraryA(name)) {}
  ~LoadedLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  FARPROC by_name(const char* name) const { return GetProcAddress(module_, name); }
  FARPROC by_ordinal(int ordinal) const { return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)); }

 private:
  HMODULE module_;
};

// GetProcAddress gives every entry one type; the generic function type
// carries it to the entry's own.
template <class Entry>
Entry entry(FARPROC p) {
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(p));
}

}  // namespace winetest
