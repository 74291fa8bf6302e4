// Parsing one filter file into the set that will hold its filters.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "monitor/core/filter/action.h"

// What a parse adds to, and whom it tells what is wrong with the file. The
// filter set implements it over the monitor's controller.
class FilterParseTarget {
 public:
  virtual ~FilterParseTarget() = default;
  // False when the name is already an initial name.
  virtual bool add_initial_name(const std::string& name) = 0;
  // Appends to the passive filters; false, and the filter is dropped, when a
  // filter of that name is already held.
  virtual bool add_filter(std::unique_ptr<Filter> filter) = 0;
  // One worded error of the file, plain text (a "%" in it is no directive);
  // a later one of the same parse replaces it.
  virtual void report_error(const std::string& text) = 0;
};

// Parses the open file into target: 0 when the whole file was accepted, 1
// when it was rejected (then target has had a message). High bytes between
// tokens are echoed to echo. The caller opens and closes the file.
int filter_parse(std::FILE* file, FilterParseTarget& target, std::FILE* echo = stdout);
