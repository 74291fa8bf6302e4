// evalmod.dll as its caller meets it: EXPVAL by name and by ordinal 1, its
// MONITOR.dll imports bound by name, and one evaluation through both DLLs.
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

using Expval = short(__stdcall*)(unsigned long, const char*, char*);

TEST(EvalmodDll, ExpvalByNameAndOrdinal) {
  HMODULE dll = LoadLibraryA("evalmod.dll");
  ASSERT_NE(dll, nullptr);
  FARPROC by_name = GetProcAddress(dll, "EXPVAL");
  FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(1));
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name, by_ordinal);

  char result[512];
  short returned = reinterpret_cast<Expval>(reinterpret_cast<void*>(by_name))(0, "twice(21), nosuch", result);
  // The first value stays in the text although the second expression fails and the return value is
  // 0.
  EXPECT_STREQ(result, "42\n'nosuch' is not defined");
  EXPECT_EQ(returned, 0);
  FreeLibrary(dll);
}

TEST(EvalmodDll, MonitorImportsAreByName) {
  HMODULE dll = LoadLibraryA("evalmod.dll");
  ASSERT_NE(dll, nullptr);
  auto* base = reinterpret_cast<const unsigned char*>(dll);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  // The DLL is mapped by the loader, so the addresses in its headers are plain offsets from base.
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int names = 0;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "MONITOR.dll") != 0) continue;
    // The names are read through OriginalFirstThunk because the loader overwrites the other table
    // with the resolved addresses.
    for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk); t->u1.AddressOfData;
         ++t) {
      // The high bit marks an import by ordinal, which has no name to read.
      ASSERT_FALSE(t->u1.Ordinal & IMAGE_ORDINAL_FLAG32);
      ++names;
    }
  }
  // The count is exact, so adding or dropping a MONITOR import means changing it here. It also
  // shows that the loop found the descriptor.
  EXPECT_EQ(names, 11);
  FreeLibrary(dll);
}

}  // namespace
