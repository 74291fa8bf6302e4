// The list and look-up commands, driven through the exchange over the model
// tests' sample program: each command text against the exact reply it gets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/vocab.h"
#include "monitor/model/namecon.h"
#include "tests/core/core_fixture.h"
#include "tests/model/sample.h"
#include "util/format.h"

namespace {

// The sample program of the model's tests, made for a test of the core.
class SampleProgram : public SampleTest {
 public:
  // The test framework calls SetUp and TearDown for a running test only. This object is made by
  // hand inside another fixture, so the constructor and destructor call them, and the empty
  // TestBody is there because the base class leaves it pure virtual.
  SampleProgram() {
    SetUp();
    build_sample();
  }
  ~SampleProgram() override { TearDown(); }
  void TestBody() override {}

  using SampleTest::apply_filters;
  using SampleTest::file;
  using SampleTest::function;
  using SampleTest::klass;
  using SampleTest::lines;
  using SampleTest::model;
  using SampleTest::module;
  using SampleTest::circle;
  using SampleTest::circle_area;
  using SampleTest::empty;
  using SampleTest::helper;
  using SampleTest::main_cpp;
  using SampleTest::main_function;
  using SampleTest::main_module;
  using SampleTest::point;
  using SampleTest::ring;
  using SampleTest::scanner;
  using SampleTest::shape;
  using SampleTest::shape_area;
  using SampleTest::shape_draw;
  using SampleTest::shapes;
  using SampleTest::startup;
  using SampleTest::util;
};

// Finds the class declarations that it was told of.
class ScriptedScanner : public SourceScanner {
 public:
  bool new_statement_scan(const char*, std::vector<NewStatement>&) override { return false; }
  bool classname_search(const char* path, const char* class_name, std::string& file, int& line) override {
    searched.push_back(std::string(path) + ":" + class_name);
    if (std::string(class_name) != known) return false;
    file = "shapes.h";
    line = 7;
    return true;
  }
  std::string known;
  std::vector<std::string> searched;
};

// One command and the answer it must get, compared in full by expect().
struct Exchange {
  std::string command;
  std::string text;
  std::string reply;  // the reply's name
  std::string answer;  // its text
};

// 'a' is also a hex digit, so where a command expects an id this reads as a number of 99999 digits
// and not as plain rubbish.
const std::string kLongText(99999, 'a');

// Texts that no command expects.
const std::vector<std::string> kHostile = {"",   "%s%n", "@",    "$", "[,,,,]", "ffffffffffffffffffff",
                                           ";;", "0;0;", "-1;-1;", kLongText};

class ListCommands : public CoreTest {
 protected:
  // The base fixture comes first and the program is in place before make() creates the control.
  // TearDown goes the other way and drops the program before the base fixture ends.
  void SetUp() override {
    CoreTest::SetUp();
    program = std::make_unique<SampleProgram>();
    make();
  }
  void TearDown() override {
    program.reset();
    CoreTest::TearDown();
  }

  // Sends one command and returns its reply. The earlier replies are cleared first, so the count
  // covers this command alone. A wrong count is noted without ending the test, and with no reply
  // at all the caller gets an empty SentReply to compare.
  SentReply ask(const std::string& command, const std::string& text) {
    link_.sent.clear();
    xdata().receive_message(command.c_str(), text.c_str());
    EXPECT_EQ(link_.sent.size(), 1u) << command << " " << text.substr(0, 40);
    return link_.sent.empty() ? SentReply{} : link_.sent[0];
  }
  // Runs the exchanges in order against the same program, so state set up before the call holds
  // for the whole list. The trace shows at most 40 characters of the text, which keeps kLongText
  // out of the failure output.
  void expect(const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
      SCOPED_TRACE(e.command + " \"" + e.text.substr(0, 40) + "\"");
      SentReply reply = ask(e.command, e.text);
      EXPECT_EQ(reply.name, e.reply);
      EXPECT_EQ(reply.text, e.answer);
    }
  }

  // The commands take and give ids in hex without a prefix: the eleventh function of the sample,
  // util_init, appears as "b" in the expected lists.
  static std::string id(const Function* f) { return format_hex32(f->id()); }
  static std::string id(const Module* m) { return format_hex32(m->id()); }
  static std::string id(const SourceFile* f) { return format_hex32(f->id()); }

  // Ids that named records once: a module (with a source file) and a
  // function, destroyed since.
  struct StaleIds {
    std::string module, file, function;
  };
  // The ids are read while the objects still exist, then the objects are destroyed. The module is
  // taken out of modules() before module_list() destroys it; the function belongs to no module and
  // is deleted directly. What the tests then rely on is that an id is not given out a second time.
  StaleIds stale_ids() {
    StaleIds ids;
    Module* m = program->module("gone.obj");
    SourceFile* f = program->file(m, "gone.cpp");
    program->lines(f, {{1, 0x9000}});
    ids.module = id(m);
    ids.file = id(f);
    program->model().modules().remove(m);
    program->model().module_list().destroy(m);
    Function* g = program->function(nullptr, "gone", 0x3000, 0x9000, 0x10);
    ids.function = id(g);
    delete g;
    return ids;
  }

