// The end of the conversation and the message log.
#include <windows.h>

#include <regex>
#include <sstream>
#include <vector>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;

// Splits at '\n' and drops a '\r' before it, because regex_match below must match the whole line.
// A final newline adds no empty entry: "a\r\nb\r\n" gives {"a", "b"}, so the size is the number of
// log records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(Terminate, IsAnsweredLoggedAsUnloadAndEndsWithCode0) {
  MonitorRun run;
  // This file switches the log on, and it is in place before the monitor is connected.
  // OnlyWithTheSwitchFile checks the other case.
  run.put("monmsg.on", "");
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  ASSERT_TRUE(run.client().terminate());
  std::optional<DWORD> code = run.client().wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  std::vector<std::string> lines = lines_of(run.file("mon270f.msg"));
  ASSERT_EQ(lines.size(), 1u) << run.file("mon270f.msg");
  // The command name is padded to ten columns and a blank follows, hence "unload" and five blanks.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(<- \d\d:\d\d:\d\d unload {5})")))
      << lines[0];
}

// A user interface that is killed sends no "unload": the monitor finds its
// window gone and ends on its own, with an exit code that says so.
TEST(PeerGone, AtTheStartUpWaitTheMonitorEndsWithCode1) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  ASSERT_TRUE(run.client().query("configure", "[ExFC,on]").has_value());
  // Windows lets only the creating thread destroy a window, so this works because the client lives
  // on the test's own thread.
  DestroyWindow(run.client().window());
  std::optional<DWORD> code = run.client().wait_exit(20000);
  ASSERT_TRUE(code.has_value()) << "the monitor still waits for a user interface that is gone";
  EXPECT_EQ(*code, 1u);
  EXPECT_NE(run.file("error.lst").find("the user interface has gone"), std::string::npos);
}

TEST(MessageLog, OneLinePerCommandAndPerPostedReply) {
  MonitorRun run;
  run.put("monmsg.on", "");
  // None of this text is among the expected lines, so the monitor has to start the log anew and
  // not append to it.
  run.put("mon270f.msg", "left from an earlier run\n");
  run.options().args = {"{topic}", "x", "t.txt"};
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  ASSERT_TRUE(client.query("configure", "[ExFC,on]").has_value());
  ASSERT_TRUE(client.query("list_functions", "Shape*").has_value());
  EXPECT_EQ(client.poke("RUN", ""), 0x8000);
  client.idle(500);
  run.finish();

  char peer[16];
  // Lower-case hex without leading zeros. Window handles have 32 significant bits, so the cast
  // loses nothing and the text needs at most nine bytes.
  std::snprintf(peer, sizeof peer, "%lx",
                static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(client.window())));
  const std::string t = R"(\d\d:\d\d:\d\d)";
  // The brackets are escaped because the string becomes part of a regex; the hex digits of the
  // handle need no escape.
  const std::string out = "->\\[" + std::string(peer) + "\\]-> " + t + " ";
  const std::vector<std::string> expected = {
      "<- " + t + R"( configure  \[ExFC,on\])",
      // A name-only reply logs the text that is in the exchange, and 0 bytes.
      out + R"(configured [^(]* \(0\))",
      "<- " + t + R"( list_functions Shape\*)",
      out + R"(functions_list @t\.txt \(39\))",
      "<- " + t + " RUN        ",
      "<- " + t + " unload     ",
  };
  std::vector<std::string> lines = lines_of(run.file("mon270f.msg"));
  // Stops the test on a wrong count, so the loop can index expected by the position in lines.
  ASSERT_EQ(lines.size(), expected.size()) << run.file("mon270f.msg");
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i])))
        << "line " << i << ": " << lines[i];
  }
}

TEST(MessageLog, OnlyWithTheSwitchFile) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  ASSERT_TRUE(run.client().query("configure", "[ExFC,on]").has_value());
  run.finish();
  EXPECT_FALSE(winetest::file_exists(run.path("mon270f.msg")));
}

TEST(Quit, WmQuitInAWaitIsServedAsUnload) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  // WM_QUIT reaches the monitor's queue like any posted message.
  DWORD thread = GetWindowThreadProcessId(run.client().monitor_window(), nullptr);
  // The message goes to the thread and not to a window, which is why the thread id is looked up.
  // The exit code is that of an ordinary unload, not the 1 of PeerGone.
  ASSERT_TRUE(PostThreadMessageA(thread, WM_QUIT, 0, 0));
  std::optional<DWORD> code = run.client().wait_exit(20000);
  ASSERT_TRUE(code.has_value()) << "the monitor kept running";
  EXPECT_EQ(*code, 0u);
}

}  // namespace
