// The run-control commands that set what the next run uses and where it
// stops, driven through the exchange over the sample program's model: each
// command text against the exact reply it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/model/reply.h"
#include "tests/core/fake_link.h"
#include "tests/model/sample.h"
#include "util/format.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace {

namespace fs = std::filesystem;

// Sends command texts through the exchange to a controller that works on the sample program's
// model, and compares the name and text of each reply exactly. Rows of Exchange are played in
// order against the same controller, so a row can depend on what the rows before it set or
// removed. Queries are sent with ask or expect and get one reply; go sends a command that ends a
// wait and gets none. Tests of breakpoints call run_program first, and then see the effect in the
// breakpoint set and in the fake target's code bytes.
struct Exchange {
  std::string command;
  std::string text;
  std::string reply;   // the reply's name
  std::string answer;  // its text; empty for a reply that is the name alone
};

// Has to stand before kHostile, which copies it: constants at this level are initialised from top
// to bottom.
const std::string kLongText(99999, 'a');

// Texts that no command expects.
const std::vector<std::string> kHostile = {"",   "%s%n", "@",     "$",      "[,,,,]", "ffffffffffffffffffff;1;1;",
                                           ";;", "0;0;", "-1;-1;", kLongText};

class RunControl : public SampleTest {
 protected:
  void SetUp() override {
    // Each test in a directory of its own: the tests of this program run in
    // parallel, and some write files.
    home_ = fs::current_path();
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("monitor_runctl_" + std::to_string(random()) + "_" + std::to_string(random()));
    fs::create_directories(dir_);
    // Done before the sample is built, so that relative paths used from here on fall into this
    // test's own directory.
    fs::current_path(dir_);
    SampleTest::SetUp();
    build_sample();
    // The exchange takes the link and the controller takes the exchange, so they are made in this
    // order, and the link learns of the exchange before connect can send anything through it.
    xdata_ = std::make_unique<Xdata>(link_);
    link_.attach(xdata_.get());
    control_ = std::make_unique<Control>(0, *xdata_);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    char* argv[] = {program, topic, unused, nullptr};
    control_->connect(3, argv);
    // The model reaches the user interface through the controller, which exists only from here on.
    model().services().uplink = &control_->uplink();
  }
  void TearDown() override {
    // The source search path outlives the fixture's objects, so it is emptied here or the next
    // test in this process would start with it.
    clear_search_paths();
    // The controller holds a reference to the exchange and goes first.
    control_.reset();
    xdata_.reset();
    SampleTest::TearDown();
    // Some platforms refuse to remove the current directory, so the test leaves it first. The
    // error code keeps a failed removal from throwing.
    fs::current_path(home_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A query outside any wait, and the one reply it gets.
  SentReply ask(const std::string& command, const std::string& text = "") {
    // Replies to earlier commands are dropped, so the count below belongs to this command alone.
    link_.sent.clear();
    xdata_->receive_message(command.c_str(), text.c_str());
    EXPECT_EQ(link_.sent.size(), 1u) << command << " " << text.substr(0, 40);
    // With no reply an empty record is returned; the test has failed by then, but the caller's
    // comparisons can still run.
    return link_.sent.empty() ? SentReply{} : link_.sent.back();
  }
  void expect(const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
      SCOPED_TRACE(e.command + " \"" + e.text.substr(0, 40) + "\"");
      SentReply reply = ask(e.command, e.text);
      EXPECT_EQ(reply.name, e.reply);
      // A reply with a count of 0 has no text of its own, so it is compared as an empty answer.
      EXPECT_EQ(reply.count == 0 ? std::string() : reply.text, e.answer);
    }
  }
  // A go command that ends a wait, as the user interface sends it at a break.
  void go(const std::string& command) {
    link_.sent.clear();
    // The command is handed to the link before the wait begins, so that the wait finds it and
    // ends. A go command sends no reply, and the wait level must be back at 0 afterwards.
    link_.command(command);
    xdata_->enter_wait();
    xdata_->wait_for_command();
    EXPECT_TRUE(link_.sent.empty()) << command;
    EXPECT_EQ(xdata_->wait_level(), 0) << command;
  }

  // The program runs under the monitor, its code in the fake target.
  void run_program() {
    std::uint8_t* code = memory.map(0x1000, 0x4000);
    // Every code byte starts as 0x90, the x86 no-operation. A planted breakpoint then shows as
    // 0xCC, and a removed one must have put 0x90 back.
    std::fill(code, code + 0x4000, 0x90);
    start_run();
    control_->set_state(kStateRunning);
  }
  std::uint8_t code_byte(std::uint32_t address) const { return memory.byte_at(address); }

  static std::string id(const Function* f) { return format_hex32(f->id()); }
  static std::string id(const SourceFile* f) { return format_hex32(f->id()); }

  // Ids that named records once: a source file and a function, destroyed
  // since.
  struct StaleIds {
    std::string file, function;
  };
  StaleIds stale_ids() {
    StaleIds ids;
    Module* m = module("gone.obj");
    SourceFile* f = file(m, "gone.cpp");
    lines(f, {{1, 0x9000}});
    // Each id is taken while its record lives. The records are destroyed before the ids are used,
    // so a command must find that they name nothing.
    ids.file = id(f);
    // The module leaves the look-up before it is destroyed, while the pointer is still valid for
    // finding it.
    model().modules().remove(m);
    model().module_list().destroy(m);
    Function* g = function(nullptr, "gone", 0x3000, 0x9000, 0x10);
    ids.function = id(g);
    delete g;
    return ids;
  }

  std::string stops() { return ask("list_sl_bps").text; }

  FakeLink link_;
  std::unique_ptr<Xdata> xdata_;
  std::unique_ptr<Control> control_;

 private:
  fs::path home_;
  fs::path dir_;
};

// --- the settings of the next run ------------------------------------------------------

TEST_F(RunControl, ParametersAreTheTextAsSent) {
  // Null means that no parameters were ever set. After the first command the pointer is set even
  // for an empty text, which is how the two cases differ.
  EXPECT_EQ(control_->parameters(), nullptr);
  std::vector<std::string> texts = kHostile;
  texts.push_back("-v input.txt");
  for (const std::string& text : texts) {
    expect({{"set_params", text, "params_set", ""}});
    ASSERT_NE(control_->parameters(), nullptr);
    // A text longer than a command may be is cut to kMaxCommandText characters, not refused.
    EXPECT_EQ(*control_->parameters(), text.substr(0, kMaxCommandText));
  }
}

TEST_F(RunControl, TheSourcePathFindsSourceFiles) {
  SourceFile* elsewhere = file(main_module, "zonly.cpp");
  // With no search path to find it in, the file is answered by its bare name.
  expect({{"file_full_name", id(elsewhere), "file_full_name_is", "zonly.cpp"}});
  fs::create_directory("src");
  write_text_file("src/zonly.cpp", "\n");
  expect({
      {"set_zspath", "nowhere; src", "zspath_set", ""},
      {"file_full_name", id(elsewhere), "file_full_name_is", std::string("src") + path_separator() + "zonly.cpp"},
  });
  // More directories than the path holds are cut, with the fault.
  expect({{"set_zspath", std::string(kMaxCommandText, ';'), "zspath_set", ""}});
  EXPECT_NE(fault_log().find("max path size reached"), std::string::npos);
  for (const std::string& text : kHostile) expect({{"set_zspath", text, "zspath_set", ""}});
}

TEST_F(RunControl, IgnoredModulesOfAnExecutable) {
  ExeinfoList& executables = control_->executables();
  EXPECT_EQ(exeinfos, &executables) << "the readers find the controller's list";
  struct Case {
    std::string text;
    std::string executable;
    std::vector<std::string> excluded, kept;
  };
  // The first field is the executable, of which only the part after the last backslash counts, and
  // each later field is a module name ended by a semicolon. A path that ends in a backslash gives
  // an empty executable name, and two semicolons in a row give an empty module name; both are kept
  // as names. A text with no module names clears the executable's list.
  const std::vector<Case> cases = {
      {"C:\\apps\\prog.exe;main;util;", "prog.exe", {"main", "util"}, {"shapes"}},
      // The list replaces the executable's earlier one; a last name without
      // its ';' does not count.
      {"prog.exe;shapes;main", "prog.exe", {"shapes"}, {"main", "util"}},
      {"prog.exe", "prog.exe", {}, {"shapes"}},
      {"a\\b\\;;x;", "", {"", "x"}, {"a"}},
      {"%s%n;%s;", "%s%n", {"%s"}, {"%n"}},
      {"lib.dll;;", "lib.dll", {""}, {"main"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect({{"ignore_modules", c.text, "modules_ignored", ""}});
    for (const std::string& m : c.excluded) EXPECT_TRUE(executables.is_module_excluded(c.executable.c_str(), m.c_str())) << m;
    for (const std::string& m : c.kept) EXPECT_FALSE(executables.is_module_excluded(c.executable.c_str(), m.c_str())) << m;
  }
  EXPECT_FALSE(executables.is_module_excluded("C:\\apps\\prog.exe", "shapes")) << "only the name counts";
  for (const std::string& text : kHostile) expect({{"ignore_modules", text, "modules_ignored", ""}});
}

TEST_F(RunControl, SignalsAndTheUnansweredCommands) {
  // These commands give the same reply whatever their text is, the last two with an error.
  for (const std::string& text : kHostile) {
    expect({
        {"set_signals", text, "signals_set", ""},
        {"list_signals", text, "signals_list", ""},
        {"initialise_signals", text, "signals_initialised", ""},
        {"set_threadf", text, "error", "Internal Error"},
        {"hmode_prefs", text, "error", "Internal Error"},
    });
  }
}

// --- events blocked -----------------------------------------------------------------------

TEST_F(RunControl, BlockAndUnblockEvents) {
  // The other option bits are noted first, to show at the end that blocking and unblocking touched
  // only their own.
  const std::uint32_t others = *control_->options() & ~kOptEventsBlocked;
  for (const std::string& text : {std::string(""), std::string("%s%n"), kLongText}) {
    expect({{"block_events", text, "events_blocked", ""}});
    EXPECT_TRUE(control_->option(kOptEventsBlocked));
    // Blocking is a flag and not a count: after two block commands a single unblock is enough.
    expect({{"block_events", text, "events_blocked", ""}});
    EXPECT_TRUE(control_->option(kOptEventsBlocked));
    expect({{"unblock_events", text, "events_unblocked", ""}});
    EXPECT_FALSE(control_->option(kOptEventsBlocked));
  }
  EXPECT_EQ(*control_->options(), others);
}

// An exclusion made at a break follows at the next go command, whichever it
// is; while events are blocked it waits for unblock_events.
TEST_F(RunControl, GoCommandsApplyTheExclusionsMadeAtABreak) {
  run_program();
  Breakpoint* entry = helper->plant_entry_breakpoint(0, 0);
  ASSERT_NE(entry, nullptr);
  // The address is copied because excluding the function removes the breakpoint, and entry may not
  // be used after that.
  const std::uint32_t at = entry->address;
  bool excluded = false;
  // Each round turns the exclusion round, starting with exclude. The commands therefore remove and
  // replant the breakpoint by turns, and after the fifth the function is excluded, the state that
  // the second half starts from.
  for (const char* command : {"run", "step", "continue", "run_into", "run_outof"}) {
    SCOPED_TRACE(command);
    control_->set_stopped_at_break(true);
    excluded = !excluded;
    ask(excluded ? "exclude_functions" : "include_functions", id(helper) + ";");
    EXPECT_EQ(control_->reapply_pending(), 1u);
    // At the break the breakpoint is still as it was: present while an exclusion is pending,
    // absent while an inclusion is. Only the go command below brings it into line.
    EXPECT_EQ(set->find(at) == nullptr, !excluded) << "nothing changes at the break";
    go(command);
    EXPECT_EQ(control_->reapply_pending(), 0u);
    EXPECT_EQ(set->find(at) == nullptr, excluded);
    EXPECT_EQ(code_byte(at), excluded ? 0x90 : 0xCC);
  }
  ASSERT_TRUE(excluded);

  ask("block_events");
  control_->set_stopped_at_break(true);
  ask("include_functions", id(helper) + ";");
  go("run");
  // The go command leaves the change pending because events are blocked, so the breakpoint stays
  // absent although the function is included again.
  EXPECT_EQ(control_->reapply_pending(), 1u);
  EXPECT_EQ(set->find(at), nullptr);
  // The program counts as running again, so unblock_events does not have to wait for another go
  // command and applies the change at once.
  control_->set_stopped_at_break(false);
  expect({{"unblock_events", "", "events_unblocked", ""}});
  EXPECT_EQ(control_->reapply_pending(), 0u);
  EXPECT_NE(set->find(at), nullptr);
}

TEST_F(RunControl, GoCommandsWithNothingPendingChangeNoBreakpoint) {
  run_program();
  Breakpoint* entry = helper->plant_entry_breakpoint(0, 0);
  ASSERT_NE(entry, nullptr);
  helper->flags |= kFnExcluded;  // not through a command: nothing is pending
  // A go command works from the list of pending changes. If it looked at the flags of all
  // functions instead, this breakpoint would disappear.
  for (const char* command : {"run", "step", "continue", "run_into", "run_outof"}) {
    go(command);
    EXPECT_NE(set->find(entry->address), nullptr) << command;
  }
}

// --- source-line stops ------------------------------------------------------------------------

TEST_F(RunControl, SourceLineStopsBeforeTheProgramRuns) {
  const StaleIds stale = stale_ids();
  const std::string main_id = id(main_cpp);
  SourceFile* odd = file(main_module, "%s%n.cpp");
  lines(odd, {{3, 0x2030}});
  const std::string odd_id = id(odd);
  std::vector<Exchange> exchanges = {
      {"set_sl_bp", main_id + ";12;1", "sl_bp_set", ""},
      {"set_sl_bp", main_id + ";13;7;", "sl_bp_set", ""},
      {"list_sl_bps", "", "sl_bps_list", main_id + ";main.cpp;13;" + main_id + ";main.cpp;12;0"},
      {"set_sl_bp", main_id + ";12;0;", "sl_bp_set", ""},
      {"list_sl_bps", "", "sl_bps_list", main_id + ";main.cpp;13;0"},
      {"set_sl_bp", main_id + ";12;0;", "error", "Unable to find bp at main.cpp:12"},
      // A line without code changes nothing.
      {"set_sl_bp", main_id + ";14;1;", "error", "Unable to find line 14 in file main.cpp"},
      {"set_sl_bp", main_id + ";-1;1;", "error", "Unable to find line -1 in file main.cpp"},
      {"set_sl_bp", main_id + ";99999999999;1;", "error", "Unable to find line 2147483647 in file main.cpp"},
      // A missing field reads as 0: without the line there is none, without
      // "on" the stop is removed.
      {"set_sl_bp", main_id, "error", "Unable to find line 0 in file main.cpp"},
      {"set_sl_bp", main_id + ";%s%n;1;", "error", "Unable to find line 0 in file main.cpp"},
      {"set_sl_bp", main_id + ";13", "sl_bp_set", ""},
      {"set_sl_bp", main_id + ";13", "error", "Unable to find bp at main.cpp:13"},
      // The file's name is no format.
      {"set_sl_bp", odd_id + ";4;1;", "error", "Unable to find line 4 in file %s%n.cpp"},
      {"set_sl_bp", odd_id + ";3;0;", "error", "Unable to find bp at %s%n.cpp:3"},
      {"set_sl_bp", odd_id + ";3;1;", "sl_bp_set", ""},
      {"list_sl_bps", "", "sl_bps_list", odd_id + ";%s%n.cpp;3;0"},
      {"set_sl_bp", "0;12;1;", "error", "Invalid id"},
      {"set_sl_bp", stale.file + ";1;1;", "error", "Invalid id"},
      {"set_sl_bp", id(helper) + "0000;12;1;", "error", "Invalid id"},
  };
  for (const std::string& bad : kHostile) exchanges.push_back({"set_sl_bp", bad, "error", "Invalid id"});
  expect(exchanges);
  EXPECT_EQ(model().source_stops().size(), 1u);
}

TEST_F(RunControl, SourceLineStopsWhileTheProgramRuns) {
  run_program();
  const std::string main_id = id(main_cpp);
  expect({{"set_sl_bp", main_id + ";12;1;", "sl_bp_set", ""}});
  Breakpoint* bp = set->find(0x2008);
  ASSERT_NE(bp, nullptr);
  EXPECT_NE(bp->stop_action(), nullptr);
  EXPECT_EQ(code_byte(0x2008), 0xCC);
  expect({
      {"set_sl_bp", main_id + ";12;1;", "error", "stop already placed on main.cpp:12"},
      {"list_sl_bps", "", "sl_bps_list", main_id + ";main.cpp;12;0"},
      {"set_sl_bp", main_id + ";12;0;", "sl_bp_set", ""},
      {"list_sl_bps", "", "sl_bps_list", "0"},
      {"set_sl_bp", main_id + ";12;0;", "error", "Unable to find bp at main.cpp:12"},
  });
  EXPECT_EQ(set->find(0x2008), nullptr);
  // Nothing else used this breakpoint, so it is removed with its stop and the program's own byte
  // is back.
  EXPECT_EQ(code_byte(0x2008), 0x90);

  // A stop on a function's entry makes the entry breakpoint stop there too,
  // and removing the stop leaves the entry breakpoint.
  Breakpoint* entry = helper->plant_entry_breakpoint(0, 0);
  ASSERT_NE(entry, nullptr);
  SourceFile* helper_cpp = file(main_module, "helper.cpp");
  lines(helper_cpp, {{7, static_cast<std::int32_t>(entry->address)}});
  expect({{"set_sl_bp", id(helper_cpp) + ";7;1;", "sl_bp_set", ""}});
  EXPECT_NE(entry->stop_action(), nullptr);
  expect({{"set_sl_bp", id(helper_cpp) + ";7;0;", "sl_bp_set", ""}});
  // The same breakpoint is still there, without its stop action, and the code byte stays 0xCC
  // because tracking the function's entry still needs it.
  EXPECT_EQ(set->find(entry->address), entry);
  EXPECT_EQ(entry->stop_action(), nullptr);
  EXPECT_EQ(code_byte(entry->address), 0xCC);
}

// --- function stops ---------------------------------------------------------------------------

TEST_F(RunControl, FunctionStops) {
  const StaleIds stale = stale_ids();
  const std::string helper_id = id(helper);
  const std::string main_id = id(main_function);
  // After the function's id comes 1 for a stop at entry or 0 for one at exit, and then whether it
  // is on. The list goes by function and puts entry before exit: main comes before helper although
  // helper's stop was set first. An id alone reads as exit and off, so it removes main's exit
  // stop, and helper's id with 1 alone removes its entry stop.
  std::vector<Exchange> exchanges = {
      {"set_function_bp", helper_id + ";1;1;", "function_bp_set", ""},
      {"set_function_bp", main_id + ";0;1", "function_bp_set", ""},
      {"set_function_bp", main_id + ";1;5;", "function_bp_set", ""},
      {"list_function_bps", "", "function_bps_list", "8;main(int,char * *);1;8;main(int,char * *);0;9;helper();1;0"},
      {"set_function_bp", main_id + ";1;0;", "function_bp_set", ""},
      {"list_function_bps", "", "function_bps_list", "8;main(int,char * *);0;9;helper();1;0"},
      // A missing field reads as 0: the exit stop goes.
      {"set_function_bp", main_id, "function_bp_set", ""},
      {"set_function_bp", helper_id + ";1", "function_bp_set", ""},
      {"list_function_bps", "", "function_bps_list", "0"},
      {"set_function_bp", id(shape_draw) + ";1;1;", "error",
       "Full definition for function Shape::draw() has not been generated by compiler - stop not set"},
      {"set_function_bp", "0;1;1;", "error", "Unable to find function - stop not set"},
      {"set_function_bp", stale.function + ";1;1;", "error", "Unable to find function - stop not set"},
      {"set_function_bp", id(main_cpp) + "0000;1;1;", "error", "Unable to find function - stop not set"},
  };
  for (const std::string& bad : kHostile)
    exchanges.push_back({"set_function_bp", bad, "error", "Unable to find function - stop not set"});
  expect(exchanges);
  // A refused stop leaves no mark on the function, and with the others removed the model must
  // report that it has none.
  EXPECT_FALSE(shape_draw->stops());
  EXPECT_FALSE(model().functions().has_stops());
}

// Before a program is loaded no id names anything.
TEST_F(RunControl, StopsBeforeAProgramIsLoaded) {
  // The ids are taken while the model is in place. They are valid ids of living records, refused
  // only because no program model is set when the commands arrive.
  const std::string main_id = id(main_cpp);
  const std::string helper_id = id(helper);
  set_program_model(nullptr);
  expect({
      {"set_sl_bp", main_id + ";12;1;", "error", "Invalid id"},
      {"set_function_bp", helper_id + ";1;1;", "error", "Unable to find function - stop not set"},
  });
}

}  // namespace
