// The load and run cycle of monitor_cv on real programs: the notifications
// of each run, load_core, a program without debugging information, and
// unload and terminate at every wait and while the program runs.
#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;
using linktest::seen;
using Lines = std::vector<std::string>;

std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

struct Driven {
  Lines transcript;
  std::optional<DWORD> exit_code;
};

// The records of the run itself (the global object's "create", the event
// batches of the program's calls) are answered with "run" as they come:
// these tests follow the cycle's own notifications.
bool of_the_run(const monclient::Message& m) { return m.name == "create" || m.events; }

std::optional<monclient::Message> next_of_the_cycle(monclient::Client& client, int timeout_ms) {
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(timeout_ms);
    if (!m || !of_the_run(*m)) return m;
    if (client.poke("run", "") != 0x8000) return std::nullopt;
  }
}

// Loads program with the load command, then answers each notification with
// the next of commands until they are used up, and waits for the monitor's
// exit. A command "!name" goes without a notification to answer (the
// monitor waits on in the wait it answered an information in), "~name" once
// the program has run for a second.
Driven drive(MonitorRun& run, const std::string& load, const std::string& program,
             const std::vector<std::string>& commands, const std::string& dir) {
  monclient::Client& client = run.client();
  Driven d;
  EXPECT_EQ(client.poke(load, program), 0x8000);
  for (const std::string& command : commands) {
    if (command[0] == '!') {
      EXPECT_EQ(client.poke(command.substr(1), ""), 0x8000) << command;
      continue;
    }
    if (command[0] == '~') {
      // The program runs on for a second, its records answered as they
      // come; the command then answers the next of them.
      const DWORD until = GetTickCount() + 1000;
      while (GetTickCount() < until) {
        std::optional<monclient::Message> m = client.next_message(50);
        if (!m) continue;
        if (!of_the_run(*m)) d.transcript.push_back(seen(*m, dir));
        if (client.poke("run", "") != 0x8000) break;
      }
      std::optional<monclient::Message> m = client.next_message(20000);
      if (!m) break;
      if (!of_the_run(*m)) d.transcript.push_back(seen(*m, dir));
      EXPECT_EQ(client.poke(command.substr(1), ""), 0x8000) << command;
      continue;
    }
    // Every reply is read before the next command: the monitor writes its
    // notifications into the same view.
    std::optional<monclient::Message> m = next_of_the_cycle(client, 20000);
    if (!m) break;
    d.transcript.push_back(seen(*m, dir));
    if (client.poke(command, "") != 0x8000) break;
  }
  d.exit_code = client.wait_exit(20000);
  // Nothing more after the last command.
  while (std::optional<monclient::Message> m = client.next_message(0))
    if (!of_the_run(*m)) d.transcript.push_back(seen(*m, dir));
  return d;
}

std::vector<std::string> runs(size_t n) { return std::vector<std::string>(n, "run"); }
std::vector<std::string> then(std::vector<std::string> first, std::initializer_list<std::string> more) {
  first.insert(first.end(), more);
  return first;
}
Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Lines first(const Lines& lines, size_t n) { return Lines(lines.begin(), lines.begin() + n); }

Lines prelude(const std::string& program) {
  return {"information:reading <dir>\\" + program, "information:reformatting", "information:ready", "loaded"};
}
const Lines kFirstRun = {"starting", "information:loading", "information:running", "completed",
                         "information:continuing"};
const Lines kLaterRun = {"starting", "information:re-loading", "information:running", "completed",
                         "information:continuing"};

TEST(Cycle, ThreeRunsOfAProgram) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  Driven d = drive(run, "load", debuggee("dbg_exit.cv.exe"), then(runs(4 + 5 + 5 + 3), {"unload"}),
                   winetest::windows_path(DEBUGGEES_DIR));
  EXPECT_EQ(d.transcript, join({prelude("dbg_exit.cv.exe"), kFirstRun, kLaterRun, first(kLaterRun, 4)}));
  ASSERT_TRUE(d.exit_code.has_value());
  EXPECT_EQ(*d.exit_code, 0u);
}

// dbg_objects has constructors, whose entries are planted: the program
// still runs to its end.
TEST(Cycle, AProgramWithPlantedEntriesRunsToItsEnd) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  ASSERT_EQ(client.poke("load", debuggee("dbg_objects.cv.exe")), 0x8000);
  Lines names;
  while (std::optional<monclient::Message> m = client.next_message(60000)) {
    if (!of_the_run(*m)) names.push_back(m->name);
    const bool completed = m->name == "completed";
    ASSERT_EQ(client.poke(completed ? "unload" : "run", ""), 0x8000);
    if (completed) break;
  }
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(Lines(names.end() - 3, names.end()), (Lines{"information", "information", "completed"}))
      << "loading, running, completed";
  std::optional<DWORD> code = client.wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(run.error_log().find("Error writing"), std::string::npos) << run.error_log();
}

