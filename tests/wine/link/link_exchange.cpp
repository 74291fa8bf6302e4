// Commands and replies through the shared view: acknowledgements, the bytes
// each kind of reply leaves in the view, unknown names, waits, the transfer
// file and messages from windows that are not the conversation's.
#include <windows.h>

#include <dde.h>

#include <cstring>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;

std::string view_text(const monclient::Client& client) {
  return reinterpret_cast<const char*>(client.view()) + 32;
}

TEST(Exchange, PokeIsAcknowledgedAndANameOnlyReplyKeepsTheOldText) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  EXPECT_EQ(client.poke("configure", "[HiddenArguments,on,ExOB,on]"), 0x8000);
  std::optional<monclient::Message> reply = client.next_message(10000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  // Only the name was written: the whole name block, then the command text
  // as the client left it.
  const unsigned char* view = client.view();
  EXPECT_EQ(std::memcmp(view, "configured", 11), 0);
  for (int i = 11; i < 32; ++i) EXPECT_EQ(view[i], 0) << "name block byte " << i;
  EXPECT_EQ(view_text(client), "[HiddenArguments,on,ExOB,on]");
  run.finish();
}

TEST(Exchange, TextReplyIsCopiedByteForByte) {
  MonitorRun run;
  // A transfer file that cannot be made: list_functions answers an error.
  run.options().args = {"{topic}", "x", run.path("no_such_dir\\list.txt")};
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  // A longer name first, so that a name block copied carelessly would show
  // its remains behind the shorter one.
  ASSERT_TRUE(client.query("configure", "[ExFM,on]").has_value());
  std::memset(client.view(), 0xEE, 4096);
  std::optional<monclient::Message> reply = client.query("list_functions");
  ASSERT_TRUE(reply.has_value());
  const std::string text = "Failed to allocate transfer space";
  EXPECT_EQ(reply->name, "error");
  EXPECT_EQ(reply->text, text);
  const unsigned char* view = client.view();
  EXPECT_EQ(std::memcmp(view, "error", 6), 0);
  for (int i = 6; i < 32; ++i) EXPECT_EQ(view[i], 0) << "name block byte " << i;
  EXPECT_EQ(std::memcmp(view + 32, text.c_str(), text.size() + 1), 0);
  // Nothing after the text's NUL: the fill behind the copy is untouched.
  EXPECT_EQ(view[32 + text.size() + 1], 0xEE);
  run.finish();
  EXPECT_NE(run.error_log().find("\tfailed to open "), std::string::npos);
}