  std::unique_ptr<SampleProgram> program;
};

// --- the list family ------------------------------------------------------------------

TEST_F(ListCommands, ClassListsFollowTheUsersExclusions) {
  // The sample starts without exclusions, so they are switched on first. The number after a name
  // in class_list is 0 for an excluded class, as with Ring, and the last 0 ends the list. For the
  // excluded lists "1" asks for those excluded by name and "0" for those excluded by a pattern.
  program->apply_filters();
  expect({
      {"list_classes", "", "class_list", "Ring;0;Shape;1;Circle;1;[Global];1;0"},
      // Ring is covered by the pattern "Ri*"; the struct Point is excluded by
      // name but structs are not shown.
      {"list_excluded_classes", "1", "excluded_classes_list", "0"},
      {"list_excluded_classes", "0", "excluded_classes_list", "Ring;0"},
      {"list_excluded_classes", "", "excluded_classes_list", "Ring;0"},
      {"list_excluded_classes", "10", "excluded_classes_list", "0"},
      // Structs are matched whether they are shown or not.
      {"list_classes_matching_RE", "*i*", "classes_matching_RE_list", "Ring;Circle;Point;0"},
      {"list_classes_matching_RE", "Shape", "classes_matching_RE_list", "Shape;0"},
      {"list_class_hierarchy", "", "class_hierarchy",
       "\n[Ring;0;2;0;Circle;2;]\n[Shape;1;0;1;]\n[Circle;1;1;0;Shape;2;]\n[[Global];1;0;0;]0"},
      {"list_class_lhierarchy", "Circle", "class_lhierarchy",
       "\n[Ring;0;2;0;Circle;2;]\n[Shape;1;0;1;]\n[Circle;1;1;0;Shape;2;]0"},
      {"list_class_lhierarchy", "Nowhere", "class_lhierarchy", ""},
      {"list_class_contain", "", "class_hierarchy",
       "\n[Ring;0;0;]]\n[Shape;1;0;]]\n[Circle;1;1;Point;0;]]\n[[Global];1;0;]]"},
      {"list_class_REs", "", "class_REs_list", "Ri*;0"},
  });
  // Set only now because the exchanges above expect structs to be hidden. With them shown, Point
  // appears among the classes excluded by name, where the same question gave an empty list before.
  program->model().classes().flag_word |= 1;  // ShowStructs
  expect({
      {"list_excluded_classes", "1", "excluded_classes_list", "Point;0"},
      {"list_classes_matching_RE", "P*", "classes_matching_RE_list", "Point;0"},
  });
}

// A module is excluded in two ways here: util.obj by name, which keeps it in modules_list with a 0
// after it, and empty.obj by the pattern "EMPTY*", which matches although the case differs. The
// hidden -startup.obj stays out even when a pattern such as "-*" would fit it.
TEST_F(ListCommands, ModuleAndFileListsLeaveOutTheHiddenModules) {
  program->apply_filters();
  expect({
      // -startup.obj is never listed; empty.obj has no functions.
      {"list_modules", "", "modules_list", "1;shapes.obj;1;2;main.obj;1;5;C:\\Program Files\\lib\\util.obj;0;0"},
      {"list_excluded_modules", "1", "excluded_modules_list", "5;C:\\Program Files\\lib\\util.obj;0"},
      {"list_excluded_modules", "0", "excluded_modules_list", "4;empty.obj;0"},
      {"list_modules_matching_RE", "*.obj", "modules_matching_RE_list",
       "4;empty.obj;2;main.obj;1;shapes.obj;5;C:\\Program Files\\lib\\util.obj;0"},
      {"list_modules_matching_RE", "-*", "modules_matching_RE_list", "0"},
      {"list_modules_matching_RE", "main*", "modules_matching_RE_list", "2;main.obj;0"},
      {"list_module_REs", "", "module_REs_list", "*STARTUP*;EMPTY*;0"},
      // A name once only: the second shapes.cpp and main.obj's shapes.h.
      {"list_files", "", "files_list", "1;shapes.cpp;2;shapes.h;4;main.cpp;0"},
  });
}

// "Shape::*" counts 3 and not 4, because Shape::draw is declared only and has no code. An empty
// pattern matches nothing, unlike "*". The source line stops come in the order of their own list,
// 13 before 12, and are not sorted by line.
TEST_F(ListCommands, FunctionListsAndStops) {
  program->apply_filters();
  expect({
      {"list_excluded_functions", "1", "excluded_functions_list", "3;virtual Shape::area();Shape;0"},
      {"list_excluded_functions", "0", "excluded_functions_list", "9;helper();[Global];0"},
      {"list_functions_matching_RE", "Circle::*", "functions_matching_RE_list",
       "6;Circle::area;5;Circle::Circle;7;Circle::made;0"},
      {"list_function_REs", "", "function_REs_list", "help*;0"},
      {"list_function_bps", "", "function_bps_list", "6;Circle::area();0;8;main(int,char * *);1;0"},
      {"list_sl_bps", "", "sl_bps_list", "4;main.cpp;13;4;main.cpp;12;0"},
      {"functions_count", "*", "functions_count_is", "10"},
      {"functions_count", "Shape::*", "functions_count_is", "3"},
      {"functions_count", "", "functions_count_is", "0"},
  });
}

