// Faults the monitor must survive, on real processes: the debugged program
// killed from outside or ending under a step, fifty threads hitting at once,
// the user interface killed, damaged debugging information. Every wait is
// bounded; a case that does not end in time fails instead of hanging.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bench/common/debug_bytes.h"
#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;
using linktest::seen;
using Lines = std::vector<std::string>;

constexpr int kWaitMs = 20000;

std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

// --- processes ---------------------------------------------------------------------

// The processes of that name whose parent is parent, by id.
std::vector<DWORD> children_of(DWORD parent, const std::string& name) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && lstrcmpiA(entry.szExeFile, name.c_str()) == 0)
      found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

// A handle to a child of parent of that name that exists within the timeout.
class Child {
 public:
  Child() = default;
  Child(DWORD parent, const std::string& name, int timeout_ms = kWaitMs) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < static_cast<DWORD>(timeout_ms); Sleep(50)) {
      for (DWORD id : children_of(parent, name)) {
        handle_ = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, id);
        if (handle_ != nullptr) {
          id_ = id;
          return;
        }
      }
    }
  }
  ~Child() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Child(Child&& other) noexcept : handle_(other.handle_), id_(other.id_) { other.handle_ = nullptr; }
  Child& operator=(Child&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(id_, other.id_);
    return *this;
  }

  bool found() const { return handle_ != nullptr; }
  DWORD id() const { return id_; }
  bool running() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  bool kill(UINT code) const { return handle_ != nullptr && TerminateProcess(handle_, code); }
  // Its exit code once it has ended within the timeout.
  std::optional<DWORD> wait_exit(int timeout_ms) const {
    if (handle_ == nullptr || WaitForSingleObject(handle_, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    return code;
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// --- driving a monitor ----------------------------------------------------------------

// One monitor that loads a program and is answered "run" at every
// notification until the one a case waits for.
class Session {
 public:
  explicit Session(std::string dir = winetest::windows_path(DEBUGGEES_DIR)) : dir_(std::move(dir)) {}

  MonitorRun& run() { return run_; }
  monclient::Client& client() { return run_.client(); }
  const Lines& transcript() const { return transcript_; }
  int batches() const { return batches_; }
  // Why the first batch that did not decode did not (empty: all did).
  const std::string& unreadable_batch() const { return unreadable_batch_; }

  bool load(const std::string& program) {
    if (!run_.connect()) return false;
    return client().poke("load", program) == 0x8000;
  }

  // Answers "run" to every notification before the first that seen() shows
  // as wanted, or whose name is wanted, which is left unanswered. False when
  // none came in time. The transcript keeps the cycle's notifications; the
  // records of the run (the global object's "create", the event batches)
  // are answered as they come.
  bool until(const std::string& wanted, int timeout_ms = kWaitMs) {
    for (;;) {
      std::optional<monclient::Message> m = client().next_message(timeout_ms);
      if (!m) return false;
      const std::string shown = seen(*m, dir_);
      if (shown == wanted || m->name == wanted) {
        keep(*m, shown);
        return true;
      }
      keep(*m, shown);
      if (client().poke("run", "") != 0x8000) return false;
    }
  }
  // Answers the run's records until none has come for a second: the
  // program runs free. False when something else came.
  bool settle() {
    while (std::optional<monclient::Message> m = client().next_message(1000)) {
      keep(*m, seen(*m, dir_));
      if (!of_the_run(*m) || client().poke("run", "") != 0x8000) return false;
    }
    return true;
  }
  bool answer(const std::string& command) { return client().poke(command, "") == 0x8000; }
  // The end of the monitor after the last answer.
  std::optional<DWORD> finish(const std::string& command) {
    if (!answer(command)) return std::nullopt;
    return client().wait_exit(kWaitMs);
  }

 private:
  static bool of_the_run(const monclient::Message& m) { return m.name == "create" || m.events; }
  void keep(const monclient::Message& m, const std::string& shown) {
    if (m.events) {
      ++batches_;
      if (!m.batch_error.empty() && unreadable_batch_.empty()) unreadable_batch_ = m.batch_error;
    }
    if (of_the_run(m)) return;
    // "completed" has no text of its own: the view holds what was last
    // written there.
    transcript_.push_back(m.name == "completed" ? m.name : shown);
  }

  std::string dir_;
  MonitorRun run_;
  Lines transcript_;
  int batches_ = 0;
  std::string unreadable_batch_;
};

const Lines kUpToRunning = {"information:reading <dir>\\dbg_long.cv.exe", "information:reformatting",
                            "information:ready", "loaded", "starting", "information:loading",
                            "information:running"};
const Lines kNextRun = {"information:continuing", "starting", "information:re-loading", "information:running"};

Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// --- the debugged program's faults -------------------------------------------------------

// Where the program is when it is killed from outside.
enum class Killed { kAtItsStart, kAtABreak, kRunningFree };

struct KillCase {
  const char* label;
  Killed when;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }

const KillCase kKillCases[] = {
    // Created and held at its start while "running" waits for its answer.
    {"at_its_start", Killed::kAtItsStart},
    // Stopped while its first event batch waits for the user interface.
    {"at_a_break", Killed::kAtABreak},
    {"running_free", Killed::kRunningFree},
};

class ProgramKilled : public ::testing::TestWithParam<KillCase> {};

// dbg_long's Ticker::tick is left out, so that after the Ticker's creation
// the program runs free. The run is completed, and the next one starts a
// process of its own with none of the first run's objects.
TEST_P(ProgramKilled, CompletesTheRunAndTheNextStartsAfresh) {
  const KillCase& c = GetParam();
  Session s;
  ASSERT_TRUE(s.load(debuggee("dbg_long.cv.exe"))) << s.client().last_error();
  ASSERT_TRUE(s.until("loaded"));
  ASSERT_TRUE(s.client().query("exclude_functions", "$Ticker::tick").has_value());
  ASSERT_TRUE(s.answer("run"));
  ASSERT_TRUE(s.until("information:running"));
  Child first(s.client().process_id(), "dbg_long.cv.exe");
  ASSERT_TRUE(first.found());
  std::optional<monclient::Message> objects;
  if (c.when == Killed::kAtABreak) {
    ASSERT_TRUE(s.answer("run"));
    ASSERT_TRUE(s.until("events")) << "no event batch";
  } else if (c.when == Killed::kRunningFree) {
    ASSERT_TRUE(s.answer("run"));
    ASSERT_TRUE(s.settle());
    objects = s.client().query("list_objects", "Ticker");
    ASSERT_TRUE(objects.has_value());
    EXPECT_NE(objects->text, "0") << "the Ticker is not listed";
  }
  ASSERT_TRUE(first.kill(9));
  EXPECT_EQ(first.wait_exit(kWaitMs), std::optional<DWORD>(9));
  if (c.when != Killed::kRunningFree) {
    ASSERT_TRUE(s.answer("run"));
  }

  ASSERT_TRUE(s.until("information:running")) << "the run did not end with the program";
  Child second(s.client().process_id(), "dbg_long.cv.exe");
  ASSERT_TRUE(second.found());
  EXPECT_NE(second.id(), first.id());
  ASSERT_TRUE(s.answer("run"));
  ASSERT_TRUE(s.settle());
  EXPECT_TRUE(second.running());
  std::optional<monclient::Message> again = s.client().query("list_objects", "Ticker");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::count(again->text.begin(), again->text.end(), ';'), 3) << "not one Ticker: " << again->text;
  if (objects) {
    EXPECT_EQ(again->name, objects->name);
    EXPECT_EQ(again->text, objects->text) << "the first run's objects are still listed";
  }

  ASSERT_TRUE(s.answer("terminate"));
  ASSERT_TRUE(s.until("completed"));
  EXPECT_EQ(s.transcript(), join({kUpToRunning, {"completed"}, kNextRun, {"completed"}}));
  EXPECT_EQ(s.finish("unload"), std::optional<DWORD>(0));
  EXPECT_EQ(second.wait_exit(kWaitMs).has_value(), true) << "the second program was left running";
}

INSTANTIATE_TEST_SUITE_P(Killed, ProgramKilled, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.label; });

struct RunCase {
  const char* label;
  const char* program;
  const char* parameters;
  DWORD program_exit;  // the debugged program's own exit code
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

// Fifty threads hit followed methods at once; with "exit" the main thread
// ends the process from under threads that stand at their traps or wait,
// held, for another's step over a breakpoint to end.
const RunCase kRunCases[] = {
    {"fifty_threads", "dbg_crowd.cv.exe", "", 0},
    {"exit_during_steps", "dbg_crowd.cv.exe", "exit", 7},
};

class ProgramRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramRuns, ToItsOwnEndAndTheMonitorToItsEnd) {
  const RunCase& c = GetParam();
  Session s;
  ASSERT_TRUE(s.load(debuggee(c.program))) << s.client().last_error();
  ASSERT_TRUE(s.until("loaded"));
  ASSERT_TRUE(s.client().query("set_params", c.parameters).has_value());
  ASSERT_TRUE(s.answer("run"));
  ASSERT_TRUE(s.until("information:running"));
  Child program(s.client().process_id(), c.program);
  ASSERT_TRUE(program.found());
  ASSERT_TRUE(s.answer("run"));
  ASSERT_TRUE(s.until("completed", 60000)) << "the run did not end";
  EXPECT_EQ(program.wait_exit(kWaitMs), std::optional<DWORD>(c.program_exit));
  // No "error" of a message stack that lost its calls, and every batch
  // readable.
  const std::string shown = std::string("information:reading <dir>\\") + c.program;
  EXPECT_EQ(s.transcript(), (Lines{shown, "information:reformatting", "information:ready", "loaded", "starting",
                                   "information:loading", "information:running", "completed"}));
  EXPECT_GT(s.batches(), 0);
  EXPECT_EQ(s.unreadable_batch(), "");
  EXPECT_EQ(s.finish("unload"), std::optional<DWORD>(0));
  EXPECT_EQ(s.run().error_log().find("Error writing"), std::string::npos) << s.run().error_log();
}

INSTANTIATE_TEST_SUITE_P(Threads, ProgramRuns, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.label; });

