// The load and run cycle over a scripted debug port and link: the
// notifications of each run, unload and terminate at every wait and while
// the program runs free, the bound of 999 runs, the attach id.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/core/control.h"
#include "monitor/core/objects.h"
#include "monitor/core/vocab.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/model/bpset.h"
#include "monitor/model/model.h"
#include "tests/core/core_fixture.h"
#include "tests/inferior/image_fixture.h"
#include "tests/inferior/scripted_port.h"

namespace {

// Drives the controller through whole load and run cycles without a real process. A test queues
// its go commands in the fake link first, then run_cycle() lets the controller work: a
// notification it sends is answered by the next queued command, while RunPort plays the debug
// events of a program that hits one function and exits. Afterwards the test compares the recorded
// notifications, the processes started or ended and the controller's state. make_cycle() must come
// before run_cycle(), since it makes the controller and gives it reader, port and executable. The
// last tests cover the attach text and the wait for a load command.
constexpr std::uint32_t kLoadBase = 0x400000;
constexpr std::uint32_t kCode = kLoadBase + 0x1000;
// The one followed function: section-relative as read, its entry after a
// 3-byte prologue.
constexpr std::uint32_t kFunctionOffset = 0x10;
// 0x401000 + 0x10 + 3 = 0x401013, so the trap lies 19 bytes into the code; the reaction test
// expects that number as "hit 19".
constexpr std::uint32_t kEntry = kCode + kFunctionOffset + 3;
constexpr std::uint8_t kEntryByte = 0x8B;
constexpr std::uint32_t kStack = 0x120000;

Bytes exe_image() {
  PeSpec spec;
  // The section's 0x1000 has to agree with the distance from kLoadBase to kCode, or the function's
  // load address would miss kEntry.
  spec.sections = {{".text", 0x1000, 0x100, Bytes(16, 0x90)}};
  return make_pe(spec);
}

// The reader of the tests: "prog.exe" has one module with one function,
// every other file has no debugging information.
int read_test_executable(exeinfo& executable, const char* path) {
  // Sent before the name is looked at, so a file that is then refused still gives a "reading"
  // notification, and that notification uses up a go command.
  exeinfo_host()->information((std::string("reading ") + path).c_str());
  // Zero stands for no debugging information: the cycle answers it with the error notification and
  // exit code 1.
  if (std::string(path) != "prog.exe") return 0;
  executable.set_path(path);
  executable.debug_format = kCodeView;
  ProgramModel& model = ensure_program_model();
  Module* module = model.adopt(new Module);
  module->name = "prog.obj";
  module->executable = &executable;
  model.modules().insert(module);
  Function* f = new Function;
  f->name = "work@1000";
  // Offset, prologue length and section are given as read from a file. The cycle has to add the
  // load address itself, which ThreeRunsAndTheirNotifications checks by comparing the entry with
  // kEntry.
  f->offset = kFunctionOffset;
  f->length = 0x20;
  f->fixed_entry_offset = 3;
  f->section = 1;
  model.functions().insert(f);
  f->set_module(module);
  module->functions.append(f);
  return 1;
}

// Every run's process: it starts, hits the function's entry once and ends.
// A command may be given to arrive while the program runs free.
class RunPort : public ScriptedPort {
 public:
  bool create_process(const char* path, const char* command_line, const char* title,
                      ProcessStart& started) override {
    // A start the base class refuses is neither counted nor given any events.
    if (!ScriptedPort::create_process(path, command_line, title, started)) return false;
    ++starts;
    // A new process: its own code byte again.
    memory.write_memory(kEntry, &kEntryByte, 1);
    // The override above hides the base class's other create_process, so the call that scripts the
    // event has to name ScriptedPort. The breakpoint at 0x7BC00000 lies outside the program's code
    // and plays the one Windows raises in a new process before the program itself runs.
    ScriptedPort::create_process(kLoadBase, exe_image()).exception(kExceptionBreakpoint, 0x7BC00000);
    if (!free_command.empty() && xdata != nullptr) {
      // Copied and then cleared, so the command arrives in one run only; the lambda keeps its own
      // copy because it is called later, when the script reaches it.
      std::string command = free_command;
      free_command.clear();
      // Queued between the first breakpoint and the function's trap, so the command arrives after
      // the run has started but before the function is hit.
      timeout([this, command](ScriptedPort&) { xdata->receive_message(command.c_str(), ""); });
    }
    // The trap at the entry, the single step over the program's own byte and a normal exit: one
    // hit for a run that nobody stops.
    trap_hit(kEntry).single_step(kEntry + 1).exit_process(0);
    return true;
  }