// Pattern texts are the user's: they match or not, and never act as a format
// or break the matcher.
TEST_F(ListCommands, HostilePatternsMatchNothing) {
  // "(((" would be an unclosed group if the text reached a regular expression unchanged, and
  // "[,,,,]" a set of characters. Four of the commands answer the usual empty result "0";
  // list_class_lhierarchy takes a class name and answers an unknown one with an empty text.
  for (const std::string& text : {std::string("%s%n"), std::string("@"), std::string("$"),
                                  std::string("[,,,,]"), std::string("((("), kLongText}) {
    expect({
        {"list_classes_matching_RE", text, "classes_matching_RE_list", "0"},
        {"list_modules_matching_RE", text, "modules_matching_RE_list", "0"},
        {"list_functions_matching_RE", text, "functions_matching_RE_list", "0"},
        {"functions_count", text, "functions_count_is", "0"},
        {"list_class_lhierarchy", text, "class_lhierarchy", ""},
    });
  }
}

// Each entry is a single filter that must turn the answer from 0 to 1 by itself. The patterns fit
// no name on purpose: having a pattern counts, whether or not it excludes something. The functions
// capture by reference and read program when they are called, so they act on the fresh program
// made for them in the loop.
TEST_F(ListCommands, FiltersAreOnForEachKindOfFilter) {
  const std::vector<std::function<void()>> filters = {
      [&] { program->model().modules().add_re("nothing*"); },
      [&] { program->util->flags |= kModExcluded; },
      [&] { program->model().classes().add_re("Nothing*"); },
      [&] { program->model().classes().set_excluded({"Ring"}, true); },
      [&] { program->model().functions().add_re("nothing*"); },
      [&] { program->model().functions().exclude(program->helper, true); },
      [&] { program->main_function->set_stop(false, true); },
      [&] {
        std::uint16_t segment = 0;
        LineEntry* line = nullptr;
        program->main_cpp->lines.find_line_number(12, segment, line);
        program->model().source_stops().add(program->main_module, program->main_cpp, line);
      },
  };
  // A new program for each filter, as one left on from the round before would make the answer 1
  // anyway. The trace shows the index of the entry that failed.
  for (std::size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(i);
    // The old program has to go before the new one is built. Assigning directly would build the
    // new one first, and the old one's TearDown, which leaves program_model() null, would then run
    // after it.
    program.reset();
    program = std::make_unique<SampleProgram>();
    // Shows that the fresh program starts without filters; otherwise an answer that is 1
    // regardless would pass the check below.
    expect({{"are_filters_on", "", "filters_are_on", "0"}});
    filters[i]();
    expect({{"are_filters_on", "", "filters_are_on", "1"}});
  }
}

// Before a program is loaded every list is the empty one and no id names
// anything.
TEST_F(ListCommands, ListsBeforeAProgramIsLoadedAreEmpty) {
  // Destroying the sample takes the current model away, and the assertion makes sure of it before
  // the answers are compared. [Global] is still listed without a model, and asking for its members
  // gives an empty list, while any other class name is an error.
  program.reset();
  ASSERT_EQ(program_model(), nullptr);
  expect({
      {"list_classes", "", "class_list", "[Global];1;0"},
      {"list_excluded_classes", "1", "excluded_classes_list", "0"},
      {"list_classes_matching_RE", "*", "classes_matching_RE_list", "[Global];0"},
      {"list_class_hierarchy", "", "class_hierarchy", "\n[[Global];1;0;0;]0"},
      {"list_class_lhierarchy", "A", "class_lhierarchy", ""},
      {"list_class_contain", "", "class_hierarchy", "\n[[Global];1;0;]]"},
      {"list_class_REs", "", "class_REs_list", "0"},
      {"list_modules", "", "modules_list", "0"},
      {"list_excluded_modules", "1", "excluded_modules_list", "0"},
      {"list_modules_matching_RE", "*", "modules_matching_RE_list", "0"},
      {"list_module_REs", "", "module_REs_list", "0"},
      {"list_files", "", "files_list", "0"},
      {"list_module_files", "1", "error", "Internal fault - bad id"},
      {"list_module_functions", "1", "error", "Internal fault - bad id"},
      {"list_excluded_functions", "0", "excluded_functions_list", "0"},
      {"list_functions_matching_RE", "*", "functions_matching_RE_list", "0"},
      {"list_function_REs", "", "function_REs_list", "0"},
      {"list_function_bps", "", "function_bps_list", "0"},
      {"list_sl_bps", "", "sl_bps_list", "0"},
      {"functions_count", "*", "functions_count_is", "0"},
      {"are_filters_on", "", "filters_are_on", "0"},
      {"list_member_functions", "[Global];0;", "member_functions_list", "0"},
      {"list_data_members", "[Global];0;", "data_members_list", "0;"},
      {"list_member_functions", "A;0;", "error", "Unable to find class A"},
      {"function_source", "1", "error", "Invalid id"},
      {"file_full_name", "1", "error", "Invalid id"},
      {"source_line_code", "1;1;", "source_line_has_code", "0"},
      {"is_function_excluded", "1", "function_is_excluded", "0"},
      {"program_details", "", "program_details_are", "0"},
  });
}

