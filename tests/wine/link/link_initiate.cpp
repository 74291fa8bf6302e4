// Starting a monitor and opening the conversation: the command line, the
// topic check and the shared mapping.
#include <windows.h>

#include <dde.h>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;

// Starts a monitor for each test and checks how it answers the opening DDE message: accepted,
// ignored, or acknowledged without a conversation. Most checks go through the client's start() and
// initiate(), kept apart so that the answer itself can be examined; connect() serves where an open
// conversation is only the starting point. Tests that end normally call finish() before they read
// the error log, while those where the monitor gives up wait for its exit code instead.
std::string atom_name(ATOM atom) {
  char name[64] = {};
  GlobalGetAtomNameA(atom, name, sizeof name);
  return name;
}

class BothMonitors : public ::testing::TestWithParam<std::string> {};

TEST_P(BothMonitors, AcceptTheirTopicAndHoldAConversation) {
  MonitorRun run(GetParam());
  ASSERT_TRUE(run.start()) << run.client().last_error();
  monclient::InitiateResult initiate = run.client().initiate();
  ASSERT_TRUE(initiate.sent);
  ASSERT_TRUE(initiate.acked);
  EXPECT_EQ(initiate.result, 1);
  EXPECT_EQ(initiate.server, run.client().monitor_window());
  EXPECT_EQ(atom_name(LOWORD(initiate.lparam)), "monitor");
  EXPECT_EQ(atom_name(HIWORD(initiate.lparam)), "initialise");

  std::optional<monclient::Message> reply = run.client().query("configure", "[ExFC,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  run.finish();
}

INSTANTIATE_TEST_SUITE_P(Monitors, BothMonitors,
                         ::testing::Values(linktest::monitor_cv(), linktest::monitor_pdb()));

// The refused attempts come first and the right topic last, which shows that a refusal does not
// use up the monitor's one conversation.
TEST(Initiate, WrongTopicIsIgnoredSilently) {
  MonitorRun run;
  ASSERT_TRUE(run.start()) << run.client().last_error();
  monclient::InitiateResult wrong = run.client().initiate("not_this_topic");
  EXPECT_TRUE(wrong.sent);
  EXPECT_FALSE(wrong.acked);
  EXPECT_EQ(wrong.result, 0);
  // A topic that only begins like the monitor's is another topic too.
  monclient::InitiateResult longer = run.client().initiate((run.client().topic() + "x").c_str());
  EXPECT_FALSE(longer.acked);

  // The monitor is still free for its own user interface.
  ASSERT_TRUE(run.client().initiate().acked);
  run.finish();
}

TEST(Initiate, TopicAtomZeroIsAnsweredWithAnEmptyAcknowledgement) {
  MonitorRun run;
  ASSERT_TRUE(run.start()) << run.client().last_error();
  // The null topic is sent as atom zero. The answer carries no atoms and opens nothing, so the
  // ordinary initiate below must still succeed, though the log keeps an error line.
  monclient::InitiateResult broadcast = run.client().initiate(nullptr);
  ASSERT_TRUE(broadcast.acked);
  EXPECT_EQ(broadcast.lparam, 0);
  EXPECT_EQ(broadcast.result, 0);
  EXPECT_EQ(broadcast.server, run.client().monitor_window());

  ASSERT_TRUE(run.client().initiate().acked);
  run.finish();
  EXPECT_NE(run.error_log().find("\tDDE initialisation error\n"), std::string::npos);
}

TEST(Initiate, SecondInitiateFromAnotherWindowIsNotAccepted) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  // A second client process would look the same to the monitor: another
  // window with the right topic.
  HWND stranger = run.client().stranger_window();
  ATOM app = GlobalAddAtomA("other");
  ATOM topic = GlobalAddAtomA(run.client().topic().c_str());
  // Preset to 1 so that the 0 checked below must come from the monitor's answer.
  DWORD_PTR result = 1;
  ASSERT_TRUE(SendMessageTimeoutA(run.client().monitor_window(), WM_DDE_INITIATE,
                                  reinterpret_cast<WPARAM>(stranger), MAKELPARAM(app, topic),
                                  SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(result, 0u);
  // The send has returned by now, so the monitor no longer needs the atoms for this message.
  GlobalDeleteAtom(app);
  GlobalDeleteAtom(topic);

  std::optional<monclient::Message> reply = run.client().query("configure", "[ExFD,on]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "configured");
  run.finish();
}

// The monitor closes the conversation by itself here, so finish(), which expects an answer to the
// client's own terminate, is not used.
TEST(Initiate, MissingMappingEndsTheConversationWithExitCode1) {
  MonitorRun run;
  run.options().create_mapping = false;
  ASSERT_TRUE(run.start()) << run.client().last_error();
  run.client().initiate();
  std::optional<DWORD> code = run.client().wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1u);
  EXPECT_TRUE(run.client().terminate_received());
  EXPECT_NE(run.error_log().find("\tFailed to open shared memory\n"), std::string::npos);
}

TEST(CommandLine, FewerThanThreeArgumentsExitWithCode1) {
  MonitorRun run;
  run.options().args = {"{topic}"};
  // The monitor leaves before it has a window, so start() must not wait for one. One argument plus
  // the program name makes the logged argc 2.
  run.options().window_timeout_ms = 0;
  ASSERT_TRUE(run.start()) << run.client().last_error();
  std::optional<DWORD> code = run.client().wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1u);
  EXPECT_NE(run.error_log().find("\targc == 2\n"), std::string::npos) << run.error_log();
}

}  // namespace
