// The controller: monitor.ini keys, "configure", the command-line check and
// transfer file, the information and out-of-memory paths.
#include "monitor/core/control.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "monitor/core/vocab.h"
#include "monitor/model/model.h"
#include "tests/core/core_fixture.h"
#include "tests/model/fresh_model.h"
#include "util/format.h"

namespace {

using ControlTest = CoreTest;

// The options set when monitor.ini names none. An expected value with one of them missing
// therefore means that a key switched it off.
constexpr uint32_t kDefaultOptions = kOptIncrementalLoading | kOptConstructorLoading;

// One monitor.ini text and what the controller makes of it; breakpoints is the expected
// breakpoint_buckets.
struct IniCase {
  const char* ini;
  uint32_t options;
  int32_t nfunctions;
  int32_t breakpoints;
  uint32_t nclasses;
};

// A given nfunctions also sets the breakpoint buckets to twice its value: 100 gives 200, and 0x400
// gives 2048 although 1024 is the default itself. Numbers may be hexadecimal or octal, so 010 is
// 8, and digits before other text count, so 12abc is 12. Refused sizes include 1073741824, whose
// double, 2147483648, is past int32_t, and 4294967297, which cut to 32 bits would be 1. Switches
// change on exactly "on" or "off"; "yes", "no" and "OFF" leave the default.
const IniCase kIniCases[] = {
    {"", kDefaultOptions, 1024, 1024, 1024},
    {"nfunctions=100\n", kDefaultOptions, 100, 200, 1024},
    {"nfunctions = 0x400\nnclasses=010\n", kDefaultOptions, 1024, 2048, 8},
    // Sizes the tables cannot use leave the defaults.
    {"nfunctions=0\nnclasses=-4\n", kDefaultOptions, 1024, 1024, 1024},
    {"nfunctions=lots\nnclasses=\n", kDefaultOptions, 1024, 1024, 1024},
    {"nfunctions=99999999999\nnclasses=4294967297\n", kDefaultOptions, 1024, 1024, 1024},
    {"nfunctions=1073741824\n", kDefaultOptions, 1024, 1024, 1024},
    {"nfunctions=12abc\n", kDefaultOptions, 12, 24, 1024},
    {"this_auto_check=yes\n", kDefaultOptions, 1024, 1024, 1024},
    {"this_auto_check=on\n", kDefaultOptions | kOptThisAutoCheck, 1024, 1024, 1024},
    {"constructor_loading=no\n", kDefaultOptions, 1024, 1024, 1024},
    {"constructor_loading=off\n", kOptIncrementalLoading, 1024, 1024, 1024},
    {"incremental_loading=off\n", kOptConstructorLoading, 1024, 1024, 1024},
    {"incremental_loading=OFF\n", kDefaultOptions, 1024, 1024, 1024},
    {"virtual_exclude=on\nstress_uif=off\ncygnus_256=on\nsource_path_priority=on\n"
     "full_referencing=on\nauto_generalise=on\ngeodesic_support=on\ngcc_inline_new=on\n",
     kDefaultOptions | kOptVirtualExclude | kOptCygnus256 | kOptSourcePathPriority |
         kOptFullReferencing | kOptAutoGeneralise | kOptGeodesicSupport | kOptGccInlineNew,
     1024, 1024, 1024},
    // The first of two equal keys counts; a value is compared exactly.
    {"virtual_exclude=off\nvirtual_exclude=on\ngcc_inline_new=On\n", kDefaultOptions, 1024, 1024,
     1024},
};

// Short labels for the test list.
void PrintTo(const IniCase& c, std::ostream* os) {
  // Newlines become blanks, so that a text of several keys stays on one line.
  std::string ini = c.ini;
  for (char& ch : ini) {
    if (ch == '\n') ch = ' ';
  }
  *os << '"' << ini << '"';
}

class MonitorIni : public CoreTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(MonitorIni, SetsOptionsAndTableSizes) {
  const IniCase& c = GetParam();
  Control& control = make(c.ini);
  EXPECT_EQ(*control.options(), c.options) << c.ini;
  EXPECT_EQ(control.table_sizes().nfunctions, c.nfunctions) << c.ini;
  EXPECT_EQ(control.table_sizes().breakpoint_buckets, c.breakpoints) << c.ini;
  EXPECT_EQ(control.table_sizes().nclasses, c.nclasses) << c.ini;
}

INSTANTIATE_TEST_SUITE_P(Keys, MonitorIni, ::testing::ValuesIn(kIniCases));

// A monitor.ini that cannot be used leaves every default, and the monitor
// still answers.
TEST_F(ControlTest, AMonitorIniThatCannotBeUsedLeavesTheDefaults) {
  // Ten thousand digits overflow a 32-bit and a 64-bit size alike, so these keys must count as
  // unusable rather than wrap.
  const std::string long_value(10000, '7');
  // Besides the two sizes: a list of commas alone, which must give no pieces, a switch value that
  // merely starts with 'o', and a line without '='.
  const std::string huge = "nfunctions=" + long_value + "\nnmodules=" + long_value +
                           "\nexcluded_warnings=" + std::string(10000, ',') + "\nvirtual_exclude=" +
                           std::string(10000, 'o') + "\n" + std::string(10000, 'k') + "\n";
  for (const std::string& ini : {std::string("\n\n\n"), std::string("=\n==\n=x\n"), huge}) {
    Control& control = make(ini);
    EXPECT_EQ(*control.options(), kDefaultOptions);
    EXPECT_EQ(control.table_sizes().nfunctions, 1024);
    EXPECT_EQ(control.table_sizes().nmodules, 256u);
    EXPECT_TRUE(control.excluded_warnings().empty());
    link_.sent.clear();
    xdata().receive_message("configure", "[ExFC,on]");
    ASSERT_EQ(link_.sent.size(), 1u);
    EXPECT_EQ(link_.sent[0].name, "configured");
  }
  // A folder where the file should be, and a fault log that cannot be
  // written: the defaults, and the records are lost without harm.
  make();
  std::filesystem::create_directory("monitor.ini");
  // The name must be free before a folder can take it, as a log file may be there already.
  std::filesystem::remove("error.lst");
  std::filesystem::create_directory("error.lst");
  // Built without make(), on the same xdata, so that it meets the two folders as they stand.
  Control again(0, xdata());
  EXPECT_EQ(*again.options(), kDefaultOptions);
  link_.sent.clear();
  // The transfer path lies in a missing folder, so list_functions fails and has a failure to log,
  // which error.lst as a folder cannot take.
  char a0[] = "m", a1[] = "t", a2[] = "x", a3[] = "no_such_dir/list.txt";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  again.connect(4, argv);
  xdata().receive_message("list_functions", "");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].text, "Failed to allocate transfer space");
}

