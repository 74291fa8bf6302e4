// The commands of monitor_cv on real programs, driven by the test client:
// every query with an empty, a malformed and an over-long text in each wait
// and while the program runs free, and the function list of the large
// program.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/vocab.h"
#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;

std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

// Answers the notifications of a load with go commands until "loaded".
bool until_loaded(monclient::Client& client) {
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(60000);
    if (!m || m->name == "error") return false;
    if (m->name == "loaded") return true;
    if (client.poke("run", "") != 0x8000) return false;
  }
}

// The next notification of that name (and text, when one is given), the
// others before it answered with "run"; false when it did not come.
bool until(monclient::Client& client, const std::string& name, const std::string& text = "") {
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(60000);
    if (!m) return false;
    if (m->name == name && (text.empty() || (!m->text_left_over && m->text == text))) return true;
    if (client.poke("run", "") != 0x8000) return false;
  }
}

// Pokes name with a text that fills the view to its last byte, with no NUL.
int poke_over_long(monclient::Client& client, const char* name) {
  unsigned char* view = client.view();
  std::memset(view, 0, monclient::kNameSize);
  std::memcpy(view, name, std::min(std::strlen(name), monclient::kNameSize - 1));
  std::memset(view + monclient::kNameSize, 'f', client.view_size() - monclient::kNameSize);
  return client.poke_view();
}

// Every query, with each kind of text: exactly one reply each (a question
// about patterns that no longer match is answered, and is no reply), and
// "not available" only from the commands this build has no handler for.
void ask_every_query(monclient::Client& client, const std::string& when) {
  for (const CommandRow& row : command_table()) {
    if (row.kind != CommandKind::query) continue;
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(when + ": " + row.name +
                   (form == 0 ? " (empty)" : form == 1 ? " (malformed)" : " (over-long)"));
      const int ack =
          form == 2 ? poke_over_long(client, row.name) : client.poke(row.name, form == 0 ? "" : "%s%n;[,,,,]");
      ASSERT_EQ(ack, 0x8000);
      std::optional<monclient::Message> reply = client.next_message(20000);
      while (reply && reply->name == "broken_REs_are") {
        ASSERT_EQ(client.poke("continue", "1"), 0x8000);
        reply = client.next_message(20000);
      }
      ASSERT_TRUE(reply.has_value()) << "no reply";
      const bool unserved = reply->name == "error" && !reply->text_left_over &&
                            reply->text == std::string("command ") + row.name + " is not available";
      EXPECT_EQ(unserved, command_handler(row.id) == nullptr) << reply->text;
      std::optional<monclient::Message> more = client.next_message(0);
      EXPECT_FALSE(more.has_value()) << "a second reply: " << more->name;
    }
  }
}

TEST(CommandTable, EveryQueryIsAnsweredOnceInEachWaitAndWhileTheProgramRuns) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  ask_every_query(client, "start-up wait");
  ASSERT_EQ(client.poke("load", debuggee("dbg_long.cv.exe")), 0x8000);
  ASSERT_TRUE(until_loaded(client));
  ask_every_query(client, "loaded");
  // The table set the parameters too. While the program runs free a query
  // waits for the debug-event loop's next look (up to 100 ms): the program
  // runs for as long as it may, and is stopped after the table.
  ASSERT_TRUE(client.query("set_params", "600").has_value());
  // Nothing of the program is followed while it runs free.
  std::optional<monclient::Message> modules = client.query("list_modules");
  ASSERT_TRUE(modules.has_value());
  // "id;name;included;" per module, then "0".
  std::string ids;
  std::vector<std::string> fields;
  for (size_t at = 0, end; (end = modules->text.find(';', at)) != std::string::npos; at = end + 1)
    fields.push_back(modules->text.substr(at, end - at));
  for (size_t i = 0; i + 2 < fields.size(); i += 3) ids += fields[i] + ";";
  ASSERT_FALSE(ids.empty()) << modules->text;
  std::optional<monclient::Message> excluded = client.query("exclude_modules", ids);
  ASSERT_TRUE(excluded.has_value());
  EXPECT_EQ(excluded->name, "modules_excluded");
  ASSERT_EQ(client.poke("run", ""), 0x8000);
  ASSERT_TRUE(until(client, "information", "running")) << "the program did not start";
  // The information and the run's first records wait for their go
  // commands; then, with nothing followed, the program runs free.
  ASSERT_EQ(client.poke("run", ""), 0x8000);
  std::vector<std::string> records;
  while (std::optional<monclient::Message> m = client.next_message(1500)) {
    records.push_back(m->name);
    ASSERT_EQ(client.poke("run", ""), 0x8000);
  }
  EXPECT_EQ(records, std::vector<std::string>{"create"});
  ask_every_query(client, "running free");
  ASSERT_EQ(client.poke("terminate", ""), 0x8000);
  ASSERT_TRUE(until(client, "completed"));
  ASSERT_EQ(client.poke("unload", ""), 0x8000);
  std::optional<DWORD> code = client.wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

