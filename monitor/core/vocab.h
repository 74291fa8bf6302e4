// Command and reply vocabulary: the names that travel in the shared view and
// the numbers the monitor knows them by (the table itself is vocab.def).
#pragma once

#include <cstdint>
#include <span>

enum class CommandKind : uint8_t {
  go,         // leaves the current wait; never answered
  go_stored,  // a go command that is only stored when no wait is active
  query,      // handled at once and answered by one reply
  none,       // has an id but no handler
};

// How a reply is copied into the shared view.
enum class Delivery : uint8_t {
  none,       // named, but nothing delivers it
  events,     // name block, batch header and the events
  text,       // name block, text and its NUL
  name_only,  // the name alone; the view keeps the old text from offset 32
};

struct CommandRow {
  const char* name;
  int32_t id;
  CommandKind kind;
};

struct ReplyRow {
  int32_t id;
  const char* name;  // null: the id has no name
  Delivery delivery;
};

// Reply ids that the exchange's own paths use.
enum ReplyId : int32_t {
  kReplyEvents = 100,
  kReplyCreate = 128,
  kReplyError = 1024,
  kReplyInformation = 1512,
  kReplyConfigured = 4310,
  kReplyFunctionsList = 10521,
};

// Command ids that the exchange and the controller act on.
enum CommandId : int32_t {
  kCmdLoad = 24,
  kCmdLoadCore = 26,
  kCmdLoadAttach = 27,
  kCmdUnload = 31,
  kCmdDetach = 34,
  kCmdRun = 48,
  kCmdStep = 49,
  kCmdRunInto = 50,
  kCmdRunOutof = 52,
  kCmdContinue = 54,
  kCmdTerminate = 512,
  kCmdConfigure = 4300,
  kCmdListFunctions = 10520,
  kCmdMeta = 100000,
};

std::span<const CommandRow> command_table();
std::span<const ReplyRow> reply_table();

// The row of a command id or reply id; null when the table lacks it.
const CommandRow* command_row(int32_t id);
const ReplyRow* reply_row(int32_t id);

// The id of a command name (exact, case-sensitive); 0 with the fault
// "message [%s] not matched" for a name that is not in the table.
int32_t command_id_of(const char* name);

// The name of a reply id, or null when the id has none. The exchange turns
// a reply without a name into the error "Internal Error".
const char* reply_name_of(int32_t id);

// How a reply id is delivered (Delivery::none for ids outside the table).
Delivery delivery_of(int32_t id);