TEST_F(ControlTest, OtherSizesAndSwitches) {
  Control& control = make(
      "nmodules=16\nnglobals=0x20\nnconsts=3\nnlibraries=7\ncatch_crashes=off\n"
      "zombie_objects=off\n");
  EXPECT_EQ(control.table_sizes().nmodules, 16u);
  EXPECT_EQ(control.table_sizes().nglobals, 32u);
  EXPECT_EQ(control.table_sizes().nconsts, 3u);
  EXPECT_EQ(control.table_sizes().nlibraries, 7u);
  EXPECT_FALSE(control.catch_crashes());
  // zombie_objects is bit 0 of the observer word; the second controller below has it set without
  // any key.
  EXPECT_EQ(*control.switched_words().observer & 1u, 0u);

  Control& defaults = make();
  EXPECT_EQ(defaults.table_sizes().nmodules, 256u);
  EXPECT_EQ(defaults.table_sizes().nglobals, 2048u);
  EXPECT_EQ(defaults.table_sizes().nconsts, 2048u);
  EXPECT_EQ(defaults.table_sizes().nlibraries, 250u);
  EXPECT_TRUE(defaults.catch_crashes());
  EXPECT_EQ(*defaults.switched_words().observer & 1u, 1u);
  EXPECT_TRUE(defaults.excluded_warnings().empty());
}

TEST_F(ControlTest, ExcludedWarningsKeepEveryPiece) {
  using List = std::vector<std::string>;
  EXPECT_EQ(make("excluded_warnings=12,15,7\n").excluded_warnings(), (List{"12", "15", "7"}));
  // The comma at the end adds no empty piece.
  EXPECT_EQ(make("excluded_warnings=12,15,\n").excluded_warnings(), (List{"12", "15"}));
  EXPECT_EQ(make("excluded_warnings=\n").excluded_warnings(), List{});
}

// A text and the full value expected in each word after it. Switches add up along a sequence, so a
// row repeats the bits that earlier rows set; control alone is given without the default options.
struct ConfigureStep {
  const char* text;
  uint32_t event_format;
  uint32_t data_format;
  uint32_t class_table;
  uint32_t monitor;
  uint32_t message_kind;
  uint32_t control;  // bits of the controller's word besides the defaults
};