// --- modules' and classes' members ------------------------------------------------------------

TEST_F(ListCommands, ModuleMembersByModuleId) {
  // In the answers each function is its id, its declaration and two numbers, the last of them 0
  // for an excluded function: Shape::area ends in "2;0", the destructor in "0;1". An empty module
  // gives an empty text for its functions but "0" for its files, since only the file list has a
  // terminator.
  const StaleIds stale = stale_ids();
  program->apply_filters();
  std::vector<Exchange> exchanges = {
      // Without the declared-only Shape::draw, and without a terminator.
      {"list_module_functions", id(program->shapes), "module_functions_list",
       "1;Shape::Shape();2;1;2;Shape::~Shape();0;1;3;virtual int Shape::area();2;0;5;Circle::Circle(int);0;1;"
       "6;virtual int Circle::area();0;1;7;static int Circle::made();0;1;"},
      {"list_module_functions", id(program->empty), "module_functions_list", ""},
      {"list_module_functions", id(program->util), "module_functions_list", "b;util_init();0;1;"},
      {"list_module_files", id(program->shapes), "module_files_list", "1;shapes.cpp;2;shapes.h;0"},
      {"list_module_files", id(program->main_module), "module_files_list", "4;main.cpp;5;shapes.h;0"},
      {"list_module_files", id(program->empty), "module_files_list", "0"},
  };
  // Zero, the id of a destroyed module, and a number too large for an id. The last has 15 hex
  // digits, 60 bits; its low 32 bits alone would read 89abcdef, and the answer must be an error
  // and not a look-up of such a remainder.
  for (const std::string& bad : {std::string("0"), stale.module, std::string("123456789abcdef")}) {
    exchanges.push_back({"list_module_functions", bad, "error", "Internal fault - bad id"});
    exchanges.push_back({"list_module_files", bad, "error", "Internal fault - bad id"});
  }
  // The empty text is among these, so a missing id is a bad id too and does not stand for some
  // default module.
  for (const std::string& bad : kHostile) {
    exchanges.push_back({"list_module_functions", bad, "error", "Internal fault - bad id"});
    exchanges.push_back({"list_module_files", bad, "error", "Internal fault - bad id"});
  }
  expect(exchanges);
}

// With the flag set, the bases' functions follow the class's own, the nearest base first: Ring has
// none, so Circle's 6 and 7 come before Shape's 3 and 4. An overridden function stays in the list
// beside the one that overrides it, as both area functions show.
TEST_F(ListCommands, MemberFunctionsOfAClassAndOfTheGlobalScope) {
  program->apply_filters();
  // Unlike the module's list, the class's list holds the declared-only Shape::draw as well. The
  // closing 0 is left off here because the texts are also joined with those of other classes.
  const std::string shape_own =
      "1;Shape::Shape();2;1;2;Shape::~Shape();0;1;3;virtual int Shape::area();2;0;4;virtual void Shape::draw();0;1;";
  const std::string circle_own =
      "5;Circle::Circle(int);0;1;6;virtual int Circle::area();0;1;7;static int Circle::made();0;1;";
  // The bases' constructors and destructors are left out.
  const std::string ring_with_bases =
      "6;virtual int Circle::area();0;1;7;static int Circle::made();0;1;3;virtual int Shape::area();2;0;"
      "4;virtual void Shape::draw();0;1;0";
  expect({
      {"list_member_functions", "Shape;0;", "member_functions_list", shape_own + "0"},
      {"list_member_functions", "Circle;0;", "member_functions_list", circle_own + "0"},
      {"list_member_functions", "Circle;1;", "member_functions_list",
       circle_own + "3;virtual int Shape::area();2;0;4;virtual void Shape::draw();0;1;0"},
      {"list_member_functions", "Ring;0;", "member_functions_list", "0"},
      {"list_member_functions", "Ring;1;", "member_functions_list", ring_with_bases},
      {"list_member_functions", "Ring;7", "member_functions_list", ring_with_bases},
      // Without the flag the text reads as its terminator does: with bases.
      {"list_member_functions", "Ring;", "member_functions_list", ring_with_bases},
      {"list_member_functions", "Ring", "member_functions_list", ring_with_bases},
      // Global functions of the modules that are neither excluded nor hidden
      // (util.obj is excluded, -startup.obj is hidden); helper is excluded
      // by a pattern.
      {"list_member_functions", "[Global];0;", "member_functions_list",
       "8;main(int,char * *);0;1;9;helper();0;0;0"},
      {"list_member_functions", "[Global]", "member_functions_list", "8;main(int,char * *);0;1;9;helper();0;0;0"},
      {"list_member_functions", "Nowhere;1;", "error", "Unable to find class Nowhere"},
      {"list_member_functions", "", "error", "Unable to find class "},
      {"list_member_functions", ";1;", "error", "Unable to find class "},
      {"list_member_functions", "%s%n;1;", "error", "Unable to find class %s%n"},
      {"list_member_functions", "[,,,,];0;", "error", "Unable to find class [,,,,]"},
      {"list_member_functions", "Shape ;0;", "error", "Unable to find class Shape "},
  });
}

