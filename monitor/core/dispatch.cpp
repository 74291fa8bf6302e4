#include "monitor/core/dispatch.h"

#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/model.h"

namespace {

// One handler per row of the command table, in its order.
class HandlerTable {
 public:
  HandlerTable() : handlers_(command_table().size(), nullptr) {
    for (auto rows : {runctl_commands(), lists_commands(), fdb_commands(), objects_commands(),
                      views_commands(), stack_commands(), threads_commands(), filters_commands()}) {
      for (const CommandHandlerRow& row : rows) {
        const CommandRow* command = command_row(row.id);
        if (command != nullptr) handlers_[index_of(command)] = row.handler;
      }
    }
  }
  CommandHandler of(const CommandRow* command) const {
    return command ? handlers_[index_of(command)] : nullptr;
  }

 private:
  static size_t index_of(const CommandRow* command) {
    return static_cast<size_t>(command - command_table().data());
  }
  std::vector<CommandHandler> handlers_;
};

const HandlerTable& handlers() {
  static const HandlerTable table;
  return table;
}

}  // namespace

CommandHandler command_handler(int32_t id) { return handlers().of(command_row(id)); }

bool dispatch(Control& control, Xdata& xdata) {
  const CommandRow* row = command_row(xdata.status());
  if (row == nullptr || row->kind == CommandKind::none) return false;
  const bool query = row->kind == CommandKind::query;
  // The handler works on its own copy: a wait inside it may bring other
  // commands into the exchange's buffer.
  const std::string text = xdata.command_text();
  // A go command leaves the reply text as it is: it answers nothing.
  ReplyWriter reply = query ? xdata.reply_writer()
                            : ReplyWriter::append_to(xdata.reply_text(), Xdata::kTextSize);
  CommandContext context{control, xdata, program_model(), reply};
  if (query) xdata.set_status(row->reply);
  if (CommandHandler handler = handlers().of(row)) {
    handler(context, text.c_str());
  } else if (query) {
    // The command belongs to a part of the monitor this build lacks.
    control.error("command %s is not available", row->name);
  }
  return query;
}