// Each sequence runs on one controller, in order.
const std::vector<ConfigureStep> kConfigureSequences[] = {
    {
        // ExOB on clears Monitor 0x40; a later text without it keeps both.
        {"[ExOB,on]", 0, 0x9c, 0, 0x2010, 0x100, 0},
        {"[HiddenArguments,on]", 0x2, 0x9c, 0, 0x2010, 0x100, 0},
        {"[ExOB,off,ExOAG,on]", 0x2, 0x9c, 0, 0x2040, 0x200, 0},
    },
    {
        {"[StringArgExpand,on,BaseExpand,off,AggrExpand,yes,ShowStructs,on]", 0x20, 0x84, 1, 0x2050,
         0, 0},
        {"[ObjectPtrValidation,on,NonClientLearn,on,HelperMode,on,SO_ASI,on,SO_SIC,off]", 0x20,
         0x84, 1, 0x1000 | 0x200 | 0x80 | 0x50 | 0x4, 0, 0},
        {"[BreakOnInvalid,on,BreakOnDWC,on,BreakOnDWA,on]", 0x20, 0x84, 1, 0x12d4, 0,
         kOptBreakOnInvalid | kOptBreakOnDwc | kOptBreakOnDwa},
        {"[BreakOnDWC,off]", 0x20, 0x84, 1, 0x12d4, 0, kOptBreakOnInvalid | kOptBreakOnDwa},
    },
    {
        {"[ExFC,on,ExFD,on,ExFM,on,ExFG,on,ExOH,on,ExOA,on,ExOS,on,ExOT,on]", 0, 0x9c, 0, 0x2050,
         0xff, 0},
        {"[FRef,on]", 0, 0x9c, 0, 0x2050, 0xff, kOptFRef},
        {"[FRef,1]", 0, 0x9c, 0, 0x2050, 0xff, 0},
    },
    {
        // Texts the parser stops in: no '[', a value without ',' or ']',
        // pairs after the first ']'.
        {"HiddenArguments,on", 0, 0x9c, 0, 0x2050, 0, 0},
        {"[HiddenArguments,on,ExFC", 0x2, 0x9c, 0, 0x2050, 0, 0},
        {"[ExFC,on", 0x2, 0x9c, 0, 0x2050, 0, 0},
        {"[ExFD,on]ExFC,on]", 0x2, 0x9c, 0, 0x2050, 0x2, 0},
        {"junk[ExFD,off,ExFD,on]", 0x2, 0x9c, 0, 0x2050, 0, 0},
    },
};

// Names a sequence by its length and first text; front() needs a sequence of at least one step.
void PrintTo(const std::vector<ConfigureStep>& steps, std::ostream* os) {
  *os << steps.size() << " texts from " << steps.front().text;
}

class Configure : public CoreTest,
                  public ::testing::WithParamInterface<std::vector<ConfigureStep>> {};