// The flag does not bring in the bases here: "Circle;1;" gives radius and centre and nothing of
// Shape. Global data has neither an id nor a number after it, just the declarations. The name must
// match exactly, so "$" and "@" are plain unknown classes.
TEST_F(ListCommands, DataMembersOfAClassAndOfTheGlobalScope) {
  expect({
      {"list_data_members", "Shape;0;", "data_members_list", "3;void * vptr;2;4;static int count (uninitialised);0;0"},
      {"list_data_members", "Circle;1;", "data_members_list", "5;int radius;0;6;Point centre;0;0"},
      {"list_data_members", "Point", "data_members_list", "1;int x;0;2;int y;0;0"},
      {"list_data_members", "Ring;0;", "data_members_list", "7;int inner;0;0"},
      {"list_data_members", "[Global];1;", "data_members_list", "static int counter;static char * title;0;"},
      {"list_data_members", "Nowhere;0;", "error", "Unable to find class Nowhere"},
      {"list_data_members", "$;0;", "error", "Unable to find class $"},
      {"list_data_members", "@", "error", "Unable to find class @"},
  });
}

// A failure text holds the whole of a long name as far as the reply text
// reaches.
TEST_F(ListCommands, AnOverlongClassNameIsCutInTheFailureText) {
  // One place of kTextSize goes to the closing NUL. The words before the name take 21 characters,
  // so kTextSize - 22 characters of the name are left in the reply.
  SentReply reply = ask("list_member_functions", kLongText + ";0;");
  EXPECT_EQ(reply.name, "error");
  EXPECT_EQ(reply.text, ("Unable to find class " + kLongText).substr(0, Xdata::kTextSize - 1));
}

// --- functions and source lines ------------------------------------------------------------

TEST_F(ListCommands, FunctionSourceAndClass) {
  // function_source needs the source file on disk, function_class does not. The first exchange
  // therefore runs before the file is written, and the same question succeeds after it.
  const StaleIds stale = stale_ids();
  expect({
      {"function_source", id(program->shape_area), "error",
       "Failed to find function Shape::area (check source path)"},
  });
  write("shapes.cpp", "class Shape;\n");
  expect({
      {"function_source", id(program->shape_area), "function_source_is", "1;shapes.cpp;20;0"},
      {"function_source", id(program->main_function), "error", "Failed to find function main (check source path)"},
      {"function_class", id(program->circle_area), "function_class_is", "Circle"},
      {"function_class", id(program->main_function), "function_class_is", "[Global]"},
  });
  // Both commands share the same refusal of bad ids. The third text is well-formed hex that names
  // nothing: the id of shapes.obj is 1, so adding four zeros gives 10000.
  for (const char* command : {"function_source", "function_class"}) {
    for (const std::string& bad : {std::string("0"), stale.function, id(program->shapes) + "0000"})
      expect({{command, bad, "error", "Invalid id"}});
    for (const std::string& bad : kHostile) expect({{command, bad, "error", "Invalid id"}});
  }
}

// Three failures are told apart, in the order in which the look-up meets them: the id names no
// function, the function has no module, or the module has no line for its start.
TEST_F(ListCommands, FunctionStartSourceline) {
  const StaleIds stale = stale_ids();
  // Without a module there are no source files to search, so this function reaches the second
  // failure. It is also the one that is checked in the log below.
  Function* orphan = program->function(nullptr, "orphan", 0x3001, 0x7000, 0x10);
  expect({
      {"function_start_sourceline", id(program->main_function), "function_start_sourceline_is", "4;11;0"},
      {"function_start_sourceline", id(program->shape_area), "function_start_sourceline_is", "1;20;0"},
      {"function_start_sourceline", id(program->circle_area), "error",
       "unable to find startline for function Circle::area"},
      {"function_start_sourceline", id(orphan), "error", "unable to find module for function orphan"},
      {"function_start_sourceline", "0", "error", "Invalid id"},
      {"function_start_sourceline", stale.function, "error", "Invalid id"},
      {"function_start_sourceline", "%s%n", "error", "Invalid id"},
      {"function_start_sourceline", kLongText, "error", "Invalid id"},
  });
  EXPECT_TRUE(logged("unable to find module for function orphan"));
  // Once a run has given the entry its address (after the prologue), the
  // first line from there on is the start line.
  program->main_function->entry = 0x2009;
  expect({{"function_start_sourceline", id(program->main_function), "function_start_sourceline_is", "4;13;0"}});
}