  // Must be set again after every make(), which replaces the Xdata this points to; make_cycle()
  // does so.
  Xdata* xdata = nullptr;
  std::string free_command;  // for the next run
  int starts = 0;
};

class Cycle : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The mapping has to cover kEntry (0x401013 in 0x401000 to 0x4010FF), because RunPort writes
    // the code byte there at every start.
    port_.memory.map(kCode, 0x100);
    port_.memory.map(kStack, 0x1000);
    // Both registers point into the mapped stack page, at 0x120800 and 0x120810, which leaves room
    // on either side for reads of the frame.
    port_.regs().esp = kStack + 0x800;
    port_.regs().ebp = kStack + 0x810;
  }
  void TearDown() override {
    control_.reset();
    CoreTest::TearDown();
  }

  Control& make_cycle(const char* executable = "prog.exe", bool with_port = true) {
    // Comes first: make() throws away the old controller and exchange, so reader, port and
    // executable have to be given to the new one.
    Control& control = make();
    exeinfos->set_reader(read_test_executable);
    // Without a port the controller can start no process, and its runs report "Failed to load";
    // AtMost999Runs relies on this.
    if (with_port) control.set_debug_port(&port_);
    port_.xdata = &xdata();
    control.set_executable(executable);
    return control;
  }

  // Runs the cycle; the exit code when the monitor ended the process.
  std::optional<int> run_cycle() {
    // The two endings stay apart. An unload up to and including the first "starting" leaves by
    // ProcessExit with code 0, whereas one from "loading" onwards lets run() return, which gives
    // nullopt.
    try {
      control().run();
    } catch (const ProcessExit& e) {
      return e.code;
    }
    return std::nullopt;
  }

  // What the user interface saw: "name" for a name-only reply, else
  // "name:text".
  std::vector<std::string> transcript() const {
    std::vector<std::string> seen;
    for (const SentReply& r : link_.sent) seen.push_back(r.count == 0 ? r.name : r.name + ":" + r.text);
    return seen;
  }

  RunPort port_;
};

using Lines = std::vector<std::string>;

// These lists also set the number of commands a test needs: three answers for the prelude and five
// for a full run, one for each entry.
const Lines kPrelude = {"information:reading prog.exe", "information:ready", "loaded"};
const Lines kFirstRun = {"starting", "information:loading", "information:running", "completed",
                         "information:continuing"};
const Lines kLaterRun = {"starting", "information:re-loading", "information:running", "completed",
                         "information:continuing"};

Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(Cycle, ThreeRunsAndTheirNotifications) {
  make_cycle();
  // The parameters are expected behind the quoted program name in the command line checked below.
  control().set_parameters("-x 1");
  // "run" to every notification; unload where the third run has completed.
  for (int i = 0; i < 3 + 5 + 5 + 3; ++i) link_.command("run");
  link_.command("unload");
  EXPECT_EQ(run_cycle(), std::nullopt);
  // The third run without its "continuing". 16 "run" commands answer 3 + 5 + 5 + 3 notifications,
  // and the unload answers the 17th, the third "completed", so nothing follows it.
  Lines third(kLaterRun.begin(), kLaterRun.end() - 1);
  EXPECT_EQ(transcript(), join({kPrelude, kFirstRun, kLaterRun, third}));
  for (const SentReply& r : link_.sent) EXPECT_EQ(r.wait_level, 1) << r.name;
  EXPECT_EQ(port_.starts, 3);
  EXPECT_EQ(port_.created_path, "prog.exe");
  EXPECT_EQ(port_.created_command_line, "\"prog.exe\" -x 1");
  EXPECT_EQ(control().state(), kStateTerminated);
  EXPECT_EQ(control().run_index(), 3) << "counted on past the run that was unloaded";
  EXPECT_EQ(control().runs(), Control::kMaxRuns);
  // The function moved to its load address, its entry planted and stepped
  // over in every run, the program's byte under the trap.
  Function* work = nullptr;
  for (Function* f : control().model().functions().all()) work = f;
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->entry, kEntry);
  // The trap byte still stands here because the port's memory outlives the process. RunPort puts
  // the program's byte back at each start, so 0xCC means that the third run planted the trap
  // again.
  EXPECT_EQ(port_.memory.byte_at(kEntry), 0xCC);
  EXPECT_EQ(control().model().breakpoint_set(), nullptr) << "the run's set goes with the run";
  EXPECT_EQ(port_.terminate_calls, 0) << "each program ended by itself";
}