// At the first event batch of dbg_objects the program stands at a break:
// the commands that read where it stands answer from the run, and every
// query still gets one reply.
TEST(CommandTable, EveryQueryIsAnsweredOnceAtABreak) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  ASSERT_EQ(client.poke("load", debuggee("dbg_objects.cv.exe")), 0x8000);
  ASSERT_TRUE(until_loaded(client));
  std::optional<monclient::Message> path = client.query("set_zspath", winetest::windows_path(DEBUGGEE_SOURCES));
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(client.poke("run", ""), 0x8000);
  ASSERT_TRUE(until(client, "events")) << "no event batch";
  std::optional<monclient::Message> stack = client.query("list_stack");
  ASSERT_TRUE(stack.has_value());
  EXPECT_EQ(stack->name, "stack_list");
  EXPECT_EQ(stack->text.rfind("{", 0), 0u) << stack->text;
  std::optional<monclient::Message> full = client.query("list_full_stack", "0");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->name, "full_stack");
  EXPECT_EQ(full->text.rfind("{", 0), 0u) << full->text;
  std::optional<monclient::Message> stranger = client.query("list_full_stack", "5");
  ASSERT_TRUE(stranger.has_value());
  EXPECT_EQ(stranger->name + ":" + stranger->text, "error:Invalid id");
  // Where the program stands is the Monitor's to find; the reply is the
  // position's or the reason there is none.
  std::optional<monclient::Message> source = client.query("source", "on");
  ASSERT_TRUE(source.has_value());
  if (source->name == "source_on") {
    EXPECT_NE(source->text.find("objects"), std::string::npos) << source->text;
    EXPECT_EQ(source->text.substr(source->text.size() - 2), ";0") << source->text;
  } else {
    EXPECT_EQ(source->name, "error");
    EXPECT_FALSE(source->text.empty());
  }
  std::optional<monclient::Message> off = client.query("source", "off");
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->name, "source_off");
  ask_every_query(client, "at a break");
  // The batch's wait ends, and the run goes on to its end.
  ASSERT_EQ(client.poke("run", ""), 0x8000);
  ASSERT_TRUE(until(client, "completed"));
  ASSERT_EQ(client.poke("unload", ""), 0x8000);
  std::optional<DWORD> code = client.wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

TEST(ListFunctions, TheLargeProgramsListIsCompleteWhenTheReplyArrives) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  ASSERT_EQ(client.poke("load", debuggee("dbg_large.cv.exe")), 0x8000);
  ASSERT_TRUE(until_loaded(client));
  std::optional<monclient::Message> reply = client.query("list_functions", "*", 60000);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->name, "functions_list");
  ASSERT_EQ(reply->text, "@.TRANSX");
  const std::string list = run.file(".TRANSX");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 20043);
  EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  ASSERT_EQ(client.poke("unload", ""), 0x8000);
  std::optional<DWORD> code = client.wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

}  // namespace