// The id is checked first, then the line, then the function, and each failure has its own text. A
// line number too large for an int stops at the largest one, 2147483647, and does not wrap round
// to some other line.
TEST_F(ListCommands, SourcelineFunction) {
  const StaleIds stale = stale_ids();
  const std::string main_cpp = id(program->main_cpp);
  SourceFile* shapes_h = program->shapes->source_files[1].get();
  SourceFile* no_code = program->file(program->main_module, "nocode.cpp");
  program->lines(no_code, {{3, 0x8000}});
  expect({
      {"sourceline_function", main_cpp + ";12;", "sourceline_function_is", id(program->main_function)},
      {"sourceline_function", id(shapes_h) + ";5;", "sourceline_function_is", "5"},
      {"sourceline_function", main_cpp + ";12", "sourceline_function_is", id(program->main_function)},
      {"sourceline_function", main_cpp + ";99;", "error", "Unable to find line 99 in file main.cpp"},
      {"sourceline_function", main_cpp + ";-1;", "error", "Unable to find line -1 in file main.cpp"},
      {"sourceline_function", main_cpp + ";99999999999;", "error",
       "Unable to find line 2147483647 in file main.cpp"},
      // Without its two ';' the line reads as 0.
      {"sourceline_function", main_cpp, "error", "Unable to find line 0 in file main.cpp"},
      {"sourceline_function", main_cpp + ";", "error", "Unable to find line 0 in file main.cpp"},
      {"sourceline_function", main_cpp + ";%s%n;", "error", "Unable to find line 0 in file main.cpp"},
      {"sourceline_function", id(no_code) + ";3;", "error", "Unable to find function"},
      {"sourceline_function", "0;12;", "error", "Invalid id"},
      {"sourceline_function", stale.file + ";1;", "error", "Invalid id"},
      {"sourceline_function", "[,,,,]", "error", "Invalid id"},
      {"sourceline_function", ";;", "error", "Invalid id"},
      {"sourceline_function", kLongText, "error", "Invalid id"},
  });
}

// A yes or no question that has no failure reply: an unknown file, a stale id, a missing line
// number and a line without code all answer "0". A caller cannot tell these cases apart from the
// reply.
TEST_F(ListCommands, SourceLineCode) {
  const StaleIds stale = stale_ids();
  const std::string main_cpp = id(program->main_cpp);
  // The second file of main.obj is its shapes.h, recorded without line entries, so that the
  // look-up meets an empty table.
  SourceFile* without_lines = program->main_module->source_files[1].get();
  std::vector<Exchange> exchanges = {
      {"source_line_code", main_cpp + ";12;", "source_line_has_code", "1"},
      {"source_line_code", main_cpp + ";13", "source_line_has_code", "1"},
      {"source_line_code", main_cpp + ";14;", "source_line_has_code", "0"},
      {"source_line_code", main_cpp, "source_line_has_code", "0"},
      {"source_line_code", id(without_lines) + ";1;", "source_line_has_code", "0"},
      {"source_line_code", stale.file + ";1;", "source_line_has_code", "0"},
      {"source_line_code", "0;12;", "source_line_has_code", "0"},
  };
  for (const std::string& bad : kHostile) exchanges.push_back({"source_line_code", bad, "source_line_has_code", "0"});
  expect(exchanges);
}

// The file's name is given even when nothing of that name is on disk: shapes.cpp is asked for
// before any file is written, and main.cpp is not written in this test.
TEST_F(ListCommands, FileFullName) {
  const StaleIds stale = stale_ids();
  SourceFile* shapes_cpp = program->shapes->source_files[0].get();
  expect({{"file_full_name", id(shapes_cpp), "file_full_name_is", "shapes.cpp"}});
  std::filesystem::create_directory("src");
  write("src/shapes.cpp", "\n");
  // Here the name and the recorded path differ, elsewhere.cpp against src/shapes.cpp, so the
  // answer shows that the path is used when the file is there.
  SourceFile* recorded = program->file(program->shapes, "elsewhere.cpp", "src/shapes.cpp");
  std::vector<Exchange> exchanges = {
      {"file_full_name", id(recorded), "file_full_name_is", "src/shapes.cpp"},
      {"file_full_name", id(program->main_cpp), "file_full_name_is", "main.cpp"},
      {"file_full_name", "0", "error", "Invalid id"},
      {"file_full_name", stale.file, "error", "Invalid id"},
  };
  for (const std::string& bad : kHostile) exchanges.push_back({"file_full_name", bad, "error", "Invalid id"});
  expect(exchanges);
}

// --- where classes are defined ----------------------------------------------------------------

TEST_F(ListCommands, FindClassWithoutASourceScanner) {
  // The source file is written, so the failures below come from the missing scanner and not from a
  // missing file. find_class takes a function's id and find_class_defn a class name, yet both fail
  // with the same text.
  program->model().services().scanner = nullptr;
  write("shapes.cpp", "class Shape;\n");
  const std::string not_found = "Failed to find class Shape (check source path)";
  expect({
      {"find_class", id(program->shape_area), "error", not_found},
      {"find_class_defn", "Shape", "error", not_found},
      {"find_class", id(program->main_function), "error",
       "The [Global] object does not really exist - just global functions and data"},
      {"find_class", "0", "error", "Invalid id"},
      {"find_class", "%s%n", "error", "Invalid id"},
  });
}