TEST(Cycle, LoadCoreSendsNoReady) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  Driven d = drive(run, "load_core", debuggee("dbg_exit.cv.exe"), then(runs(3 + 5), {"unload"}),
                   winetest::windows_path(DEBUGGEES_DIR));
  Lines expected = prelude("dbg_exit.cv.exe");
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(d.transcript, join({expected, kFirstRun, first(kLaterRun, 1)}));
  ASSERT_TRUE(d.exit_code.has_value());
  EXPECT_EQ(*d.exit_code, 0u);
}

TEST(Cycle, AProgramWithoutDebuggingInformationIsAnErrorAndExitCode1) {
  MonitorRun run;
  // The program alone, without the side file that lies beside it.
  ASSERT_TRUE(CopyFileA(debuggee("dbg_exit.exe").c_str(), run.path("plain.exe").c_str(), FALSE));
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  Driven d = drive(run, "load", run.path("plain.exe"), runs(4), run.dir());
  EXPECT_EQ(d.transcript, (Lines{"information:reading <dir>\\plain.exe",
                                 "information:No debugging information present in <dir>\\plain.exe",
                                 "error:failed to read <dir>\\plain.exe - see information messages"}));
  ASSERT_TRUE(d.exit_code.has_value());
  EXPECT_EQ(*d.exit_code, 1u);
}

// --- unload and terminate at every wait ------------------------------------------------

struct StopCase {
  const char* label;
  std::vector<std::string> commands;
  Lines transcript;  // after the prelude's first n lines
  size_t prelude_lines;
  DWORD exit_code;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

const Lines kNotExecuting = {"information:<dir>\\dbg_long.cv.exe is not executing"};
const Lines kCompletedAlready = {"information:<dir>\\dbg_long.cv.exe has already completed"};

// dbg_long runs for a minute unless it is stopped; "~" commands arrive while
// it runs (at one of its batches).
const StopCase kStopCases[] = {
    {"unload_while_reading", {"unload"}, {}, 1, 0},
    {"unload_at_ready", then(runs(2), {"unload"}), {}, 3, 0},
    {"unload_at_loaded", then(runs(3), {"unload"}), {}, 4, 0},
    {"terminate_at_loaded", then(runs(3), {"terminate", "run", "!run", "unload"}),
     join({kNotExecuting, first(kFirstRun, 1)}), 4, 0},
    {"unload_at_the_first_starting", then(runs(4), {"unload"}), first(kFirstRun, 1), 4, 0},
    {"terminate_at_the_first_starting", then(runs(4), {"terminate", "run", "!run", "unload"}),
     join({first(kFirstRun, 1), kNotExecuting, {"information:loading"}}), 4, 0},
    {"unload_at_loading", then(runs(5), {"unload"}), first(kFirstRun, 2), 4, 0},
    {"terminate_at_loading", then(runs(5), {"terminate", "unload"}),
     join({first(kFirstRun, 2), {"completed"}}), 4, 0},
    {"unload_at_running", then(runs(6), {"unload"}), first(kFirstRun, 3), 4, 0},
    {"terminate_at_running", then(runs(6), {"terminate", "run", "unload"}), kFirstRun, 4, 0},
    {"unload_while_running_free", then(runs(7), {"~unload"}), first(kFirstRun, 3), 4, 0},
    {"terminate_while_running_free", then(runs(7), {"~terminate", "unload"}), first(kFirstRun, 4), 4, 0},
    {"terminate_at_completed", then(runs(7), {"~terminate", "terminate", "run", "!unload"}),
     join({first(kFirstRun, 4), kCompletedAlready}), 4, 0},
    {"terminate_at_continuing", then(runs(7), {"~terminate", "run", "terminate", "run", "!unload"}),
     join({kFirstRun, kCompletedAlready}), 4, 0},
    {"unload_at_the_second_starting", then(runs(7), {"~terminate", "run", "run", "unload"}),
     join({kFirstRun, first(kLaterRun, 1)}), 4, 0},
    {"terminate_at_the_second_starting",
     then(runs(7), {"~terminate", "run", "run", "terminate", "run", "!run", "unload"}),
     join({kFirstRun, first(kLaterRun, 1), kCompletedAlready, {"information:re-loading"}}), 4, 0},
};

class StopAtEveryWait : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAtEveryWait, EndsTheRunOrTheMonitor) {
  const StopCase& c = GetParam();
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  Driven d = drive(run, "load", debuggee("dbg_long.cv.exe"), c.commands, winetest::windows_path(DEBUGGEES_DIR));
  EXPECT_EQ(d.transcript, join({first(prelude("dbg_long.cv.exe"), c.prelude_lines), c.transcript}));
  ASSERT_TRUE(d.exit_code.has_value()) << "the monitor did not end";
  EXPECT_EQ(*d.exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Waits, StopAtEveryWait, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.label; });

}  // namespace
