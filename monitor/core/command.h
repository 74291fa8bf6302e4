// What a command handler is given, and how the topic files hand their
// handlers to the dispatcher.
//
// Every command of vocab.def that has a handler is served by a free function
// in one of the cmd_*.cpp topic files; each file exports its {id, handler}
// rows and the dispatcher merges them once into one table. A query's reply id
// is set from vocab.def before its handler runs, so a handler only writes the
// reply text, or calls Control::error, or names another reply of its own.
#pragma once

#include <cstdint>
#include <span>

#include "monitor/model/reply.h"

class Control;
class ProgramModel;
class Xdata;

struct CommandContext {
  Control& control;
  Xdata& xdata;
  ProgramModel* model;  // null until a program has been loaded
  ReplyWriter& reply;   // the reply text, bounded
};

using CommandHandler = void (*)(CommandContext& context, const char* text);

struct CommandHandlerRow {
  int32_t id;
  CommandHandler handler;
};

// The rows of each topic file.
std::span<const CommandHandlerRow> runctl_commands();
std::span<const CommandHandlerRow> objects_commands();
std::span<const CommandHandlerRow> lists_commands();
std::span<const CommandHandlerRow> fdb_commands();
std::span<const CommandHandlerRow> views_commands();
std::span<const CommandHandlerRow> stack_commands();
std::span<const CommandHandlerRow> threads_commands();
std::span<const CommandHandlerRow> filters_commands();

// The handler of a command id; null when the command has none in this build.
CommandHandler command_handler(int32_t id);
