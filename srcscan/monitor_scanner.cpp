/*
 * Adapts the scan functions, which report through a linked list or out-pointers, to the
 * interface's vector, string and int.
 */
#include "srcscan/monitor_scanner.h"

#include "srcscan/srcscan.h"

namespace srcscan {

bool MonitorSourceScanner::new_statement_scan(const char* path, std::vector<::NewStatement>& out) {
  DllItem* head = dll_mkinit_head();
  int scanned = srcscan::new_statement_scan(path, head);
  for (DllItem* item = dll_first(head); item != head; item = dll_next(item)) {
    const auto* record = static_cast<const srcscan::NewStatement*>(DLL_DATA(item));
    out.push_back({record->line, record->name});
  }
  free_new_statements(head);
  dll_free(head);
  // Any result but 1 gives false, yet whatever the list held is already appended to out.
  return scanned == 1;
}

bool MonitorSourceScanner::classname_search(const char* path, const char* class_name, std::string& file,
                                            int& line) {
  const char* found = nullptr;
  std::uint16_t found_line = 0;
  // Without a match, file and line keep the caller's values.
  if (srcscan::classname_search(path, class_name, &found, &found_line) != 1) return false;
  file = found;
  line = found_line;
  return true;
}

MonitorSourceScanner& source_scanner() {
  // Built on the first call; later calls share it.
  static MonitorSourceScanner scanner;
  return scanner;
}

}  // namespace srcscan
