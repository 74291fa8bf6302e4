// The monitors' source scanner behind the program model's interface.
#pragma once

#include "monitor/model/services.h"

namespace srcscan {

class MonitorSourceScanner : public SourceScanner {
 public:
  bool new_statement_scan(const char* path, std::vector<::NewStatement>& out) override;
  bool classname_search(const char* path, const char* class_name, std::string& file, int& line) override;
};

// The one instance a monitor installs: model_services().scanner = &srcscan::source_scanner();
MonitorSourceScanner& source_scanner();

}  // namespace srcscan
