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
  int32_t reply;  // what a successful command answers with; 0: nothing
};

struct ReplyRow {
  int32_t id;
  const char* name;  // null: the id has no name
  Delivery delivery;
};

// kCmd<symbol> and kReply<symbol>: the ids of vocab.def by their symbols.
enum CommandId : int32_t {
#define COMMAND(symbol, name, id, kind, reply) kCmd##symbol = id,
#include "monitor/core/vocab.def"
#undef COMMAND
};

enum ReplyId : int32_t {
#define REPLY(symbol, id, name, delivery) kReply##symbol = id,
#include "monitor/core/vocab.def"
#undef REPLY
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
