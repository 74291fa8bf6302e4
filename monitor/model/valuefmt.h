// The core's value formatter as the model's writers use it.
#pragma once

#include "monitor/model/autos.h"
#include "monitor/model/dtype.h"
#include "monitor/inferior/gptr.h"

class ReplyWriter;

class ValueFormatter {
 public:
  virtual ~ValueFormatter() = default;
  // One variable's value record: its name, type and storage.
  virtual void format_object_value(ReplyWriter& out, const char* name, DType& type, GPtr& location) = 0;
  // A value alone, as a member's value text.
  virtual void format_value(ReplyWriter& out, DType& type, GPtr& location) = 0;
  // The data-list text of a module's data symbols.
  virtual void format_data_list(ReplyWriter& out, DataSymbolList& symbols) = 0;
};