// The order in which the cycle calls its reactions, and what they are given.
class RecordingReactions : public StepOverReactions {
 public:
  explicit RecordingReactions(Control& control) : control_(control) {}
  void start_run(NTInferior& inferior) override {
    calls.push_back("start");
    // Records whether the run's objects exist already when the reactions are told of the start;
    // reactions may depend on them from there on.
    objects_at_start.push_back(control_.run_objects() != nullptr);
    StepOverReactions::start_run(inferior);
  }
  void end_run() override {
    calls.push_back("end");
    StepOverReactions::end_run();
  }
  void breakpoint_hit(NTFrame& frame) override {
    // The distance from kCode in decimal, 0x13 giving 19.
    calls.push_back("hit " + std::to_string(frame.eip() - kCode));
    StepOverReactions::breakpoint_hit(frame);
  }
  std::vector<std::string> calls;
  std::vector<bool> objects_at_start;

 private:
  Control& control_;
};

TEST_F(Cycle, ReactionsAreCalledAroundEachRun) {
  Control& control = make_cycle();
  RecordingReactions reactions(control);
  control.set_reactions(&reactions);
  // Prelude, one full run and the second run up to "running"; the unload then answers the second
  // "completed", so both runs reach their end_run.
  for (int i = 0; i < 3 + 5 + 3; ++i) link_.command("run");
  link_.command("unload");
  EXPECT_EQ(run_cycle(), std::nullopt);
  EXPECT_EQ(reactions.calls, (std::vector<std::string>{"start", "hit 19", "end", "start", "hit 19", "end"}));
  EXPECT_EQ(reactions.objects_at_start, (std::vector<bool>{true, true}));
}

// Reactions that announce the global object at the start of a run, as the
// breakpoint reactions do: a stop asked for in that wait is obeyed.
class AnnouncingReactions : public StepOverReactions {
 public:
  explicit AnnouncingReactions(Xdata& xdata) : xdata_(xdata) {}
  void start_run(NTInferior& inferior) override {
    // The base class starts the run before the record goes out, so a stop that arrives in the wait
    // meets a run already set up.
    StepOverReactions::start_run(inferior);
    xdata_.set_and_send("create", "[Global]", kReplyCreate, 1);
  }
  void breakpoint_hit(NTFrame& frame) override {
    ++hits;
    StepOverReactions::breakpoint_hit(frame);
  }
  int hits = 0;

 private:
  Xdata& xdata_;
};

TEST_F(Cycle, AStopAskedForAtTheCreateRecordIsObeyed) {
  struct Case {
    const char* command;
    Lines after;  // the notifications after "create", the last one unloaded at
  } cases[] = {{"unload", {}}, {"terminate", {"completed"}}};
  for (const Case& c : cases) {
    Control& control = make_cycle();
    // A port for each case, so that terminate_calls counts one case only and no events are left
    // over from the case before.
    RunPort port;
    port.memory.map(kCode, 0x100);
    port.memory.map(kStack, 0x1000);
    port.xdata = &xdata();
    control.set_debug_port(&port);
    AnnouncingReactions reactions(xdata());
    control.set_reactions(&reactions);
    // The link lives through both cases, so the first one's notifications have to go before
    // positions are counted.
    link_.sent.clear();
    // Three for the prelude and three for "starting", "loading" and "running". The seventh
    // notification, index 6, is "create", and the command under test answers it.
    for (int i = 0; i < 6; ++i) link_.command("run");
    link_.command(c.command);
    // A terminate ends only the run, so "completed" still follows and needs an answer; an unload
    // ends the cycle at once.
    if (!c.after.empty()) link_.command("unload");
    EXPECT_EQ(run_cycle(), std::nullopt) << c.command;
    Lines seen = transcript();
    // Guards the index 6 and the iterator at 7 below.
    ASSERT_GE(seen.size(), 7u) << c.command;
    EXPECT_EQ(seen[6], "create:[Global]") << c.command;
    EXPECT_EQ(Lines(seen.begin() + 7, seen.end()), c.after) << c.command;
    EXPECT_EQ(reactions.hits, 0) << c.command << ": the program ran";
    EXPECT_EQ(port.terminate_calls, 1) << c.command;
    // The reactions end with this pass of the loop while the controller lives on, so it must let
    // go of the pointer first.
    control.set_reactions(nullptr);
  }
}