// Pairs are applied up to the point where the parser stops: in "[HiddenArguments,on,ExFC" the
// first pair sets 0x2 and the unfinished one is dropped. A text without '[' changes nothing, and
// anything before '[' is skipped. A value other than "on" can clear a switch, as "[FRef,1]" does,
// unlike in monitor.ini. Where a key comes twice the first counts: "[ExFD,off,ExFD,on]" takes
// message_kind from 0x2 to 0.
TEST_P(Configure, SwitchesTheWords) {
  Control& control = make();
  for (const ConfigureStep& step : GetParam()) {
    link_.sent.clear();
    xdata().receive_message("configure", step.text);
    ASSERT_EQ(link_.sent.size(), 1u) << step.text;
    EXPECT_EQ(link_.sent[0].name, "configured");
    // Even a text that switched nothing is answered, by name and without fields.
    EXPECT_EQ(link_.sent[0].count, 0u);
    SwitchedWords& w = control.switched_words();
    EXPECT_EQ(*w.event_format, step.event_format) << step.text;
    EXPECT_EQ(*w.data_format, step.data_format) << step.text;
    EXPECT_EQ(*w.class_table, step.class_table) << step.text;
    EXPECT_EQ(*w.monitor, step.monitor) << step.text;
    EXPECT_EQ(*w.message_kind, step.message_kind) << step.text;
    EXPECT_EQ(*control.options(), kDefaultOptions | step.control) << step.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Configure, ::testing::ValuesIn(kConfigureSequences));

TEST_F(ControlTest, FRefNeedsFullReferencingOff) {
  Control& control = make("full_referencing=on\n");
  xdata().receive_message("configure", "[FRef,on]");
  EXPECT_FALSE(control.option(kOptFRef));
  control_.reset();
  // full_referencing is off by default, so the same text now takes effect.
  Control& plain = make();
  xdata().receive_message("configure", "[FRef,on]");
  EXPECT_TRUE(plain.option(kOptFRef));
}

// --- command line and transfer file -------------------------------------------

TEST_F(ControlTest, FewerThanThreeArgumentsEndTheMonitor) {
  Control& control = make();
  // argv holds char *, which a string literal does not convert to, so each argument is an array of
  // its own.
  char program[] = "monitor_cv.exe";
  char topic[] = "topic";
  char* argv[] = {program, topic, nullptr};
  try {
    control.connect(2, argv);
    // Without this line, a connect that returned would skip the check in the handler.
    ADD_FAILURE() << "connect returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_TRUE(logged("argc == 2"));
}

TEST_F(ControlTest, TransferFilePath) {
  char a0[] = "monitor_cv.exe", a1[] = "the_topic", a2[] = "x", a3[] = "given.txt", a4[] = "y";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  struct Case {
    int argc;
    const char* path;
  };
  // argc alone decides: the fourth argument is taken at exactly 4. At 3 it is there in argv but
  // not counted, and at 5 it is passed over for .TRANSX.
  for (const Case& c : {Case{4, "given.txt"}, Case{3, ".TRANSX"}, Case{5, ".TRANSX"}}) {
    Control& control = make();
    control.connect(c.argc, argv);
    EXPECT_EQ(control.transfer_path(), c.path) << c.argc;
    EXPECT_EQ(xdata().topic_name(), "the_topic");
    EXPECT_EQ(xdata().status(), 4);
    EXPECT_TRUE(logged(std::string("transfer file is ") + c.path));
  }
}

// A list writer whose second line carries the pattern, so that the file shows which one the
// command passed on.
void write_two_functions(std::FILE* stream, const char* pattern) {
  std::fprintf(stream, "1;f;0;1;\n2;%s;0;0;\n", pattern);
}

TEST_F(ControlTest, ListFunctionsWritesTheTransferFile) {
  char a0[] = "m", a1[] = "t", a2[] = "x", a3[] = "list.txt";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  Control& control = make();
  control.connect(4, argv);
  // The old text has 28 characters and the list for "g" 18, so a file that was not emptied first
  // would keep a tail. The second pattern checks the same against the first list, which has 23.
  write("list.txt", "stale contents that must go\n");
  control.set_function_list_writer(write_two_functions);
  for (const char* pattern : {"Shape*", "g"}) {
    link_.sent.clear();
    xdata().receive_message("list_functions", pattern);
    ASSERT_EQ(link_.sent.size(), 1u);
    EXPECT_EQ(link_.sent[0].name, "functions_list");
    // The reply carries '@' and the path; the list itself travels in the file.
    EXPECT_EQ(link_.sent[0].text, "@list.txt");
    EXPECT_EQ(read_text("list.txt"), std::string("1;f;0;1;\n2;") + pattern + ";0;0;\n");
  }
}

// Without a writer of the test's own, the list is the loaded program's.
TEST_F(ControlTest, ListFunctionsWritesTheModelsFunctions) {
  char a0[] = "m", a1[] = "t", a2[] = "x", a3[] = "list.txt";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  Control& control = make();
  control.connect(4, argv);
  std::unique_ptr<ProgramModel> model = fresh_model();
  std::set<std::string> expected;
  for (const char* name : {"draw@10", "area@11"}) {
    Function* f = new Function;
    f->name = name;
    ASSERT_EQ(model->functions().insert(f), 0);
    expected.insert(format_hex32(f->id()) + ";" + f->full_name() + ";0;1;");
  }
  xdata().receive_message("list_functions", "*");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "functions_list");
  // One line per function, in the table's walk order.
  std::set<std::string> lines;
  std::istringstream text(read_text("list.txt"));
  for (std::string line; std::getline(text, line);) lines.insert(line);
  EXPECT_EQ(lines, expected);
}

TEST_F(ControlTest, ListFunctionsWithoutAWritableFileIsAnError) {
  char a0[] = "m", a1[] = "t", a2[] = "x", a3[] = "no_such_dir/list.txt";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  Control& control = make();
  control.connect(4, argv);
  xdata().receive_message("list_functions", "");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "error");
  EXPECT_EQ(link_.sent[0].text, "Failed to allocate transfer space");
  EXPECT_TRUE(logged("failed to open no_such_dir/list.txt"));
}

