// The exchange's rules for waits and dispatch, as scripted sequences of
// commands, and its replies and event batches.
#include "monitor/core/xdata.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/core/vocab.h"
#include "tests/core/core_fixture.h"

namespace {

// Plays scripted commands to the exchange and checks which replies go out, what state the
// controller ends in and how deep the wait count is left. The table rows are whole conversations
// run by one parameterised test; the tests after it each look at a narrower rule, such as stored
// commands, nested waits, replies chosen by status, or event batches. A test calls make() first,
// then queues commands on link_, and only then starts a wait, because the wait takes its commands
// from that queue and throws ScriptEnded when none is left.
struct Step {
  const char* name;  // "!quit": the queue asks to quit
  const char* text;
};

// One conversation and its expected outcome. The text in what also becomes the test's name, so two
// rows must still differ once punctuation has been turned into underscores.
struct Sequence {
  const char* what;
  int32_t state;   // controller state when the sequence starts
  bool waiting;    // inside a wait; else the commands arrive while the program runs free
  std::vector<Step> steps;
  std::vector<std::string> replies;  // "name@wait level" of each reply sent
  int exit_code;                     // -1: the process does not end
  int32_t end_state;
  // Stays at 1 in the rows where the process exits from inside a wait: the exception leaves before
  // the wait level is lowered again.
  int32_t end_wait_level;
};

// Level 2 in a reply means a wait nested in a handler. In the row that informs and keeps waiting,
// terminate sends information@2 and opens the inner wait, configure is answered at 2, step ends
// only the inner wait, the next configure is answered at 1, and unload then exits with code 0.
const Sequence kSequences[] = {
    {"a query while the program runs is answered at once", kStateRunning, false,
     {{"configure", "[ExFC,on]"}}, {"configured@0"}, -1, kStateRunning, 0},
    {"stored go commands while the program runs have no effect", kStateRunning, false,
     {{"run", ""}, {"step", ""}, {"continue", ""}, {"load", "x.exe"}}, {}, -1, kStateRunning, 0},
    {"a query after a stored go command is answered", kStateRunning, false,
     {{"run", ""}, {"list_functions", ""}}, {"functions_list@0"}, -1, kStateRunning, 0},
    {"unknown names and meta are not answered", kStateRunning, false,
     {{"RUN", ""}, {"meta", ""}, {"configure", ""}}, {"configured@0"}, -1, kStateRunning, 0},
    {"unload while the program runs ends the cycle", kStateRunning, false, {{"unload", ""}}, {}, -1,
     kStateTerminated, 0},
    {"terminate while the program runs asks it to stop", kStateRunning, false,
     {{"terminate", ""}}, {}, -1, kStateStopRequested, 0},
    {"terminate after the run has completed ends the cycle", kStateCompleted, false,
     {{"terminate", ""}}, {}, -1, kStateTerminated, 0},
    {"terminate before the program is loaded ends the monitor", kStateStarted, false,
     {{"terminate", ""}}, {}, 0, kStateStarted, 0},

    {"queries during a wait are answered; a go command ends it", kStateRunning, true,
     {{"configure", ""}, {"list_functions", ""}, {"run", ""}}, {"configured@1", "functions_list@1"}, -1,
     kStateRunning, 0},
    {"step ends a wait without a reply", kStateRunning, true, {{"step", ""}}, {}, -1,
     kStateRunning, 0},
    {"run_into ends a wait", kStateRunning, true, {{"run_into", ""}}, {}, -1, kStateRunning, 0},
    {"detach ends a wait", kStateRunning, true, {{"detach", ""}}, {}, -1, kStateRunning, 0},
    {"terminate in a wait stops the run and ends the wait", kStateRunning, true,
     {{"terminate", ""}}, {}, -1, kStateStopRequested, 0},
    {"terminate before the program is loaded informs and keeps waiting", kStateStarted, true,
     {{"terminate", ""}, {"configure", ""}, {"step", ""}, {"configure", ""}, {"unload", ""}},
     {"information@2", "configured@2", "configured@1"}, 0, kStateStarted, 1},
    {"terminate after the run informs that it has completed", kStateCompleted, true,
     {{"terminate", ""}, {"run", ""}, {"run", ""}}, {"information@2"}, -1, kStateCompleted, 0},
    {"unload in the start-up wait ends the cycle", kStateConstructed, true, {{"unload", ""}}, {},
     -1, kStateTerminated, 0},
    {"unload while the program is not loaded ends the monitor", kStateStarted, true,
     {{"unload", ""}}, {}, 0, kStateStarted, 1},
    {"a quit in a wait is served as unload", kStateConstructed, true, {{"!quit", ""}}, {}, -1,
     kStateTerminated, 0},
    {"a quit before the program is loaded ends the monitor", kStateStarted, true,
     {{"!quit", ""}}, {}, 0, kStateStarted, 1},
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Sequence;
// without it a failing row is printed as raw bytes.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.what; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base next to the one CoreTest already has.
class ExchangeSequence : public CoreTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(ExchangeSequence, Runs) {
  const Sequence& s = GetParam();
  Control& control = make();
  control.set_state(s.state);
  // Keeps this value unless ProcessExit is thrown, which is how a row expects "the process does
  // not end".
  int exit_code = -1;
  try {
    if (s.waiting) {
      // The whole script is queued before the wait starts, since wait_for_command() does not
      // return until a command ends the wait.
      for (const Step& step : s.steps) {
        if (std::strcmp(step.name, "!quit") == 0) {
          link_.quit();
        } else {
          link_.command(step.name, step.text);
        }
      }
      xdata().enter_wait();
      xdata().wait_for_command();
    } else {
      // Without a wait the commands go straight to the exchange, and nothing has raised the wait
      // level, so replies in these rows are marked @0.
      for (const Step& step : s.steps) xdata().receive_message(step.name, step.text);
    }
  } catch (const ProcessExit& e) {
    // An exit is caught and not fatal to the test, so the replies, state and wait level at that
    // moment can still be compared below.
    exit_code = e.code;
  } catch (const ScriptEnded&) {
    ADD_FAILURE() << "the wait did not end";
  }
  std::vector<std::string> replies;
  for (const SentReply& r : link_.sent) {
    replies.push_back(r.name + "@" + std::to_string(r.wait_level));
  }
  EXPECT_EQ(replies, s.replies);
  EXPECT_EQ(exit_code, s.exit_code);
  EXPECT_EQ(control.state(), s.end_state);
  EXPECT_EQ(xdata().wait_level(), s.end_wait_level);
  // Catches a wait that ended too early: the steps after the command that wrongly ended it would
  // still be queued.
  EXPECT_EQ(link_.script_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rules, ExchangeSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "run_into ends a wait" becomes "run_into_ends_a_wait". The cast is
                           // needed because isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

using Exchange = CoreTest;

TEST_F(Exchange, GoCommandsSetTheRunModeAndTheProgram) {
  struct Case {
    const char* command;
    uint32_t mode;
    int32_t status;
  };
  // Status and mode are checked together because neither tells the commands apart alone: run,
  // run_into and run_outof all return 48, while run and continue share kRunRun.
  const Case cases[] = {{"run", kRunRun, 48},        {"step", kRunStep, 49},
                        {"continue", kRunRun, 54},   {"run_into", kRunInto, 48},
                        {"run_outof", kRunOutof, 48}};
  Control& control = make();
  control.set_state(kStateRunning);
  for (const Case& c : cases) {
    link_.command(c.command);
    xdata().enter_wait();
    EXPECT_EQ(xdata().wait_for_command(), c.status) << c.command;
    EXPECT_EQ(control.run_mode(), c.mode) << c.command;
  }
  // A load command ends a wait too. Its text becomes the executable, and load_core sets its own
  // option without setting the attach one.
  link_.command("load_core", "prog.exe");
  xdata().enter_wait();
  xdata().wait_for_command();
  ASSERT_NE(control.executable(), nullptr);
  EXPECT_EQ(*control.executable(), "prog.exe");
  EXPECT_TRUE(control.option(kOptLoadCore));
  EXPECT_FALSE(control.option(kOptLoadAttach));
  EXPECT_TRUE(link_.sent.empty());
}

TEST_F(Exchange, StoredGoCommandsWhileTheProgramRunsAreOnlyStored) {
  Control& control = make();
  control.set_state(kStateRunning);
  // Sets a mode that none of the stored commands below would choose, so finding kRunOutof
  // unchanged afterwards shows that they were not carried out.
  xdata().receive_message("run_outof", "");
  ASSERT_EQ(control.run_mode(), kRunOutof);
  const struct {
    const char* name;
    const char* text;
    int32_t id;
  } stored[] = {{"run", "", kCmdRun},           {"step", "", kCmdStep},
                {"continue", "", kCmdContinue}, {"load", "a.exe", kCmdLoad},
                {"load_core", "b.exe", kCmdLoadCore}, {"load_attach", "c.exe;12", kCmdLoadAttach}};
  for (const auto& s : stored) {
    xdata().receive_message(s.name, s.text);
    // Storing means that the command's id becomes the status and its text is kept; each later
    // command overwrites the one before.
    EXPECT_EQ(xdata().status(), s.id) << s.name;
    EXPECT_STREQ(xdata().command_text(), s.text) << s.name;
  }
  EXPECT_EQ(control.run_mode(), kRunOutof);
  EXPECT_EQ(control.executable(), nullptr);
  EXPECT_FALSE(control.option(kOptLoadCore));
  EXPECT_FALSE(control.option(kOptLoadAttach));

  // The next notification replaces the stored command: its wait lasts until
  // a go command of its own.
  xdata().receive_message("step", "");
  link_.command("configure").command("run");
  // Returning kCmdRun and not kCmdStep shows that the stored step did not satisfy the new wait.
  // The query queued ahead of run is answered on the way, which makes two replies with the
  // notification itself.
  EXPECT_EQ(xdata().set_and_send("starting", "", 72, 1), kCmdRun);
  EXPECT_EQ(control.run_mode(), kRunRun);
  ASSERT_EQ(link_.sent.size(), 2u);
  EXPECT_EQ(link_.sent[1].name, "configured");

  // run_into is not stored: it acts at once and finds no wait to leave.
  xdata().receive_message("run_into", "");
  EXPECT_EQ(control.run_mode(), kRunInto);
  // The status is still the one left by the earlier wait, and the level stays at 0 instead of
  // being lowered once more.
  EXPECT_EQ(xdata().status(), kCmdRun);
  EXPECT_EQ(xdata().wait_level(), 0);
}

TEST_F(Exchange, WaitInsideAHandlerGivesTheHandlerItsExchangeBack) {
  Control& control = make();
  // The information sent by terminate's handler quotes this name, so it must be set before the
  // wait begins.
  control.set_executable("prog.exe");
  control.set_state(kStateStarted);
  // terminate's handler waits on an information; the commands served in
  // that wait must not leave their text, status or reply behind.
  link_.command("list_functions", "an earlier query")
      .command("terminate", "terminate's text")
      .command("configure", "[ExFC,on]")
      .command("step")
      .call([&] {
        // Runs after step has ended the inner wait and before run ends the outer one. By then
        // configure and step have used the same buffers, so these values hold only if the inner
        // wait put them back.
        EXPECT_STREQ(xdata().command_text(), "terminate's text");
        EXPECT_EQ(xdata().status(), kReplyError);
        EXPECT_STREQ(xdata().reply_text(), "@.TRANSX");
        EXPECT_STREQ(xdata().reply_name(), "functions_list");
      })
      .command("run");
  xdata().enter_wait();
  xdata().wait_for_command();
  // The three replies are the earlier query's, then the information, then configure's answer from
  // the inner wait. Neither step nor run adds one.
  ASSERT_EQ(link_.sent.size(), 3u);
  EXPECT_EQ(link_.sent[1].name, "information");
  EXPECT_EQ(link_.sent[1].text, "prog.exe is not executing");
  EXPECT_EQ(link_.sent[2].name, "configured");
}

TEST_F(Exchange, EveryQueryIsAnsweredOnceAndNoGoCommandIs) {
  make().set_state(kStateRunning);
  for (const CommandRow& row : command_table()) {
    // Emptied for each row so that the count below belongs to that command alone.
    link_.sent.clear();
    xdata().receive_message(row.name, "");
    size_t expected = row.kind == CommandKind::query ? 1 : 0;
    EXPECT_EQ(link_.sent.size(), expected) << row.name;
    // Some commands move the state, as unload does to kStateTerminated, and the next row must
    // again start from a running program.
    control().set_state(kStateRunning);
  }
}

TEST_F(Exchange, NotificationsAfterTerminationAreSuppressed) {
  Control& control = make();
  control.set_state(kStateTerminated);
  // The script is empty, so entering a wait here would throw ScriptEnded. The call has to return
  // kCmdRun by itself.
  EXPECT_EQ(xdata().set_and_send("starting", "", 72, 1), kCmdRun);
  control.information("%s", "running");
  EXPECT_EQ(xdata().status(), kCmdRun);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(xdata().wait_level(), 0);
}

TEST_F(Exchange, RepliesWhileTerminateIsTheStatusAreSuppressed) {
  make();
  // Sending looks at the current status, so this has to be set before send_named() is called.
  xdata().set_status(kCmdTerminate);
  xdata().send_named("information");
  EXPECT_TRUE(link_.sent.empty());
}

TEST_F(Exchange, NotificationWaitsForAGoCommand) {
  make();
  link_.command("configure").command("continue");
  EXPECT_EQ(xdata().set_and_send("starting", "", 72, 1), 54);
  ASSERT_EQ(link_.sent.size(), 2u);
  EXPECT_EQ(link_.sent[0].name, "starting");
  EXPECT_EQ(link_.sent[0].count, 0u);
  // Level 1 on the notification shows that the wait is entered before the reply goes out, not
  // after it. Its count is 0 because it carries no text.
  EXPECT_EQ(link_.sent[0].wait_level, 1);
  EXPECT_EQ(link_.sent[1].name, "configured");
  EXPECT_EQ(xdata().wait_level(), 0);
}

TEST_F(Exchange, ReplyWithoutANameBecomesInternalError) {
  make();
  // This id has no reply name, so the text set below is dropped and a generic error is sent in its
  // place, with the status noted in the log.
  xdata().set_status(4020);
  xdata().set_reply_text("whatever");
  xdata().send_reply();
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "error");
  EXPECT_EQ(link_.sent[0].text, "Internal Error");
  EXPECT_TRUE(logged("Unexpected status == 4020"));
}

TEST_F(Exchange, NamedReplyThatNothingDeliversBecomesInternalError) {
  make();
  xdata().set_status(7000);
  xdata().send_reply();
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "error");
  EXPECT_EQ(link_.sent[0].text, "Internal Error");
  // The name block takes 32 bytes; "Internal Error" has 14 characters and its closing null makes
  // 15.
  EXPECT_EQ(link_.sent[0].count, 32u + 15u);
  EXPECT_TRUE(logged("Unexpected xch status of 7000(d)"));
}

TEST_F(Exchange, RepliesOfTheSevenOpenIdsAreDelivered) {
  make();
  struct Case {
    int32_t id;
    const char* name;
    bool text;
  };
  const Case cases[] = {{4510, "stack_list", true},      {10561, "threads_list", true},
                        {10571, "current_thread_is", true}, {8185, "signals_set", false},
                        {8195, "signals_list", false},     {8205, "signals_initialised", false},
                        {10001, "fdb_is_set", false}};
  for (const Case& c : cases) {
    link_.sent.clear();
    // Set for every case, including those that carry no text, so that a count of 0 proves the text
    // was left out. With text the count is 32 for the name block plus 3 for "0;" and its null.
    xdata().set_reply_text("0;");
    xdata().set_status(c.id);
    xdata().send_reply();
    ASSERT_EQ(link_.sent.size(), 1u);
    EXPECT_EQ(link_.sent[0].name, c.name);
    EXPECT_EQ(link_.sent[0].count, c.text ? 32u + 3u : 0u) << c.name;
  }
  EXPECT_EQ(fault_log().find("Unexpected"), std::string::npos);
}

TEST_F(Exchange, CreateRecordKeepsTheSendersName) {
  make();
  xdata().set_reply_text("[Global];0;");
  xdata().set_status(kReplyCreate);
  xdata().send_named("create");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "create");
  EXPECT_EQ(link_.sent[0].text, "[Global];0;");
}

TEST_F(Exchange, ReplyNameBlockIsRewrittenWhole) {
  make();
  // At 24 characters this reaches well past the end of "error", so any byte not cleared by the
  // second call shows up in the loop, which checks from the terminator at 5 to the last byte at
  // 31.
  xdata().set_reply_name("a_rather_long_reply_name");
  xdata().set_reply_name("error");
  const char* block = xdata().reply_block();
  EXPECT_STREQ(block, "error");
  for (int i = 5; i < 32; ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST_F(Exchange, EmptyBatchSendsNothingAndDoesNotWait) {
  make();
  xdata().begin_batch();
  xdata().send_batch();
  EXPECT_TRUE(link_.sent.empty());
  // No pumping means no wait was entered, so a caller with nothing to report is not held up.
  EXPECT_EQ(link_.pumps, 0);
}

TEST_F(Exchange, BatchHeaderAndCopyCount) {
  make();
  // A batch that has events waits for a go command after it is sent, so one must be queued.
  link_.command("run");
  xdata().begin_batch();
  xdata().add_event_name("create");       // 7 bytes
  xdata().add_event_text("%s", "a;b;");   // 5
  xdata().add_event_name("call");         // 5
  xdata().add_event_text("%d;", 42);      // 4
  xdata().add_break();                    // 6 + 1
  // The size already counts the 14-byte header: 14 + 7 + 5 + 5 + 4 + 7 = 42.
  ASSERT_EQ(xdata().batch_size(), 14u + 28u);
  xdata().send_batch();
  ASSERT_EQ(link_.sent.size(), 1u);
  const SentReply& r = link_.sent[0];
  EXPECT_EQ(r.name, "events");
  EXPECT_EQ(r.count, 32u + 14u + 28u);
  // The header is two right-aligned numbers, each closed by a null: 3 events in 4 + 1 bytes and 28
  // body bytes in 8 + 1. The explicit length keeps the embedded nulls in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.view.data()) + 32, 14),
            std::string("   3\0      28\0", 14));
  // The literal is split before 42 because "\042" would be read as one octal escape. The last of
  // the 28 bytes is the literal's own null, which stands for the empty text of the break.
  EXPECT_EQ(std::memcmp(r.view.data() + 46, "create\0a;b;\0call\0" "42;\0break\0", 28), 0);
  EXPECT_EQ(xdata().batch_size(), 0u);
}

TEST_F(Exchange, BatchStaysInsideTheReplyText) {
  make();
  xdata().begin_batch();
  // Each round offers 12 + 5001 bytes, 200520 in all over 40 rounds, so the limit has to be kept
  // by the add calls themselves.
  std::string big(5000, 'f');
  for (int i = 0; i < 40; ++i) {
    xdata().add_event_name("information");
    xdata().add_event_text("%s", big.c_str());
  }
  EXPECT_LE(xdata().batch_size(), Xdata::kTextSize);
  EXPECT_EQ(xdata().reply_text()[Xdata::kTextSize - 1], 0);
}

TEST_F(Exchange, PendingErrorIsSentOnlyWhenTheStatusIsError) {
  Control& control = make();
  xdata().set_status(4310);
  control.cleanup();
  EXPECT_TRUE(link_.sent.empty());

  make();
  control_->error("%s", "bad things");
  // Sending the pending error starts a wait, and this command ends it.
  link_.command("unload");
  control_->cleanup();
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "error");
  EXPECT_EQ(link_.sent[0].text, "bad things");

  // With the conversation gone it is not sent, and nothing waits for it.
  make();
  // No command is queued after this, so a wait during cleanup would throw ScriptEnded and fail the
  // test.
  link_.connected_flag = false;
  link_.sent.clear();
  control_->error("%s", "nobody listens");
  control_->cleanup();
  EXPECT_TRUE(link_.sent.empty());
}

TEST_F(Exchange, ErrorTextIsNeverAFormat) {
  make();
  link_.command("%s%s%n%s", "%s%n");
  xdata().enter_wait();
  // An unmatched name does not end the wait, so the script runs out. The log must show the name
  // unchanged; used as a format, its %s and %n would read arguments that were never passed.
  EXPECT_THROW(xdata().wait_for_command(), ScriptEnded);
  EXPECT_TRUE(logged("message [%s%s%n%s] not matched"));
}

}  // namespace