TEST_F(Cycle, LoadCoreSkipsReady) {
  Control& control = make_cycle();
  control.add_options(kOptLoadCore);
  // Two answers, for "reading" and "loaded", as no "ready" comes between them; the unload then
  // meets the first "starting".
  link_.command("run").command("run").command("unload");
  EXPECT_EQ(run_cycle(), 0) << "unload before the first run";
  EXPECT_EQ(transcript(), (Lines{"information:reading prog.exe", "loaded", "starting"}));
}

TEST_F(Cycle, NoDebuggingInformationIsAnErrorAndExitCode1) {
  make_cycle("nodebug.exe");
  // The second command answers the error notification, which waits like the others before the
  // process ends.
  link_.command("run").command("run");
  EXPECT_EQ(run_cycle(), 1);
  EXPECT_EQ(transcript(), (Lines{"information:reading nodebug.exe",
                                 "error:failed to read nodebug.exe - see information messages"}));
  EXPECT_EQ(port_.starts, 0);
}

// Without a process to start every run fails; the cycle ends after the
// 999th, which offers no next run.
TEST_F(Cycle, AtMost999Runs) {
  make_cycle("prog.exe", false);
  // A failed run is as long as a good one, since "Failed to load" takes the place of "running".
  const size_t per_run = 5;
  // Ten commands more than 999 full runs could use. 3 + 4995 + 10 = 5008 are queued and 4997
  // taken, which leaves 11.
  for (size_t i = 0; i < 3 + per_run * 999 + 10; ++i) link_.command("run");
  EXPECT_EQ(run_cycle(), std::nullopt);
  EXPECT_EQ(link_.script_left(), 11u);  // the last run's "continuing" is not sent
  Lines seen = transcript();
  ASSERT_EQ(seen.size(), 3 + per_run * 999 - 1);
  EXPECT_EQ(Lines(seen.begin() + 3, seen.begin() + 8),
            (Lines{"starting", "information:loading", "information:Failed to load", "completed",
                   "information:continuing"}));
  EXPECT_EQ(Lines(seen.end() - 4, seen.end()),
            (Lines{"starting", "information:re-loading", "information:Failed to load", "completed"}));
  EXPECT_EQ(control().run_index(), 999);
  EXPECT_EQ(control().state(), kStateCompleted);
}

// --- unload and terminate at every wait ------------------------------------------------