// --- the user interface killed --------------------------------------------------------

// The user interface as a process of its own (the test client running a
// script), so that it can be killed without a word to the monitor.
class OutsideClient {
 public:
  // The monitor works in dir, with its message log on.
  OutsideClient(const std::string& dir, const std::string& script) {
    const std::string path = winetest::join_path(dir, "ui.script");
    winetest::write_file(path, script);
    winetest::write_file(winetest::join_path(dir, "monmsg.on"), "");
    std::string command = "\"" + winetest::windows_path(MONCLIENT_EXE) + "\" --timeout 60000 --dir \"" + dir +
                          "\" \"" + linktest::monitor_cv() + "\" \"" + path + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                              &startup, &process_);
  }
  ~OutsideClient() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }
  bool kill() const {
    return TerminateProcess(process_.hProcess, 9) && WaitForSingleObject(process_.hProcess, kWaitMs) == WAIT_OBJECT_0;
  }

 private:
  PROCESS_INFORMATION process_ = {};
  bool started_ = false;
};

// The last line of a file ("" when it has none).
std::string last_line(const std::string& path) {
  std::string text = winetest::read_file(path).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

struct UiCase {
  const char* label;
  const char* script;  // the client's, after the load of dbg_long
  // The message log's last line when the client is killed: where the
  // monitor is.
  const char* where;
};

void PrintTo(const UiCase& c, std::ostream* os) { *os << c.label; }

// Each "run" of a script answers one notification. Killed at the start-up
// wait is the link test's case.
const UiCase kUiCases[] = {
    // At "running", with the program created and held at its start.
    {"at_a_wait_with_the_program_started", "run\nrun\nrun\nrun\nrun\nrun\n!wait 60000\n",
     R"(->\[[0-9a-f]+\]-> \d\d:\d\d:\d\d information running .*)"},
    // The global object's "create", then the batches of main's and run's
    // entries: the program waits in the second.
    {"at_a_break_in_a_batch", "run\nrun\nrun\nrun\nrun\nrun\nrun\nrun\nrun\n!wait 60000\n",
     R"(->\[[0-9a-f]+\]-> \d\d:\d\d:\d\d events .*)"},
    // With Ticker::tick left out, every batch answered, the program runs on
    // alone after its Ticker's creation.
    {"while_the_program_runs_free",
     "run\nrun\nrun\nexclude_functions $Ticker::tick\nrun\nrun\nrun\n!go run\nrun\n!wait 60000\n",
     R"(<- \d\d:\d\d:\d\d run .*)"},
};

class UserInterfaceKilled : public ::testing::TestWithParam<UiCase> {};

TEST_P(UserInterfaceKilled, EndsTheMonitorAndTheProgramWithCode1) {
  const std::string dir = winetest::make_work_dir("ui");
  {
    const UiCase& c = GetParam();
    OutsideClient ui(dir, "load " + debuggee("dbg_long.cv.exe") + "\n" + c.script);
    ASSERT_TRUE(ui.started());
    Child monitor(ui.id(), "monitor_cv.exe");
    ASSERT_TRUE(monitor.found()) << "no monitor started";
    Child program(monitor.id(), "dbg_long.cv.exe");
    ASSERT_TRUE(program.found()) << "no program started";
    Sleep(1500);
    ASSERT_TRUE(program.running());
    const std::string where = last_line(winetest::join_path(dir, "mon270f.msg"));
    ASSERT_TRUE(std::regex_match(where, std::regex(c.where))) << where;
    ASSERT_TRUE(ui.kill());
    std::optional<DWORD> code = monitor.wait_exit(kWaitMs);
    ASSERT_TRUE(code.has_value()) << "the monitor still waits for a user interface that is gone";
    EXPECT_EQ(*code, 1u);
    EXPECT_TRUE(program.wait_exit(kWaitMs).has_value()) << "the program was left behind";
  }
  const std::string log = winetest::read_file(winetest::join_path(dir, "error.lst")).value_or("");
  EXPECT_NE(log.find("the user interface has gone"), std::string::npos) << log;
  if (!::testing::Test::HasFailure()) winetest::remove_work_dir(dir);
}

INSTANTIATE_TEST_SUITE_P(Ui, UserInterfaceKilled, ::testing::ValuesIn(kUiCases),
                         [](const ::testing::TestParamInfo<UiCase>& info) { return info.param.label; });

// --- damaged debugging information --------------------------------------------------------

struct Damage {
  std::string label;
  bool side;     // the ".tds" file beside the program, else the block behind it
  long flip_at;  // a byte of the block changed (-1: none)
  unsigned char flip_with;
  long cut_to;   // the file's length (-1: whole)
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

// 50 flipped bytes and 10 cuts of each layout, at the places the reader's
// own damage test uses.
std::vector<Damage> damages() {
  std::vector<Damage> all;
  for (bool side : {false, true}) {
    const std::string original = debuggee(side ? "dbg_objects.tds.exe" : "dbg_objects.cv.exe");
    benchdata::DebugBytes where;
    if (!benchdata::locate_debug_bytes(original, where) || where.size <= 0) continue;
    const std::string layout = side ? "side" : "trailer";
    std::mt19937 random(1994);
    std::uniform_int_distribution<long> in_block(where.offset, where.offset + where.size - 1);
    for (int i = 0; i < 50; ++i) {
      const long at = in_block(random);
      const auto with = static_cast<unsigned char>(1 + random() % 255);
      all.push_back({layout + "_flip_" + std::to_string(i), side, at, with, -1});
    }
    for (int i = 1; i <= 10; ++i)
      all.push_back({layout + "_cut_" + std::to_string(i), side, -1, 0, where.offset + where.size * i / 11});
  }
  return all;
}

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DamagedProgram : public ::testing::TestWithParam<Damage> {};

// "load" answers the error or loads what it can; a loaded program runs to
// its completion or the run answers "error"; the monitor ends as it says.
TEST_P(DamagedProgram, IsRefusedOrRunWithoutCrashOrHang) {
  const Damage& d = GetParam();
  Session s;
  const std::string program = s.run().path("prog.exe");
  std::vector<char> bytes = bytes_of(debuggee(d.side ? "dbg_objects.tds" : "dbg_objects.cv.exe"));
  ASSERT_FALSE(bytes.empty());
  if (d.flip_at >= 0) bytes[static_cast<size_t>(d.flip_at)] ^= static_cast<char>(d.flip_with);
  if (d.cut_to >= 0) bytes.resize(static_cast<size_t>(d.cut_to));
  if (d.side) {
    ASSERT_TRUE(CopyFileA(debuggee("dbg_objects.exe").c_str(), program.c_str(), FALSE));
  }
  const std::string damaged = d.side ? s.run().path("prog.tds") : program;
  ASSERT_TRUE(winetest::write_file(damaged, std::string(bytes.begin(), bytes.end())));

  ASSERT_TRUE(s.load(program)) << s.client().last_error();
  std::optional<monclient::Message> m;
  std::string last;
  // Every notification is answered "run" up to the end of the first run or
  // an error; the whole case is bounded.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
    m = s.client().next_message(kWaitMs);
    ASSERT_TRUE(m.has_value()) << "no notification in time after " << last;
    last = m->name;
    if (last == "completed" || last == "error") break;
    ASSERT_TRUE(s.answer("run"));
  }
  ASSERT_TRUE(last == "completed" || last == "error") << last;
  std::optional<DWORD> code = s.finish(last == "completed" ? "unload" : "run");
  ASSERT_TRUE(code.has_value()) << "the monitor did not end";
  EXPECT_EQ(*code, last == "completed" ? 0u : 1u) << "the monitor crashed";
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedProgram, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.label; });

}  // namespace
