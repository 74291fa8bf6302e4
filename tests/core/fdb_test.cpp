// The exclusion, filter-database and hidden-item commands, driven through
// the exchange over the sample program's model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/control.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/hidden.h"
#include "monitor/model/reply.h"
#include "tests/core/fake_link.h"
#include "tests/model/sample.h"
#include "util/format.h"

namespace {

namespace fs = std::filesystem;

// Sends command texts into an Xdata with a Control behind it and checks the reply that comes back
// over the FakeLink, together with the state left in the sample model. A test usually goes through
// ask, which hands one command to receive_message and returns its single reply, or through
// expect_reply, which also compares that reply. For save and open, choices flattens the filters,
// stops and hidden items into one string, so that two states can be compared as text. The database
// files are real ones under relative names, and TearDown removes those listed in kFiles.
class FdbCommands : public SampleTest {
 protected:
  void SetUp() override {
    SampleTest::SetUp();
    build_sample();
    xdata_ = std::make_unique<Xdata>(link_);
    // The link calls back into the exchange for the reply block and to deliver scripted commands,
    // so it must know the Xdata before the controller connects.
    link_.attach(xdata_.get());
    control_ = std::make_unique<Control>(0, *xdata_);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    // Laid out as main receives it: three arguments counted, then a null pointer that the count
    // leaves out. The strings are local arrays because argv holds pointers to writable characters.
    char* argv[] = {program, topic, unused, nullptr};
    control_->connect(3, argv);
    model().services().uplink = &control_->uplink();
  }
  void TearDown() override {
    // The controller was built on *xdata_, so it has to go before the exchange does.
    control_.reset();
    xdata_.reset();
    for (const char* name : kFiles) {
      std::error_code ignored;
      // The error_code overload keeps a name that was never created from throwing, and remove_all
      // also takes dir.fdb, which one test makes a directory.
      fs::remove_all(name, ignored);
    }
    SampleTest::TearDown();
  }

  // A query outside any wait, and the one reply it gets.
  SentReply ask(const std::string& name, const std::string& text = "") {
    // Dropping earlier replies first makes the count below belong to this command alone.
    link_.sent.clear();
    xdata_->receive_message(name.c_str(), text.c_str());
    EXPECT_EQ(link_.sent.size(), 1u) << name;
    // With no reply an empty SentReply is returned, so the caller's comparisons fail normally
    // instead of back() being called on an empty vector.
    return link_.sent.empty() ? SentReply{} : link_.sent.back();
  }
  void expect_reply(const std::string& name, const std::string& text, const std::string& reply,
                    const std::string& reply_text = "") {
    SentReply sent = ask(name, text);
    EXPECT_EQ(sent.name, reply) << name << " " << text.substr(0, 40);
    // An error's text is compared even when the expected text is empty. For other replies an empty
    // reply_text means that just the reply's name is checked.
    if (reply == "error" || !reply_text.empty()) {
      EXPECT_EQ(sent.text, reply_text) << name;
    }
  }

  // The list is written as its patterns, each ended by ';', and a closing 0, as in "Point*;Ci*;0".
  // An empty list therefore still gives some text.
  static std::string patterns(const PatternList& list) {
    ReplyBuffer text;
    list.list(text.writer());
    return text.str();
  }

  // Everything the filter database keeps, in an order that reading it back
  // does not change.
  std::string choices() {
    std::string s = patterns(model().modules().patterns()) + "|";
    for (Module* m : model().modules().all())
      if (m->excluded()) s += m->name + ";";
    s += "|" + patterns(model().classes().patterns()) + "|";
    for (ClassDescriptor* c : model().classes().all())
      if (c->excluded()) s += c->name + ";";
    s += "|" + patterns(model().functions().patterns()) + "|";
    for (Function* f : model().functions().all()) {
      if (f->flags & kFnExcluded) s += f->name + ";";
      // A function can appear twice, once as excluded and once with its stops, so losing either on
      // a round trip changes the string.
      if (f->stops()) s += f->name + ((f->flags & kFnStopEntry) ? "+entry" : "") +
                           ((f->flags & kFnStopExit) ? "+exit" : "") + ";";
    }
    std::vector<std::string> stops;
    SourceStopList& list = model().source_stops();
    for (std::size_t i = 0; i < list.size(); ++i)
      stops.push_back(list.at(i)->file->name + ":" + std::to_string(list.at(i)->entry->line));
    // Source stops may come back from a file in another order, so they are compared sorted.
    std::sort(stops.begin(), stops.end());
    for (const std::string& stop : stops) s += "|" + stop;
    // The hidden items are fetched by commands, and ask clears link_.sent each time. Read any
    // earlier reply before calling choices.
    for (const char* view : {"tree", "graph"}) {
      s += "|" + ask("hidden_classes", view).text;
      s += "|" + ask("hidden_objects", view).text;
    }
    return s;
  }

