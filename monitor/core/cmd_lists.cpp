// Lists and look-ups over the program model.
#include <cstdio>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/model.h"

namespace {

constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultTransferOpen{2154, "failed to open %s"};

constexpr const char* kNoTransferFile = "Failed to allocate transfer space";

// The list of every function whose name matches the pattern goes into the
// transfer file; the reply names the file.
void handle_list_functions(CommandContext& c, const char* pattern) {
  const char* path = c.control.transfer_path().c_str();
  std::FILE* stream = std::fopen(path, "w");
  if (stream == nullptr) {
    c.control.error("%s", kNoTransferFile);
    FAULT(kFaultTransferOpen, path);
    return;
  }
  if (Control::FunctionListWriter writer = c.control.function_list_writer())
    writer(stream, pattern);
  else if (c.model != nullptr)
    c.model->functions().write_list(stream, pattern);
  // Closed before the reply goes out, so the file is complete when the user
  // interface reads it; a list that did not reach the disk whole is not
  // reported as sent.
  const bool written = std::fflush(stream) == 0 && !std::ferror(stream);
  if (std::fclose(stream) != 0 || !written) {
    c.control.error("%s", kNoTransferFile);
    return;
  }
  c.reply.record("@%s", path);
}

constexpr CommandHandlerRow kRows[] = {
    {kCmdListFunctions, handle_list_functions},
};

}  // namespace

std::span<const CommandHandlerRow> lists_commands() { return kRows; }
