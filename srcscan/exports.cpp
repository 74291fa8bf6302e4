// The library's exports, named and numbered by srcscan.def: far calls of
// the user interface, arguments removed by the callee. No exception leaves
// them; the entries catch their own.
#include <windows.h>

#include <cstdint>

#include "srcscan/srcscan.h"

extern "C" {

int __stdcall SET_DORV_SRCSCAN_SOURCE_PATH(const char* directories) {
  return srcscan::set_source_path(directories);
}

int __stdcall NEW_STATEMENT_SCAN(const char* file, DllItem* head) {
  return srcscan::new_statement_scan(file, head);
}

int __stdcall METHODNAME_SEARCH(const char* file, const char* method,
                                                      const char** out_file, std::uint16_t* out_line) {
  return srcscan::methodname_search(file, method, out_file, out_line);
}

int __stdcall CLASSNAME_SEARCH(const char* file, const char* class_name,
                                                     const char** out_file, std::uint16_t* out_line) {
  return srcscan::classname_search(file, class_name, out_file, out_line);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
