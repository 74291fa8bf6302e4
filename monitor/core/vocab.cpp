/*
 * Builds the command and reply tables from vocab.def at compile time and answers lookups by id or
 * name with a linear search. The first matching row wins, so a duplicate id or name further down
 * would not be found.
 */
#include "monitor/core/vocab.h"

#include <cstring>

#include "util/fault.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "xdata";
constexpr FaultRecord kFaultNotMatched{412, "message [%s] not matched"};

// The macro drops the symbol, which serves only for the enums in the header, and puts the name
// before the id to match CommandRow.
constexpr CommandRow kCommands[] = {
#define COMMAND(symbol, name, id, kind, reply) {name, id, CommandKind::kind, reply},
#include "monitor/core/vocab.def"
#undef COMMAND
};

constexpr ReplyRow kReplies[] = {
#define REPLY(symbol, id, name, delivery) {id, name, Delivery::delivery},
#include "monitor/core/vocab.def"
#undef REPLY
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }
std::span<const ReplyRow> reply_table() { return kReplies; }

const CommandRow* command_row(int32_t id) {
  for (const CommandRow& row : kCommands) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const ReplyRow* reply_row(int32_t id) {
  for (const ReplyRow& row : kReplies) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

int32_t command_id_of(const char* name) {
  for (const CommandRow& row : kCommands) {
    if (std::strcmp(row.name, name) == 0) return row.id;
  }
  FAULT(kFaultNotMatched, name);
  return 0;
}

const char* reply_name_of(int32_t id) {
  const ReplyRow* row = reply_row(id);
  // Null covers both an id without a row and a row without a name.
  return row ? row->name : nullptr;
}

Delivery delivery_of(int32_t id) {
  const ReplyRow* row = reply_row(id);
  return row ? row->delivery : Delivery::none;
}