TEST_F(ListCommands, FindClassThroughTheSourceScanner) {
  // The scanner knows Shape only, which gives one class that is found and one, Circle, that is
  // searched for in vain.
  ScriptedScanner scanner;
  scanner.known = "Shape";
  program->model().services().scanner = &scanner;
  expect({{"find_class", id(program->shape_area), "error", "Failed to find class Shape (check source path)"}});
  EXPECT_TRUE(scanner.searched.empty()) << "the module's first file is not on disk";
  // From here the module's first file can be opened and the scanner is asked. The file in the
  // reply is the one the scanner named, shapes.h, and not shapes.cpp in which it searched.
  write("shapes.cpp", "class Shape;\n");
  expect({
      {"find_class", id(program->shape_area), "found_class", "0;shapes.h;7;0"},
      {"find_class", id(program->circle_area), "error", "Failed to find class Circle (check source path)"},
      {"find_class_defn", "Shape", "found_class", "0;shapes.h;7;0"},
      {"find_class_defn", "Circle", "error", "Failed to find class Circle (check source path)"},
  });
  // One search for each of the four exchanges above, in their order, with the two for Circle that
  // found nothing. An exchange added there needs its entry here.
  EXPECT_EQ(scanner.searched, (std::vector<std::string>{"shapes.cpp:Shape", "shapes.cpp:Circle", "shapes.cpp:Shape",
                                                        "shapes.cpp:Circle"}));
}

// A class whose functions have no code gets its own message, while one without functions and one
// that does not exist share the general one. An empty name leaves two spaces in a row in the text.
TEST_F(ListCommands, FindClassDefnNamesWhyItFailed) {
  ClassDescriptor* declared = program->klass("Declared", 4);
  // The only function of the class is marked as declared only and has address 0 and length 0. The
  // class is thus known to the model, but nothing of it was compiled.
  program->function(program->shapes, "Declared::only", 0x3002, 0, 0, declared, kFnDeclaredOnly);
  const std::string global_scope = "The [Global] object does not really exist - just global functions and data";
  expect({
      {"find_class_defn", "Declared", "error", "Module for class Declared not compiled with debugging"},
      // Point has no member functions at all.
      {"find_class_defn", "Point", "error", "Failed to find class Point (check source path)"},
      {"find_class_defn", "Nowhere", "error", "Failed to find class Nowhere (check source path)"},
      {"find_class_defn", "[Global]", "error", global_scope},
      {"find_class_defn", "%s%n", "error", "Failed to find class %s%n (check source path)"},
      {"find_class_defn", "", "error", "Failed to find class  (check source path)"},
  });
}

// Files are written step by step and stay there, so the order of the blocks counts: first none
// exists, then the header alone, then both. Taking the file of the first function would still pass
// with the header alone; only the last step shows the preference.
TEST_F(ListCommands, FindClassSourcePrefersTheCodeFileToAHeader) {
  // Square's first function lies in shapes.h, its second in shapes.cpp.
  ClassDescriptor* square = program->klass("Square", 4);
  // The address ties a function to a file through the line entries: 0x1060 falls in shapes.h and
  // 0x1000 in shapes.cpp.
  program->function(program->shapes, "Square::side", 0x3003, 0x1060, 0x10, square);
  program->function(program->shapes, "Square::area", 0x3004, 0x1000, 0x10, square);
  const std::string shapes_cpp = id(program->shapes->source_files[0].get());
  const std::string shapes_h = id(program->shapes->source_files[1].get());
  const std::string global_scope = "The [Global] object does not really exist - just global functions and data";
  expect({
      {"find_class_source", "Square", "error", "Failed to find class Square (check source path)"},
      {"find_class_source", "[Global]", "error", global_scope},
  });
  // With only the header on disk, it is accepted as the answer for want of a code file.
  write("shapes.h", "\n");
  expect({
      {"find_class_source", "Square", "class_source_is", shapes_h + ";shapes.h;0;0"},
      {"find_class_source", "Circle", "class_source_is", shapes_h + ";shapes.h;0;0"},
  });
  // Now both files exist, and Square moves from the header to the code file although its first
  // function still lies in the header.
  write("shapes.cpp", "\n");
  expect({
      {"find_class_source", "Square", "class_source_is", shapes_cpp + ";shapes.cpp;0;0"},
      {"find_class_source", "Shape", "class_source_is", shapes_cpp + ";shapes.cpp;0;0"},
      // Ring has no member functions.
      {"find_class_source", "Ring", "error", "Failed to find class Ring (check source path)"},
      {"find_class_source", "Nowhere", "error", "Failed to find class Nowhere (check source path)"},
      {"find_class_source", "$", "error", "Failed to find class $ (check source path)"},
  });
}

// A file whose extension marks neither code nor a header is no answer.
TEST_F(ListCommands, FindClassSourceSkipsOtherFiles) {
  // Each file gets one line at the address where one of Odd's functions starts, which is how the
  // class comes to have these files: 0x6000 for odd.txt and 0x6100 for the one without an
  // extension.
  ClassDescriptor* odd = program->klass("Odd", 4);
  SourceFile* text = program->file(program->empty, "odd.txt");
  program->lines(text, {{1, 0x6000}});
  SourceFile* bare = program->file(program->empty, "odd");
  program->lines(bare, {{1, 0x6100}});
  program->function(program->empty, "Odd::a", 0x3005, 0x6000, 0x10, odd);
  program->function(program->empty, "Odd::b", 0x3006, 0x6100, 0x10, odd);
  // Both files are put on disk so that their extensions are the reason for the refusal, and not
  // that they are missing.
  write("odd.txt", "\n");
  write("odd", "\n");
  expect({{"find_class_source", "Odd", "error", "Failed to find class Odd (check source path)"}});
  // The third function brings a file with an accepted extension, written in capitals. The search
  // must pass over the two earlier files and reach it.
  SourceFile* inline_file = program->file(program->empty, "odd.INL");
  program->lines(inline_file, {{1, 0x6200}});
  program->function(program->empty, "Odd::c", 0x3007, 0x6200, 0x10, odd);
  write("odd.INL", "\n");
  expect({{"find_class_source", "Odd", "class_source_is", id(inline_file) + ";odd.INL;0;0"}});
}