struct StopCase {
  const char* label;
  // A refused terminate uses one command more than it adds to the transcript. At "loaded", for
  // example, the notice "is not executing" takes one "run" and the interrupted wait then needs
  // another before "starting" can come.
  std::vector<const char*> commands;  // the go commands, one per wait, in order
  const char* free_command;          // arrives while the first run's program runs free
  Lines transcript;
  std::optional<int> exit_code;
  // Stays 0 for a stop at "loading" and is 1 at "running", so the process is created between these
  // two notifications.
  int starts;           // processes started
  int terminations;     // processes the monitor ended
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of StopCase;
// failures then show the label.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

// The answer to a terminate before any program has run. Once a run has completed the other text
// comes instead, even at the second "starting".
const Lines kNotExecuting = {"information:prog.exe is not executing"};
const Lines kCompletedAlready = {"information:prog.exe has already completed"};

// n must not be larger than the size of the list, as nothing here checks it.
Lines first(const Lines& lines, size_t n) { return Lines(lines.begin(), lines.begin() + n); }

// Built at start-up from the lists above, so it has to stay below them: objects of one source file
// are initialised in the order of their definitions.
const StopCase kStopCases[] = {
    {"unload while reading", {"unload"}, "", first(kPrelude, 1), 0, 0, 0},
    {"unload at ready", {"run", "unload"}, "", first(kPrelude, 2), 0, 0, 0},
    {"unload at loaded", {"run", "run", "unload"}, "", kPrelude, 0, 0, 0},
    {"terminate at loaded", {"run", "run", "terminate", "run", "run", "unload"}, "",
     join({kPrelude, kNotExecuting, first(kFirstRun, 1)}), 0, 0, 0},
    {"unload at the first starting", {"run", "run", "run", "unload"}, "",
     join({kPrelude, first(kFirstRun, 1)}), 0, 0, 0},
    {"terminate at the first starting", {"run", "run", "run", "terminate", "run", "run", "unload"}, "",
     join({kPrelude, first(kFirstRun, 1), kNotExecuting, {"information:loading"}}), std::nullopt, 0, 0},
    {"unload at loading", {"run", "run", "run", "run", "unload"}, "", join({kPrelude, first(kFirstRun, 2)}),
     std::nullopt, 0, 0},
    {"terminate at loading", {"run", "run", "run", "run", "terminate", "unload"}, "",
     join({kPrelude, first(kFirstRun, 2), {"completed"}}), std::nullopt, 0, 0},
    {"unload at running", {"run", "run", "run", "run", "run", "unload"}, "",
     join({kPrelude, first(kFirstRun, 3)}), std::nullopt, 1, 1},
    {"terminate at running", {"run", "run", "run", "run", "run", "terminate", "run", "unload"}, "",
     join({kPrelude, kFirstRun}), std::nullopt, 1, 1},
    {"unload at completed", {"run", "run", "run", "run", "run", "run", "unload"}, "",
     join({kPrelude, first(kFirstRun, 4)}), std::nullopt, 1, 0},
    {"terminate at completed", {"run", "run", "run", "run", "run", "run", "terminate", "run", "unload"}, "",
     join({kPrelude, first(kFirstRun, 4), kCompletedAlready}), std::nullopt, 1, 0},
    {"unload at continuing", {"run", "run", "run", "run", "run", "run", "run", "unload"}, "",
     join({kPrelude, kFirstRun}), std::nullopt, 1, 0},
    {"terminate at continuing", {"run", "run", "run", "run", "run", "run", "run", "terminate", "run", "unload"},
     "", join({kPrelude, kFirstRun, kCompletedAlready}), std::nullopt, 1, 0},
    {"unload at the second starting", {"run", "run", "run", "run", "run", "run", "run", "run", "unload"}, "",
     join({kPrelude, kFirstRun, first(kLaterRun, 1)}), std::nullopt, 1, 0},
    {"terminate at the second starting",
     {"run", "run", "run", "run", "run", "run", "run", "run", "terminate", "run", "run", "unload"}, "",
     join({kPrelude, kFirstRun, first(kLaterRun, 1), kCompletedAlready, {"information:re-loading"}}),
     std::nullopt, 1, 0},
    {"unload while running free", {"run", "run", "run", "run", "run", "run"}, "unload",
     join({kPrelude, first(kFirstRun, 3)}), std::nullopt, 1, 1},
    {"terminate while running free", {"run", "run", "run", "run", "run", "run", "unload"}, "terminate",
     join({kPrelude, first(kFirstRun, 4)}), std::nullopt, 1, 1},
};

// Cycle is already a testing::Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class StopAtEveryWait : public Cycle, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAtEveryWait, EndsTheRunOrTheCycle) {
  const StopCase& c = GetParam();
  make_cycle();
  port_.free_command = c.free_command;
  for (const char* command : c.commands) link_.command(command);
  EXPECT_EQ(run_cycle(), c.exit_code);
  EXPECT_EQ(transcript(), c.transcript);
  EXPECT_EQ(link_.script_left(), 0u) << "every command was taken";
  EXPECT_EQ(port_.starts, c.starts);
  EXPECT_EQ(port_.terminate_calls, c.terminations);
  // Checked only where run() returned; in the other cases it was left by an exception.
  if (!c.exit_code) {
    EXPECT_EQ(control().state(), kStateTerminated);
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, StopAtEveryWait, ::testing::ValuesIn(kStopCases));

// --- the attach id ----------------------------------------------------------------------

TEST_F(Cycle, AttachIdComesOutOfTheExecutableText) {
  // What is taken out is overwritten with blanks, so the text keeps its length: ";1234" becomes
  // five blanks. Only the first ';' counts, and a second one ends the digits, which gives id 0 for
  // "p.exe;;5". Numbers too large for the id end at INT32_MAX.
  struct Case {
    const char* text;
    const char* executable;
    int32_t id;
  } cases[] = {
      {"c:\\prog.exe;1234", "c:\\prog.exe     ", 1234},
      // Hexadecimal digits are taken out, the number read as decimal.
      {"p.exe;12ab", "p.exe     ", 12},
      {"p.exe;99 x.dll", "p.exe    x.dll", 99},
      {"p.exe;;5", "p.exe ;5", 0},
      {"p.exe;4294967296", "p.exe           ", INT32_MAX},  // ';' and 10 digits
  };
  for (const Case& k : cases) {
    Control& control = make();
    control.set_executable(k.text);
    control.parse_attach_id();
    EXPECT_EQ(*control.executable(), k.executable) << k.text;
    EXPECT_EQ(control.attach_id(), k.id) << k.text;
  }
  // At most 31 digits go.
  Control& control = make();
  control.set_executable(("p.exe;" + std::string(40, '7')).c_str());
  control.parse_attach_id();
  // The 32 blanks are the ';' and 31 digits; the other 9 of the 40 digits stay in the text.
  EXPECT_EQ(*control.executable(), "p.exe" + std::string(32, ' ') + std::string(9, '7'));
  EXPECT_EQ(control.attach_id(), INT32_MAX);
}

TEST_F(Cycle, AttachTextWithoutSemicolonKeepsTheId) {
  Control& control = make();
  control.set_executable("prog.exe");
  control.parse_attach_id();
  EXPECT_EQ(*control.executable(), "prog.exe");
  EXPECT_EQ(control.attach_id(), 0);
  // The absent ';' leaves text and id as they were, and the only trace is this line in the fault
  // log.
  EXPECT_TRUE(logged("ptr == 0"));
}

// load_attach runs the program named before the ';'.
TEST_F(Cycle, LoadAttachRunsTheProgram) {
  // The reader accepts exactly "prog.exe", so this run succeeds only if the id and the blanks left
  // in its place do not reach the reader or the port.
  Control& control = make_cycle("prog.exe;77");
  control.add_options(kOptLoadAttach);
  for (int i = 0; i < 3 + 3; ++i) link_.command("run");
  link_.command("unload");
  EXPECT_EQ(run_cycle(), std::nullopt);
  EXPECT_EQ(control.attach_id(), 77);
  EXPECT_EQ(port_.created_path, "prog.exe");
  EXPECT_EQ(port_.starts, 1);
}

// --- the first go command ---------------------------------------------------------------

TEST_F(Cycle, OnlyALoadFormEndsTheFirstWait) {
  // make() and not make_cycle(), because here the executable has to come from the load command
  // itself.
  Control& control = make();
  char a0[] = "m", a1[] = "topic", a2[] = "x";
  char* argv[] = {a0, a1, a2, nullptr};
  // The first three are taken and dropped without a reply; load_core ends the wait and brings both
  // the executable and the option.
  link_.command("run").command("step").command("continue").command("load_core", "prog.exe");
  control.initialise(3, argv);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(link_.script_left(), 0u);
  ASSERT_NE(control.executable(), nullptr);
  EXPECT_EQ(*control.executable(), "prog.exe");
  EXPECT_TRUE(control.option(kOptLoadCore));
}

TEST_F(Cycle, UnloadInTheFirstWaitEndsTheCycleBeforeItStarts) {
  Control& control = make();
  char a0[] = "m", a1[] = "topic", a2[] = "x";
  char* argv[] = {a0, a1, a2, nullptr};
  link_.command("run").command("unload");
  control.initialise(3, argv);
  EXPECT_EQ(control.state(), kStateTerminated);
  // Finds the state already terminated and returns without a notification, though no executable
  // was ever named.
  control.run();
  EXPECT_TRUE(link_.sent.empty());
}

}  // namespace
