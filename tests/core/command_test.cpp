// The dispatcher's table: which commands have a handler, which still answer
// that they are not available, and how a handler's reply is named.
#include "monitor/core/command.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "monitor/core/vocab.h"
#include "tests/core/core_fixture.h"

namespace {

// The commands of vocab.def that this build does not serve yet. A command
// that gains a handler leaves this list.
const std::set<std::string> kNotAvailable = {};

using CommandTable = CoreTest;

TEST_F(CommandTable, EveryCommandHasAHandlerOrIsNotAvailable) {
  for (const CommandRow& row : command_table()) {
    const bool listed = kNotAvailable.count(row.name) != 0;
    const bool handled = command_handler(row.id) != nullptr;
    if (row.kind == CommandKind::none) {
      EXPECT_FALSE(handled || listed) << row.name;
    } else {
      EXPECT_NE(handled, listed) << row.name;
    }
    if (listed) {
      EXPECT_EQ(row.kind, CommandKind::query) << row.name;
    }
  }
  for (const std::string& name : kNotAvailable) EXPECT_NE(command_id_of(name.c_str()), 0) << name;
}

TEST_F(CommandTable, TheCommandsNotAvailableSaySo) {
  std::set<std::string> answered;
  for (const CommandRow& row : command_table()) {
    if (row.kind != CommandKind::query) continue;
    make();
    link_.sent.clear();
    xdata().receive_message(row.name, "");
    ASSERT_EQ(link_.sent.size(), 1u) << row.name;
    if (link_.sent[0].name == "error" &&
        link_.sent[0].text == std::string("command ") + row.name + " is not available")
      answered.insert(row.name);
  }
  EXPECT_EQ(answered, kNotAvailable);
}

TEST_F(CommandTable, GoCommandsAndMetaAreNotAnswered) {
  make();
  control().set_state(kStateRunning);
  for (const char* name : {"run", "step", "continue", "run_into", "run_outof", "detach", "meta"}) {
    link_.sent.clear();
    xdata().receive_message(name, "");
    EXPECT_TRUE(link_.sent.empty()) << name;
  }
}

// Each query names the reply it answers with; the few that vocab.def leaves
// unnamed are answered "error" "Internal Error" by the exchange.
TEST(CommandReplies, EveryQueryNamesItsReply) {
  const std::set<int32_t> unnamed = {4020, 6023, 6077, 44, 8100};
  for (const CommandRow& row : command_table()) {
    if (row.kind != CommandKind::query) {
      EXPECT_EQ(row.reply, 0) << row.name;
      continue;
    }
    if (unnamed.count(row.reply)) {
      EXPECT_EQ(reply_name_of(row.reply), nullptr) << row.name;
    } else {
      EXPECT_NE(reply_name_of(row.reply), nullptr) << row.name << " " << row.reply;
    }
  }
  static_assert(kCmdListFunctionsMatchingRE == 4148 && kReplyFunctionsMatchingREList == 4149);
  static_assert(kReplyCreate == 128 && kReplyOrdFunctionsExcluded == 6023);
  EXPECT_EQ(command_row(kCmdExpand)->reply, kReplyExpandedData);
  EXPECT_EQ(command_row(kCmdSource)->reply, kReplySourceOn);
  EXPECT_EQ(command_row(kCmdEvaluate)->reply, kReplyError);
}

}  // namespace