// A list that does not reach the disk whole is not reported as sent.
TEST_F(ControlTest, ListFunctionsThatCannotBeWrittenIsAnError) {
  // Opening /dev/full succeeds and writing to it fails for want of space. The two short lines fit
  // in the stream's buffer, so the failure may show only when it is flushed or closed, and the
  // result of that has to be checked as well.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no device that is always full here";
  char a0[] = "m", a1[] = "t", a2[] = "x", a3[] = "/dev/full";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  Control& control = make();
  control.connect(4, argv);
  control.set_function_list_writer(write_two_functions);
  xdata().receive_message("list_functions", "Shape*");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "error");
  EXPECT_EQ(link_.sent[0].text, "Failed to allocate transfer space");
}

// --- informations -------------------------------------------------------------

TEST_F(ControlTest, InformationWaitsForAGoCommand) {
  Control& control = make();
  // configure is answered inside the wait and run ends it. The information goes out first, at wait
  // level 1, and the level is back at 0 once information() returns.
  link_.command("configure").command("run");
  control.information("%s %d", "ready", 1);
  ASSERT_EQ(link_.sent.size(), 2u);
  EXPECT_EQ(link_.sent[0].name, "information");
  EXPECT_EQ(link_.sent[0].text, "ready 1");
  EXPECT_EQ(link_.sent[0].wait_level, 1);
  EXPECT_EQ(xdata().wait_level(), 0);
}

TEST_F(ControlTest, StressInformationsComeFirst) {
  Control& control = make("stress_uif=on\n");
  // Each information waits for its own go command: 10000 stress messages and the real one need
  // 10001.
  for (int i = 0; i <= 10000; ++i) link_.command("run");
  control.information("%s", "ready");
  ASSERT_EQ(link_.sent.size(), 10001u);
  const std::string first = link_.sent[0].text;
  // The prefix "stress mess 0 " is 14 characters long, followed by 25000 of filling; with 9999 in
  // it, it is 17.
  EXPECT_EQ(first.substr(0, 14), "stress mess 0 ");
  EXPECT_EQ(first.size(), 14u + 25000u);
  EXPECT_EQ(link_.sent[9999].text.substr(0, 17), "stress mess 9999 ");
  EXPECT_EQ(link_.sent[10000].text, "ready");
}

TEST_F(ControlTest, OutOfMemoryInformsAndEndsWithCode0) {
  Control& control = make();
  // Ends the wait of the message; without a queued go command out_of_memory could not go on to its
  // exit.
  link_.command("run");
  try {
    control.out_of_memory();
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].text, "Out of memory: run terminated");
  EXPECT_TRUE(logged("New failed allocating: Out of memory: run terminated"));
  // A second call (an allocation failing on the way out) only ends.
  EXPECT_THROW(control.out_of_memory(), ProcessExit);
  // No go command is queued for the second call, so a second message would also have had nothing
  // to end its wait.
  EXPECT_EQ(link_.sent.size(), 1u);
}

TEST_F(ControlTest, OutOfMemoryBeforeTheControllerExistsEndsWithCode1) {
  // Stays -1 if nothing is thrown, so a plain return fails the check below.
  int code = -1;
  try {
    // Gets just the link, as no controller is there to send a message: the text goes to the log,
    // and the code is 1 instead of 0.
    out_of_memory_before_control(link_);
  } catch (const ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_TRUE(logged("New failed allocating: Out of memory: run terminated"));
}

TEST_F(ControlTest, AWaitWhoseUserInterfaceHasGoneEndsTheMonitor) {
  make();
  link_.peer_alive_flag = false;
  link_.quit();
  xdata().enter_wait();
  int code = -1;
  try {
    xdata().wait_for_command();
  } catch (const ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_TRUE(logged("the user interface has gone (state 0): run terminated"));
}

TEST_F(ControlTest, InitialiseWaitsForTheFirstGoCommand) {
  Control& control = make();
  char a0[] = "m", a1[] = "topic", a2[] = "x";
  char* argv[] = {a0, a1, a2, nullptr};
  // configure is answered and the wait goes on; load ends it, gets no reply, and its text becomes
  // the executable.
  link_.command("configure", "[ExFC,on]").command("load", "C:\\prog.exe");
  control.initialise(3, argv);
  EXPECT_EQ(link_.installs, 1);
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "configured");
  ASSERT_NE(control.executable(), nullptr);
  EXPECT_EQ(*control.executable(), "C:\\prog.exe");
  EXPECT_EQ(xdata().wait_level(), 0);
}

}  // namespace