TEST(Exchange, UnknownCommandGetsNoReplyAndAFaultRecord) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  for (const char* silent : {"RUN", "no_such_command", "meta"}) {
    EXPECT_EQ(client.poke(silent, "x"), 0x8000) << silent;
    EXPECT_FALSE(client.next_message(1500).has_value()) << silent;
  }
  // The next reply belongs to the next command.
  std::optional<monclient::Message> reply = client.query("configure", "[ExFG,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  run.finish();
  std::string log = run.error_log();
  EXPECT_NE(log.find("\tmessage [RUN] not matched\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tmessage [no_such_command] not matched\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("message [meta] not matched"), std::string::npos) << log;
}

TEST(Exchange, ViewWithoutAnyNulIsReadWithinItsBounds) {
  MonitorRun run;
  // One page: smaller than the longest command text the monitor takes.
  run.options().mapping_size = 4096;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  // Neither the name block nor the text ends inside the view.
  std::memset(client.view(), 'x', client.view_size());
  EXPECT_EQ(client.poke_view(), 0x8000);
  EXPECT_FALSE(client.next_message(1500).has_value());
  ASSERT_TRUE(client.running());
  std::optional<monclient::Message> reply = client.query("configure", "[ExFC,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  run.finish();
  EXPECT_NE(run.error_log().find("\tmessage [" + std::string(32, 'x') + "] not matched\n"),
            std::string::npos)
      << run.error_log();
}

TEST(Exchange, QueriesAreAnsweredWhileTheMonitorWaits) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  // At start-up the monitor waits for its first go command: queries are
  // answered inside that wait, and nothing else comes while it lasts.
  for (int i = 0; i < 3; ++i) {
    std::optional<monclient::Message> reply = client.query("list_functions");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->name, "functions_list");
    reply = client.query("configure", "[ExOA,on]");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->name, "configured");
  }
  EXPECT_FALSE(client.next_message(500).has_value());
  // Only a load form ends that wait: "run" leaves the monitor waiting.
  EXPECT_EQ(client.poke("run", ""), 0x8000);
  EXPECT_FALSE(client.next_message(1500).has_value()) << "a notification after run";
  // load ends it; the information about the file waits in its turn.
  EXPECT_EQ(client.poke("load", "no_such_program.exe"), 0x8000);
  std::optional<monclient::Message> notice = client.next_message(10000);
  ASSERT_TRUE(notice.has_value()) << "no notification after the wait";
  EXPECT_EQ(notice->name, "information");
  EXPECT_EQ(notice->text, "Failed to open no_such_program.exe");
  // A query inside the next wait is answered too.
  std::optional<monclient::Message> reply = client.query("configure", "[ExOH,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  // unload while no program is loaded ends the monitor at once.
  EXPECT_EQ(client.poke("unload", ""), 0x8000);
  std::optional<DWORD> code = client.wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

TEST(Exchange, OtherDdeMessagesAreAnsweredWith0AndIgnored) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  for (UINT message : {WM_DDE_ACK, WM_DDE_REQUEST, WM_DDE_ADVISE, WM_DDE_UNADVISE,
                       WM_DDE_EXECUTE}) {
    DWORD_PTR result = 1;
    ASSERT_TRUE(SendMessageTimeoutA(client.monitor_window(), message,
                                    reinterpret_cast<WPARAM>(client.window()), 0, SMTO_NORMAL,
                                    10000, &result))
        << message;
    EXPECT_EQ(result, 0u) << message;
  }
  EXPECT_FALSE(client.next_message(500).has_value());
  std::optional<monclient::Message> reply = client.query("configure", "[ExFC,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  run.finish();
}

TEST(TransferFile, FourthArgumentNamesIt) {
  MonitorRun run;
  std::string transfer = run.path("list.txt");
  run.options().args = {"{topic}", "x", transfer};
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  for (int round = 0; round < 2; ++round) {
    std::optional<monclient::Message> reply = run.client().query("list_functions", "*");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->name, "functions_list");
    EXPECT_EQ(reply->text, "@" + transfer);
    EXPECT_TRUE(winetest::file_exists(transfer));
  }
  run.finish();
  EXPECT_NE(run.error_log().find("\ttransfer file is " + transfer + "\n"), std::string::npos);
}

TEST(TransferFile, DefaultsToTheDirectoryOfMonitorIniAlongPath) {
  MonitorRun run;
  std::string ini_dir = winetest::make_work_dir("ini");
  ASSERT_TRUE(winetest::write_file(winetest::join_path(ini_dir, "monitor.ini"), "nclasses=64\n"));
  char path[32768];
  DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
  std::string search = ini_dir + ";" + (n > 0 && n < sizeof path ? path : "");
  run.options().environment = {{"PATH", search}};
  // Five arguments: the fourth is not taken either.
  run.options().args = {"{topic}", "x", "ignored.txt", "y"};
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  std::optional<monclient::Message> reply = run.client().query("list_functions");
  ASSERT_TRUE(reply.has_value());
  std::string transfer = ini_dir + "/.TRANSX";
  EXPECT_EQ(reply->text, "@" + transfer);
  EXPECT_TRUE(winetest::file_exists(transfer));
  run.finish();
  if (!::testing::Test::HasFailure()) winetest::remove_work_dir(ini_dir);
}

TEST(Peer, MessagesFromAnotherWindowAreIgnored) {
  MonitorRun run;
  run.put("monmsg.on", "");
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  HWND stranger = client.stranger_window();
  EXPECT_EQ(client.poke("configure", "[ExOS,on]", 1500, stranger), -1);
  EXPECT_EQ(client.pending_messages(), 0u);
  EXPECT_FALSE(client.terminate(1500, stranger));
  EXPECT_TRUE(client.running());

  std::optional<monclient::Message> reply = client.query("configure", "[ExOT,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  run.finish();
  // Only the conversation's own commands reached the monitor.
  std::string log = run.file("mon270f.msg");
  EXPECT_EQ(log.find("[ExOS,on]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ExOT,on]"), std::string::npos) << log;
}

}  // namespace