  // The sample's filters, and hidden items through the commands.
  void choose() {
    // The two views get different classes and objects, so a round trip that mixed up tree and
    // graph would show in choices.
    apply_filters();
    ask("hide_classes", "tree;Shape;");
    ask("hide_classes", "graph;Ring;");
    ask("hide_objects", "tree;Circle;Circle_1;1;0;");
    ask("hide_objects", "graph;Circle;Circle_2;2;1;");
  }

  // The reply's text is "0" while no database is named.
  std::string fdb_name() { return ask("fdb_name").text; }

  // The .tmp names are here because a save writes to the database's name with .tmp added; a failed
  // test could leave one behind.
  static constexpr const char* kFiles[] = {"names.lst", "round.fdb", "old.fdb", "old.fdb.tmp", "dir.fdb",
                                            "dir.fdb.tmp", "keep.fdb"};

  // Declared ahead of xdata_ and control_, so it is destroyed after them; the exchange is built on
  // this link.
  FakeLink link_;
  std::unique_ptr<Xdata> xdata_;
  std::unique_ptr<Control> control_;
};

// --- exclusions ----------------------------------------------------------------------

TEST_F(FdbCommands, ExcludeClassesByPattern) {
  // A leading '$' makes the rest a pattern. Without a prefix the text is a list of names, each
  // ended by ';', and '@' names a file that holds such a list.
  expect_reply("exclude_classes", "$Point*", "classes_excluded");
  EXPECT_TRUE(point->excluded());
  EXPECT_FALSE(shape->excluded());
  // The pattern ends at the first ';'.
  expect_reply("exclude_classes", "$Ci*;Shape;", "classes_excluded");
  EXPECT_TRUE(circle->excluded());
  EXPECT_FALSE(shape->excluded());
  EXPECT_EQ(patterns(model().classes().patterns()), "Point*;Ci*;0");
  // Including by the same pattern text takes that pattern out of the list, so Point is no longer
  // covered while Ci* stays.
  expect_reply("include_classes", "$Point*", "classes_included");
  EXPECT_FALSE(point->excluded());
  EXPECT_EQ(patterns(model().classes().patterns()), "Ci*;0");
}

TEST_F(FdbCommands, ExcludeClassesFromANameListFile) {
  write_text_file("names.lst", "Shape;Point;Circle");
  expect_reply("exclude_classes", "@names.lst", "classes_excluded");
  EXPECT_TRUE(shape->excluded());
  EXPECT_TRUE(point->excluded());
  EXPECT_FALSE(circle->excluded());  // no ';' after it

  // Line ends belong to the names.
  write_text_file("names.lst", "Shape;\nRing;Circle;");
  expect_reply("include_classes", "@names.lst", "classes_included");
  EXPECT_FALSE(shape->excluded());
  EXPECT_FALSE(ring->excluded());
  EXPECT_FALSE(circle->excluded());
  // The second name in the file is a line feed followed by Ring, which is no class of the sample.
  // Ring is passed over, while Circle on the same line is found.
  expect_reply("exclude_classes", "@names.lst", "classes_excluded");
  EXPECT_FALSE(ring->excluded());
  EXPECT_TRUE(circle->excluded());
}

TEST_F(FdbCommands, AMissingNameListFileChangesNothing) {
  for (const char* command : {"exclude_classes", "include_classes"}) {
    expect_reply(command, "@missing.lst", "error", "transmission_error");
    // A bare '@' gives an empty file name and has to fail in the same way as a missing file.
    expect_reply(command, "@", "error", "transmission_error");
  }
  for (ClassDescriptor* c : {shape, circle, ring, point}) EXPECT_FALSE(c->excluded()) << c->name;
}

TEST_F(FdbCommands, FunctionsAndModulesByIdAndPattern) {
  const std::string helper_id = format_hex32(helper->id());
  const std::string main_id = format_hex32(main_function->id());
  // Ids are hexadecimal, each ended by ';'. The unknown ffffff stands between two real ones to
  // show that the list is read on past it.
  expect_reply("exclude_functions", helper_id + ";ffffff;" + main_id + ";", "functions_excluded");
  EXPECT_TRUE(helper->flags & kFnExcluded);
  EXPECT_TRUE(main_function->flags & kFnExcluded);  // an id that names nothing is skipped
  expect_reply("include_functions", main_id + ";", "functions_included");
  EXPECT_FALSE(main_function->flags & kFnExcluded);

  const std::string shapes_id = format_hex32(shapes->id());
  // A leading 0 must not end the list before the real id is reached.
  expect_reply("exclude_modules", "0;" + shapes_id + ";", "modules_excluded");
  EXPECT_TRUE(shapes->excluded());
  expect_reply("include_modules", shapes_id + ";", "modules_included");
  EXPECT_FALSE(shapes->excluded());
  // Module patterns compare upper-cased.
  expect_reply("exclude_modules", "$main*", "modules_excluded");
  EXPECT_TRUE(main_module->excluded());
  expect_reply("include_modules", "$MAIN*", "modules_included");
  EXPECT_FALSE(main_module->excluded());
}

TEST_F(FdbCommands, OrdinaryFunctionsAnswerInternalError) {
  // The reply is an error although the work is done: helper is excluded, while the constructor
  // Shape::Shape is left alone. A caller cannot take this error to mean that nothing changed.
  expect_reply("exclude_ord_functions", "", "error", "Internal Error");
  EXPECT_TRUE(helper->flags & kFnExcluded);
  EXPECT_FALSE(model().functions().find("Shape::Shape@1010")->flags & kFnExcluded);
  expect_reply("include_ord_functions", "", "error", "Internal Error");
  EXPECT_FALSE(helper->flags & kFnExcluded);
}

TEST_F(FdbCommands, HostileTextsGetOneReply) {
  // A long text without any ';', used below as an id list, as a pattern and as a view name. Each
  // must still come back with the usual reply.
  const std::string huge(99999, 'f');
  struct Case {
    const char* command;
    std::string text;
    const char* reply;
  };
  const Case cases[] = {
      {"exclude_classes", "%s%n", "classes_excluded"},   {"exclude_classes", "$", "classes_excluded"},
      {"include_classes", "[,,,,]", "classes_included"}, {"exclude_functions", "%s%n;", "functions_excluded"},
      {"exclude_functions", huge, "functions_excluded"},  {"include_functions", "$" + huge, "functions_included"},
      {"exclude_modules", ";;;", "modules_excluded"},     {"include_modules", "$[", "modules_included"},
      {"hidden_classes", huge, "hidden_classes_are"},     {"fdb_set", "%s%n", "fdb_is_set"},
  };
  for (const Case& c : cases) {
    SentReply sent = ask(c.command, c.text);
    EXPECT_EQ(sent.name, c.reply) << c.command << " " << c.text.substr(0, 20);
  }
  // Neither the lone "$" nor the name without a ';' may leave one of the sample's classes
  // excluded.
  for (ClassDescriptor* c : {shape, circle, ring, point}) EXPECT_FALSE(c->excluded()) << c->name;
}

// Including a class that a pattern covers asks whether the pattern goes; the
// user interface may ask something else before it answers with a go command.
TEST_F(FdbCommands, IncludeUnderACoveringPatternAsks) {
  struct Case {
    const char* answer;
    const char* patterns_after;
  };
  // Only the answer "1" drops the covering pattern Ci*. "0" and an empty answer keep it, and Po*,
  // which does not cover Circle, stays in each case.
  const Case cases[] = {{"1", "Po*;0"}, {"0", "Po*;Ci*;0"}, {"", "Po*;Ci*;0"}};
  for (const Case& c : cases) {
    // Starts each answer from an empty pattern list, since the round before leaves at least Po*
    // behind.
    model().classes().clear_filters();
    ask("exclude_classes", "$Ci*");
    ask("exclude_classes", "$Po*");
    // Scripted before the command is sent: receive_message for include_classes does not return
    // until its question is answered, and the wait takes its commands from this script. The first
    // is an ordinary query served during the wait, the second is the answer.
    link_.command("fdb_name").command("continue", c.answer);
    link_.sent.clear();
    xdata_->receive_message("include_classes", "Circle;");
    // An ASSERT, as the lines below index three replies.
    ASSERT_EQ(link_.sent.size(), 3u) << c.answer;
    EXPECT_EQ(link_.sent[0].name, "broken_REs_are");
    EXPECT_EQ(link_.sent[0].text, "Ci*;0");
    // The question goes out with one wait open. The closing reply at level 0 shows that the wait
    // has ended by then.
    EXPECT_EQ(link_.sent[0].wait_level, 1);
    EXPECT_EQ(link_.sent[1].name, "fdb_name_is");
    EXPECT_EQ(link_.sent[1].text, "0");
    EXPECT_EQ(link_.sent[2].name, "classes_included") << c.answer;
    EXPECT_EQ(link_.sent[2].wait_level, 0);
    EXPECT_EQ(patterns(model().classes().patterns()), c.patterns_after) << "answer '" << c.answer << "'";
    // Both scripted commands were used up; a further pump would have thrown ScriptEnded.
    EXPECT_EQ(link_.script_left(), 0u);
  }
}

TEST_F(FdbCommands, NoQuestionWithoutACoveringPattern) {
  ask("exclude_classes", "$Po*");
  ask("exclude_classes", "Circle;");
  // Circle is excluded by name and Po* does not match it, so the reply comes at once. The script
  // is empty here, and a wait for an answer would end in ScriptEnded.
  expect_reply("include_classes", "Circle;", "classes_included");
  EXPECT_FALSE(circle->excluded());
  EXPECT_EQ(patterns(model().classes().patterns()), "Po*;0");
}

// --- when the breakpoints follow -------------------------------------------------------------

TEST_F(FdbCommands, BreakpointsFollowOnlyWhileTheProgramRunsFree) {
  std::uint8_t* code = memory.map(0x1000, 0x4000);
  // Fills the mapped code with 0x90, the one-byte x86 NOP, so that there is known code under the
  // planted breakpoint.
  std::fill(code, code + 0x4000, 0x90);
  start_run();
  control_->set_state(kStateRunning);
  Breakpoint* entry = helper->plant_entry_breakpoint(0, 0);
  ASSERT_NE(entry, nullptr);
  // Kept as a number, because the checks below look the address up after the breakpoint has been
  // taken out of the set.
  const std::uint32_t at = entry->address;

  // While the program is stopped at a break the exclusion is recorded, but the breakpoint stays
  // planted and one reapply is left pending.
  control_->set_stopped_at_break(true);
  ask("exclude_functions", "$help*");
  EXPECT_EQ(control_->reapply_pending(), 1u);
  EXPECT_NE(set->find(at), nullptr);

  control_->set_stopped_at_break(false);
  // Blocked events hold the change back in the same way, even though the program is no longer
  // stopped.
  control_->add_options(kOptEventsBlocked);
  ask("exclude_classes", "Ring;");
  EXPECT_NE(set->find(at), nullptr);

  *control_->options() &= ~kOptEventsBlocked;
  // This command finds nothing holding it back and carries out the postponed work too: the
  // breakpoint of helper, excluded two commands earlier, goes now.
  ask("exclude_classes", "Ring;");
  EXPECT_EQ(control_->reapply_pending(), 0u);
  EXPECT_EQ(set->find(at), nullptr);

  // The other direction needs no second command: including helper plants its breakpoint again at
  // the same address.
  ask("include_functions", "$help*");
  EXPECT_NE(set->find(at), nullptr);
}

TEST_F(FdbCommands, WithoutARunTheReapplyStaysPending) {
  // The state says running but start_run was not called, so there is nothing to apply the change
  // to and it stays pending. In the started state the same command leaves nothing pending.
  control_->set_state(kStateRunning);
  ask("exclude_classes", "Ring;");
  EXPECT_EQ(control_->reapply_pending(), 1u);
  control_->set_state(kStateStarted);
  ask("exclude_classes", "Ring;");
  EXPECT_EQ(control_->reapply_pending(), 0u);
}

// --- the filter database ---------------------------------------------------------------------

TEST_F(FdbCommands, SaveClearOpenGivesTheSameChoices) {
  EXPECT_EQ(fdb_name(), "0");
  const std::string nothing = choices();
  choose();
  const std::string chosen = choices();
  // Without a difference here the comparisons after clear and open would prove nothing.
  ASSERT_NE(chosen, nothing);
  expect_reply("fdb_save_as", "round.fdb", "fdb_saved_as");
  EXPECT_EQ(fdb_name(), "round.fdb");
  expect_reply("fdb_clear", "", "fdb_cleared");
  EXPECT_EQ(choices(), nothing);
  // Clearing drops the choices and keeps the database's name, whereas closing, further down, drops
  // both.
  EXPECT_EQ(fdb_name(), "round.fdb");
  expect_reply("fdb_open", "round.fdb", "fdb_opened");
  EXPECT_EQ(choices(), chosen);
  expect_reply("fdb_close", "", "fdb_closed");
  EXPECT_EQ(choices(), nothing);
  EXPECT_EQ(fdb_name(), "0");
  expect_reply("fdb_new", "other.fdb", "fdb_newed");
  EXPECT_EQ(fdb_name(), "other.fdb");
}

TEST_F(FdbCommands, SaveWithoutANameWritesNothing) {
  expect_reply("fdb_save", "", "fdb_saved");
  // An empty database name with .tmp added would give a file called .tmp, so its absence shows
  // that no write was begun.
  EXPECT_FALSE(fs::exists(".tmp"));
  expect_reply("fdb_new", "keep.fdb", "fdb_newed");
  // A new database is just a name until the first save creates its file.
  EXPECT_FALSE(fs::exists("keep.fdb"));
  expect_reply("fdb_save", "", "fdb_saved");
  EXPECT_NE(read_text_file("keep.fdb").find("#ModulesStart1"), std::string::npos);
}

TEST_F(FdbCommands, SaveReplacesTheOldFile) {
  write_text_file("old.fdb", "stale\n");
  choose();
  expect_reply("fdb_save_as", "old.fdb", "fdb_saved_as");
  const std::string first = read_text_file("old.fdb");
  EXPECT_EQ(first.rfind("#ModulesStart1\n", 0), 0u);
  EXPECT_NE(first.find("\ntree;Shape;"), std::string::npos);
  // With one hidden class revealed, the second save must lack its line. Appending to the old file
  // or leaving its tail in place would fail here.
  ask("reveal_classes", "tree;Shape;");
  expect_reply("fdb_save", "", "fdb_saved");
  const std::string second = read_text_file("old.fdb");
  EXPECT_EQ(second.find("\ntree;Shape;"), std::string::npos);
  EXPECT_FALSE(fs::exists("old.fdb.tmp"));
}

// An fdb writer that puts out a first line and then reports failure, so the temporary file already
// has contents when the save is given up.
bool write_half_then_fail(std::FILE* stream, HiddenTable&, HiddenTable&) {
  std::fputs("#ModulesStart1\n", stream);
  return false;
}

TEST_F(FdbCommands, AFailedSaveKeepsTheOldFile) {
  choose();
  fs::create_directory("dir.fdb");
  write_text_file("old.fdb", "old contents;\n");
  const std::string old_bytes = read_text_file("old.fdb");

  // The first of three failures at different points: here the file cannot be opened, and the
  // missing directories are not created either.
  expect_reply("fdb_save_as", "no/such/dir/x.fdb", "error", "Failed to open no/such/dir/x.fdb");
  EXPECT_NE(fault_log().find("Failed to open no/such/dir/x.fdb"), std::string::npos);
  EXPECT_FALSE(fs::exists("no"));

  // The target's name belongs to a directory, so a file cannot take its place. The error says
  // write instead of open, and the temporary file must be gone.
  expect_reply("fdb_save_as", "dir.fdb", "error", "Failed to write dir.fdb");
  EXPECT_TRUE(fs::is_directory("dir.fdb"));
  EXPECT_FALSE(fs::exists("dir.fdb.tmp"));

  control_->set_fdb_writer(write_half_then_fail);
  expect_reply("fdb_save_as", "old.fdb", "error", "Failed to write old.fdb");
  EXPECT_EQ(read_text_file("old.fdb"), old_bytes);
  EXPECT_FALSE(fs::exists("old.fdb.tmp"));

  // Nothing the monitor keeps was lost on the way.
  const std::string chosen = choices();
  control_->set_fdb_writer(fdb_write);
  // The save names no file, yet opening old.fdb below gives the choices back. The name from the
  // failed save-as is therefore the one in use.
  expect_reply("fdb_save", "", "fdb_saved");
  ask("fdb_clear");
  expect_reply("fdb_open", "old.fdb", "fdb_opened");
  EXPECT_EQ(choices(), chosen);
}

TEST_F(FdbCommands, OpeningAMissingFileChangesNothing) {
  choose();
  expect_reply("fdb_save_as", "keep.fdb", "fdb_saved_as");
  const std::string chosen = choices();
  // The file has to be opened before the present choices are cleared or the name is changed, or a
  // mistyped name would lose both.
  expect_reply("fdb_open", "missing.fdb", "error", "Failed to open missing.fdb");
  EXPECT_NE(fault_log().find("Failed to open missing.fdb"), std::string::npos);
  EXPECT_EQ(choices(), chosen);
  EXPECT_EQ(fdb_name(), "keep.fdb");
}

// --- hidden items ----------------------------------------------------------------------------

TEST_F(FdbCommands, HideAndRevealDuplicates) {
  // The text is the view, the class, the object's name and two numbers. An entry is known by view,
  // class and numbers, so the same object in the graph view counts separately and three hides
  // leave two entries.
  expect_reply("hide_objects", "tree;Circle;Circle_1;1;0;", "objects_hidden");
  // The object's name is not part of what it is.
  expect_reply("hide_objects", "tree;Circle;Other;1;0;", "objects_hidden");
  expect_reply("hide_objects", "graph;Circle;Circle_1;1;0;", "objects_hidden");
  expect_reply("hidden_objects", "tree", "hidden_objects_are", "Circle;Circle_1;1;0;");
  expect_reply("hidden_objects", "graph", "hidden_objects_are", "Circle;Circle_1;1;0;");
  EXPECT_EQ(control_->hidden_objects().size(), 2u);

  expect_reply("hide_classes", "tree;Shape;", "classes_hidden");
  expect_reply("hide_classes", "tree;Shape;", "classes_hidden");
  expect_reply("hidden_classes", "tree", "hidden_classes_are", "Shape;");
  expect_reply("hidden_classes", "graph", "hidden_classes_are", "");

  expect_reply("reveal_objects", "tree;Circle;whatever;1;0;", "objects_revealed");
  expect_reply("hidden_objects", "tree", "hidden_objects_are", "");
  expect_reply("reveal_objects", "tree;Circle;Circle_1;1;0;", "objects_revealed");  // not hidden
  expect_reply("reveal_classes", "tree;Shape;", "classes_revealed");
  expect_reply("reveal_classes", "tree;Shape;", "classes_revealed");
  EXPECT_EQ(control_->hidden_classes().size(), 0u);
  // The graph view's entry is left, since both reveals named the tree.
  EXPECT_EQ(control_->hidden_objects().size(), 1u);
}

TEST_F(FdbCommands, MalformedHideAndRevealTexts) {
  struct Case {
    const char* command;
    const char* text;
    const char* error;
    int matched;
  };
  // The last column is the number of fields read, and a field counts only with its ';'. Thus
  // "tree;Circle;Circle_1;1;0" gives 4, the same as without the 0.
  const Case cases[] = {
      {"hide_objects", "tree;Circle;Circle_1;1;", "Internal error - object not hidden", 4},
      {"hide_objects", "tree;Circle;Circle_1;1;0", "Internal error - object not hidden", 4},
      {"reveal_objects", "tree;Circle;", "Internal error - object not revealed", 2},
      {"hide_classes", "tree;", "Internal error - class not hidden", 1},
      {"reveal_classes", "", "Internal error - class not revealed", 0},
  };
  for (const Case& c : cases) {
    // Two cases in a row expect the same matched line, so the log is emptied to keep one from
    // passing on the other's output.
    clear_fault_log();
    expect_reply(c.command, c.text, "error", c.error);
    EXPECT_NE(fault_log().find("\tmatched == " + std::to_string(c.matched) + "\n"), std::string::npos)
        << c.command << " " << c.text << "\n"
        << fault_log();
  }
  EXPECT_EQ(control_->hidden_objects().size(), 0u);
  EXPECT_EQ(control_->hidden_classes().size(), 0u);
}

// The filter database keeps one item a line.
TEST_F(FdbCommands, ALineBreakInANameIsNotHidden) {
  // A line feed or carriage return is refused in the class, the object's name and the view alike,
  // since any of them would split the item's line in the file.
  expect_reply("hide_classes", "tree;Sha\npe;", "error", "Internal error - class not hidden");
  expect_reply("hide_objects", "tree;Circle;Circle\r_1;1;0;", "error", "Internal error - object not hidden");
  expect_reply("hide_objects", "tr\nee;Circle;Circle_1;1;0;", "error", "Internal error - object not hidden");
  EXPECT_EQ(control_->hidden_classes().size(), 0u);
  EXPECT_EQ(control_->hidden_objects().size(), 0u);
  // Revealing such a name is not an error: it is answered like the reveal of a class that was not
  // hidden.
  expect_reply("reveal_classes", "tree;Sha\npe;", "classes_revealed");
}

}  // namespace
