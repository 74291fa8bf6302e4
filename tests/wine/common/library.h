// A DLL that a test loads as the user interface would, and its exports by
// name and by ordinal.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "tests/util/support.h"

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

// A test in a folder of its own with one DLL loaded from beside the program.
class LibraryTest : public testutil::TempDirTest {
 protected:
  explicit LibraryTest(const char* dll) : dll_(dll) {}
  void SetUp() override {
    TempDirTest::SetUp();
    library_ = std::make_unique<LoadedLibrary>(dll_);
    ASSERT_TRUE(library_->loaded()) << dll_;
  }
  void TearDown() override {
    library_.reset();
    TempDirTest::TearDown();
  }
  FARPROC by_name(const char* name) const { return library_->by_name(name); }
  FARPROC by_ordinal(int ordinal) const { return library_->by_ordinal(ordinal); }

  struct Export {
    const char* name;
    int ordinal;
  };
  // Each export is found by its plain name, at the address of its ordinal.
  void expect_exports(std::initializer_list<Export> exports) const {
    for (const Export& e : exports) {
      SCOPED_TRACE(e.name);
      ASSERT_NE(by_name(e.name), nullptr);
      EXPECT_EQ(by_name(e.name), by_ordinal(e.ordinal));
    }
  }

 private:
  const char* dll_;
  std::unique_ptr<LoadedLibrary> library_;
};

}  // namespace winetest
