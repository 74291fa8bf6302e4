/*
 * Runs the fault log and the trace channels in a temporary directory and compares the bytes they
 * leave in error.lst and the .trc files with expected text. The fixture fixes the clock, so the
 * time in a record is known in advance. Expected text is written with plain '\n' and converted by
 * on_disk() to the line ends of the platform. Marker files such as "tra" have to exist before
 * trace_init, because that call decides which channels are on. Trace state is global and outlives
 * a test, so the teardown resets it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/util/support.h"
#include "util/fault.h"
#include "util/trace.h"

namespace {

using testutil::on_disk;
using testutil::read_file;

// Gives a record in its text form, before on_disk(). Join records first and convert once: a second
// conversion would add another '\r' to each line end on Windows.
std::string record(const char* file, int line, const std::string& message) {
  return "\n" + std::string(testutil::kFixedTimeText) + "\n\t" + file + "\t" +
         std::to_string(line) + "\n\t" + message + "\n";
}

class FaultLog : public testutil::TempDirTest {
 protected:
  void TearDown() override {
    // Reset while the directory still exists: the base teardown leaves and removes it, and Windows
    // does not delete a file that is still open.
    trace_reset();
    TempDirTest::TearDown();
  }
};

TEST(CtimeText, TheTwentyFourCharacterForm) {
  EXPECT_EQ(ctime_text(testutil::fixed_time()), "Wed Jun 30 21:49:08 1993");
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. The one-digit day
  // is padded with a blank, which keeps the text at 24 characters.
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 3;
  t.tm_wday = 1;
  t.tm_hour = 7;
  EXPECT_EQ(ctime_text(t), "Mon Jan  3 07:00:00 2024");
}

TEST_F(FaultLog, ARecordIsTimeFileLineAndMessage) {
  EXPECT_EQ(report_fault("zfile", 122, "out of memory"), 0);
  // The record is spelled out here instead of built by record(), so a mistake in that helper
  // cannot hide a change of the format.
  EXPECT_EQ(read_file("error.lst"),
            on_disk("\nWed Jun 30 21:49:08 1993\n\tzfile\t122\n\tout of memory\n"));
}

TEST_F(FaultLog, RecordsAreAppendedAndAnExistingLogIsKept) {
  // This text has no line end. A record begins with its own newline, so it still starts on a fresh
  // line.
  testutil::write_file("error.lst", "earlier");
  report_fault("control", 310, "first %d", 1);
  report_fault("xdata", 77, "second %s", "two");
  EXPECT_EQ(read_file("error.lst"),
            "earlier" + on_disk(record("control", 310, "first 1") + record("xdata", 77, "second two")));
}

TEST_F(FaultLog, MessagesAreCutToTheirBufferNotOverrun) {
  std::string huge(2000, 'm');
  report_fault("codeview", 1, "%s", huge.c_str());
  sreport_fault("codeview", 2, "%s", huge.c_str());
  // The limits differ: 511 characters for report_fault and 199 for sreport_fault, one less than
  // 512 and 200 to leave room for the null.
  EXPECT_EQ(read_file("error.lst"),
            on_disk(record("codeview", 1, std::string(511, 'm')) +
                    record("codeview", 2, std::string(199, 'm'))));
}

TEST_F(FaultLog, AnUnwritableLogGivesTheWarningOnlyFromReportFault) {
  std::filesystem::create_directory("error.lst");  // cannot be opened as a file
  ::testing::internal::CaptureStdout();
  report_fault("zfile", 122, "out of memory");
  sreport_fault("zfile", 122, "out of memory");
  // Two calls, one warning: sreport_fault fails silently. The expected reason is fixed text,
  // although opening a directory sets different errno values on different platforms.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nWarning: cannot write to 'error.lst' (permission denied)\n");
}

TEST_F(FaultLog, ABatchKeepsTheLogOpenAndEachRecordOnDisk) {
  testutil::write_file("error.lst", "earlier");
  std::string expected = "earlier";
  {
    FaultLogBatch batch;
    for (int i = 0; i < 3; ++i) {
      report_fault("nb10msym", 412, "%s", "block == 0");
      expected += on_disk(record("nb10msym", 412, "block == 0"));
      // Reads through a second stream while the batch still has the log open, so a record left in
      // the batch's buffer would be missing here.
      EXPECT_EQ(read_file("error.lst"), expected) << i;
    }
    {
      FaultLogBatch inner;
      sreport_fault("nb10srcm", 64, "files %d segs %d", 1, 1);
    }
    // The inner batch's end leaves the outer one's log open.
    report_fault("nb10srcm", 64, "files %d segs %d", 2, 1);
    // Covers the record written inside the inner batch and the one written after it ended, in that
    // order.
    expected += on_disk(record("nb10srcm", 64, "files 1 segs 1") + record("nb10srcm", 64, "files 2 segs 1"));
    EXPECT_EQ(read_file("error.lst"), expected);
  }
  // Closed with the batch: the file can go, and the next record makes a new one.
  EXPECT_TRUE(std::filesystem::remove("error.lst"));
  report_fault("zfile", 122, "out of memory");
  // The earlier text went with the removed file, so the new log holds this record alone.
  EXPECT_EQ(read_file("error.lst"), on_disk(record("zfile", 122, "out of memory")));
}

TEST_F(FaultLog, ABatchWithAnUnwritableLogWarnsAtEachRecord) {
  std::filesystem::create_directory("error.lst");
  ::testing::internal::CaptureStdout();
  {
    FaultLogBatch batch;
    report_fault("zfile", 122, "out of memory");
    report_fault("zfile", 122, "out of memory");
  }
  const std::string warning = "\nWarning: cannot write to 'error.lst' (permission denied)\n";
  // A failed open does not silence the batch: two records give two warnings.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), warning + warning);
}

TEST_F(FaultLog, VrnAbortWritesTheRecordAndExitsWithAFailure) {
  // In this style the child process starts the test again from the beginning, SetUp included.
  // SetUp puts the child in its parent's directory, which is why the parent can read the child's
  // error.lst below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern matches whatever the child prints to stderr; the exit code 1 is what counts.
  EXPECT_EXIT(vrn_abort("codeview", 1405, "bad leaf %x", 0x1234u), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EQ(read_file("error.lst"), on_disk(record("codeview", 1405, "bad leaf 1234")));
}

// --- trace channels ------------------------------------------------------------

using TraceTest = FaultLog;

// TraceTest is another name for the FaultLog fixture, so these tests share its teardown but are
// listed as a suite of their own.
TEST_F(TraceTest, NoMarkerNoChannel) {
  trace_init("hoo");
  for (int c = 0; c < TRACE_CHANNELS; ++c) EXPECT_EQ(trace_on(c), 0);
  EXPECT_FALSE(testutil::file_exists("hoo_0_0.trc"));
}

TEST_F(TraceTest, NestedCallsIndentEntryAndExitAlike) {
  testutil::write_file("tra", "");
  trace_init("hoo");
  ASSERT_EQ(trace_on(0), 1);
  trace_enter("outer");
  trace_enter("inner");
  trace_print(0, "value %d", 5);
  trace_exit(static_cast<uintptr_t>(0));
  trace_exit(static_cast<uintptr_t>(0x1234ab));
  // Closing the channel puts buffered lines on disk before the file is read.
  trace_close(0);
  // Each open call indents by one blank: the value is printed at depth 2, and an exit stands in
  // the column of its entry. The exit value is shown as eight upper-case hex digits, so 0x1234ab
  // becomes 001234AB.
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\n{----> outer"
                                              "\n {----> inner"
                                              "\n  value 5"
                                              "\n }<---- inner (00000000)"
                                              "\n}<---- outer (001234AB)"));
}

TEST_F(TraceTest, ATakenFileNameMovesToTheNextAttempt) {
  // A directory under the first name makes that open fail, and the last number in the name goes
  // from 0 to 1.
  std::filesystem::create_directory("cns_0_0.trc");
  testutil::write_file("tra", "");
  trace_init("cns");
  trace_print(0, "x");
  trace_close(0);
  EXPECT_EQ(read_file("cns_0_1.trc"), on_disk("\nx"));
}

TEST_F(TraceTest, DepthStaysWithinZeroAndAHundred) {
  testutil::write_file("tra", "");
  trace_init("hoo");
  // An exit with no call open leaves the depth at 0 instead of making it negative.
  trace_exit(static_cast<uintptr_t>(0));
  EXPECT_EQ(trace_depth(), 0);
  for (int i = 0; i < 120; ++i) trace_enter("deep");
  EXPECT_EQ(trace_depth(), TRACE_MAX_DEPTH);
  trace_save_depth();
  trace_exit(static_cast<uintptr_t>(0));
  // The 20 entries beyond the limit are not remembered, so one exit goes from 100 straight to 99.
  EXPECT_EQ(trace_depth(), 99);
  trace_restore_depth();
  EXPECT_EQ(trace_depth(), 100);
}

TEST_F(TraceTest, AFaultIsTracedWithItsMessage) {
  testutil::write_file("tra", "");
  trace_init("hoo");
  report_fault("zfile", 122, "out of memory");
  trace_close(0);
  // The fault function traces itself as a call: its entry, the message in brackets one level
  // deeper, and an exit with its result 0.
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\n{----> report_fault"
                                              "\n [out of memory]"
                                              "\n}<---- report_fault (00000000)"));
  EXPECT_EQ(read_file("error.lst"), on_disk(record("zfile", 122, "out of memory")));
}

TEST_F(TraceTest, Tr3PutsEveryLineOnDiskBeforeTraceReturns) {
  testutil::write_file("tra", "");
  testutil::write_file("tr3", "");
  trace_init("hoo");
  trace_print(0, "one");
  // Read without a trace_close first, so the line must have been flushed by trace_print itself.
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\none"));
  trace_print(0, "two");
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\none\ntwo"));
  // The tr3 marker also opens a file for channel 3, which stays empty because nothing is printed
  // to that channel.
  EXPECT_EQ(read_file("hoo_3_0.trc"), "");
}

TEST_F(TraceTest, Tr1CopiesChannelZeroToStandardOutput) {
  testutil::write_file("tra", "");
  testutil::write_file("tr1", "");
  trace_init("hoo");
  ::testing::internal::CaptureStdout();
  trace_print(0, "seen %s", "twice");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nseen twice");
  trace_close(0);
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\nseen twice"));
}

TEST_F(TraceTest, Tr2LinesGoToStandardOutputAndTheirFile) {
  testutil::write_file("tr2", "");
  trace_init("hoo");
  EXPECT_EQ(trace_on(0), 0);
  ::testing::internal::CaptureStdout();
  trace_print(2, "two");
  // There is no tr1 marker, so channel 1 is off and this line is dropped.
  trace_print(1, "nothing");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\ntwo");
  trace_close(2);
  EXPECT_EQ(read_file("hoo_2_0.trc"), on_disk("\ntwo"));
}

TEST_F(TraceTest, Tr4LetsEveryFiftiethLineThrough) {
  testutil::write_file("tra", "");
  testutil::write_file("tr4", "");
  trace_init("hoo");
  for (int i = 1; i <= 120; ++i) trace_print(0, "%d", i);
  trace_close(0);
  // Of 120 lines the 50th and 100th pass; the last 20 do not complete another fifty.
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\n50\n100"));
}

TEST_F(TraceTest, DumpNamesListsTheOpenCallsInnermostFirst) {
  testutil::write_file("tra", "");
  trace_init("hoo");
  trace_enter("a");
  trace_enter("b");
  ::testing::internal::CaptureStdout();
  trace_dump_names(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nb\na");
}

}  // namespace