// --- exclusion questions ------------------------------------------------------------------

TEST_F(ListCommands, ExclusionQuestions) {
  // The two class questions treat an unknown name differently: has_class_excluded_mfs answers with
  // an error, is_class_excluded with a plain "0". [Global] is not excluded itself but does hold an
  // excluded function, helper.
  const StaleIds stale = stale_ids();
  // Asked before the exclusions are applied, so that the "1" for the same two classes further down
  // is shown to come from them.
  expect({
      {"has_class_excluded_mfs", "Shape", "class_has_excluded_mfs", "0"},
      {"has_class_excluded_mfs", "[Global]", "class_has_excluded_mfs", "0"},
  });
  program->apply_filters();
  expect({
      {"has_class_excluded_mfs", "Shape", "class_has_excluded_mfs", "1"},
      {"has_class_excluded_mfs", "Circle", "class_has_excluded_mfs", "0"},
      {"has_class_excluded_mfs", "[Global]", "class_has_excluded_mfs", "1"},
      {"has_class_excluded_mfs", "Nowhere", "error", "Unable to find class Nowhere"},
      {"has_class_excluded_mfs", "%s%n", "error", "Unable to find class %s%n"},
      {"is_class_excluded", "Ring", "class_is_excluded", "1"},
      {"is_class_excluded", "Point", "class_is_excluded", "1"},
      {"is_class_excluded", "Shape", "class_is_excluded", "0"},
      {"is_class_excluded", "[Global]", "class_is_excluded", "0"},
      {"is_class_excluded", "Nowhere", "class_is_excluded", "0"},
      {"is_class_excluded", "%s%n", "class_is_excluded", "0"},
      {"is_function_excluded", id(program->shape_area), "function_is_excluded", "1"},
      {"is_function_excluded", id(program->helper), "function_is_excluded", "1"},
      {"is_function_excluded", id(program->circle_area), "function_is_excluded", "0"},
      {"is_function_excluded", "0", "function_is_excluded", "0"},
      {"is_function_excluded", stale.function, "function_is_excluded", "0"},
      {"is_function_excluded", "[,,,,]", "function_is_excluded", "0"},
  });
  // Where the reply is just "0", the log is the one place that tells an unknown name or id from
  // one that is not excluded. The text "%s%n" must arrive there unchanged, and Ring, which exists,
  // must leave no such line.
  EXPECT_TRUE(logged("Unable to find Nowhere"));
  EXPECT_TRUE(logged("Unable to find %s%n"));
  EXPECT_TRUE(logged("Unable to translate " + stale.function));
  EXPECT_TRUE(logged("Unable to translate [,,,,]"));
  EXPECT_FALSE(logged("Unable to find Ring"));
}

// The answer is 0 for the CodeView convention and also when no module has one, so only the second
// convention gives 1.
TEST_F(ListCommands, ProgramDetailsComeFromTheFirstModuleWithAConvention) {
  expect({{"program_details", "", "program_details_are", "0"}});
  for (Module* m : program->model().module_list()) m->convention = nullptr;
  expect({{"program_details", "", "program_details_are", "0"}});
  // util.obj comes after main.obj in the list, so its different convention must not count and the
  // answer is 1. Giving one to shapes.obj, which comes before main.obj, then turns the answer back
  // to 0.
  program->main_module->convention = second_convention();
  program->util->convention = codeview_convention();
  expect({{"program_details", "", "program_details_are", "1"}});
  program->shapes->convention = codeview_convention();
  expect({{"program_details", "", "program_details_are", "0"}});
}

// Every command of this file answers each hostile text with exactly one
// reply of its own or an error, never a crash and never "not available".
TEST_F(ListCommands, EveryHandlerAnswersHostileTextsOnce) {
  // Goes through the table of handlers itself, so a command added to it is tested without a change
  // here. ask() checks that there is exactly one reply.
  program->apply_filters();
  for (const CommandHandlerRow& row : lists_commands()) {
    const CommandRow* command = command_row(row.id);
    ASSERT_NE(command, nullptr);
    if (row.id == kCmdListFunctions) continue;  // answers through the transfer file
    for (const std::string& text : kHostile) {
      SCOPED_TRACE(std::string(command->name) + " \"" + text.substr(0, 20) + "\"");
      SentReply reply = ask(command->name, text);
      // The reply is either an error or the one that the command's own row names, so an answer
      // sent under another command's name fails.
      if (reply.name != "error") {
        EXPECT_EQ(reply.name, reply_name_of(command->reply));
      }
      EXPECT_EQ(reply.text.find("is not available"), std::string::npos);
    }
  }
}

}  // namespace
