// The library's exports, named and numbered by binkind.def: far calls of the
// user interface, arguments removed by the callee. No exception leaves them:
// a failure inside gives the export's failure result.
#include <windows.h>

#include "binkind/binkind.h"

namespace {

template <class Result, class Call>
Result guarded(Result failure, Call call) {
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

int __stdcall BK_CLOSE_EXE() { return guarded(-1, binkind::close_exe); }
int __stdcall BK_GET_BINKIND() { return guarded(-1, binkind::get_binkind); }
char* __stdcall BK_GET_FIRST_DLL() { return guarded<char*>(nullptr, binkind::get_first_dll); }
char* __stdcall BK_GET_FIRST_MODULE() { return guarded<char*>(nullptr, binkind::get_first_module); }
char* __stdcall BK_GET_NEXT_DLL() { return guarded<char*>(nullptr, binkind::get_next_dll); }
char* __stdcall BK_GET_NEXT_MODULE() { return guarded<char*>(nullptr, binkind::get_next_module); }
int __stdcall BK_SET_EXE(const char* search_path, const char* name) {
  return guarded(-1, [=] { return binkind::set_exe(search_path, name); });
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
