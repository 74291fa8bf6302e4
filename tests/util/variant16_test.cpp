// The 16-bit builds of the library: one test program per build, each linked
// with that build (hook, dorvpmdb, srcscan, evalmod).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/util/support.h"
#include "util/variant.h"

#if UTIL_HAS_FAULT_LOG
#include "util/fault.h"
#endif
#if UTIL_HAS_TRACE
#include "util/trace.h"
#endif
#if !defined(UTIL_VARIANT_DORVPMDB)
#include "util/zfile.h"
#endif
#if defined(UTIL_VARIANT_SRCSCAN)
#include "util/futil.h"
#endif
#if defined(UTIL_VARIANT_SRCSCAN) || defined(UTIL_VARIANT_EVALMOD)
#include "util/dllist.h"
#endif

// Checks how fault records, trace files, the allocation wrappers, path lists and list items behave
// in the 16-bit builds, with the variant macros choosing the tests that are compiled. Tests that
// produce files call the library first, then compare the whole text of error.lst or a .trc file
// with an expected string. The two record helpers build that text for different builds, whose
// layouts differ. Trace and search-path state belongs to the library and not to a test object, so
// the fixture resets it after each test.
static_assert(UTIL_16BIT == 1, "a 16-bit build");

namespace {

using testutil::on_disk;
using testutil::read_file;

class Build16 : public testutil::TempDirTest {
 protected:
  // These calls take no handle: what trace_init or add_default_directory set up in one test would
  // otherwise still be there in the next.
  void TearDown() override {
#if UTIL_HAS_TRACE
    trace_reset();
#endif
#if defined(UTIL_VARIANT_SRCSCAN)
    clear_search_paths();
#endif
    TempDirTest::TearDown();
  }
};

#if defined(UTIL_VARIANT_HOOK) || defined(UTIL_VARIANT_DORVPMDB)
// In these builds a record ends with its message and has no newline after it: "\n", time,
// "\n\thook\t212\n\n\tno partner".
std::string record(const char* file, int line, const std::string& message) {
  return on_disk("\n" + std::string(testutil::kFixedTimeText) + "\n\t" + file + "\t" +
                 std::to_string(line) + "\n\n\t" + message);
}

TEST_F(Build16, RecordsHaveAnEmptyLineBeforeTheMessageAndNoneAfter) {
  // Two reports in a row show where one record ends: the newline that opens the second must
  // directly follow "no partner".
  report_fault("hook", 212, "no %s", "partner");
  report_fault("hook", 213, "second");
  EXPECT_EQ(read_file("error.lst"), record("hook", 212, "no partner") + record("hook", 213, "second"));
}

TEST_F(Build16, MessagesGetTheLargerBlock) {
  // 5000 characters go in and 4095 come out, the most a 4096-byte buffer holds beside its
  // terminating zero.
  std::string longer(5000, 'm');
  report_fault("pexu", 1, "%s", longer.c_str());
  EXPECT_EQ(read_file("error.lst"), record("pexu", 1, std::string(4095, 'm')));
}

TEST_F(Build16, VrnAbortExitsWithAFailure) {
  // This style starts the test program again for the death test, so vrn_abort ends a child process
  // and the parent goes on to read the record.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vrn_abort("pexu", 88, "bad block"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file("error.lst"), record("pexu", 88, "bad block"));
}
#endif

#if UTIL_HAS_TRACE
TEST_F(Build16, TraceMarkersOfThe16BitChannels) {
  testutil::write_file("tra", "");
  trace_init("hoo");
  trace_enter("outer");
  // The exit value is written as eight hex digits padded with zeros, so 0x10 becomes 00000010.
  trace_exit(static_cast<uintptr_t>(0x10));
  trace_close(0);
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\n-----> outer\n<----- outer (00000010)"));
}
#endif

#if defined(UTIL_VARIANT_HOOK)
TEST_F(Build16, AllocationsAndFreesAreTraced) {
  testutil::write_file("tra", "");
  trace_init("hoo");
  void* block = checked_malloc(10);
  zfree(block);
  EXPECT_EQ(checked_malloc(SIZE_MAX / 2), nullptr);
  trace_close(0);
  // The trace shows the size as an int, so the expected text is narrowed the same way: 2147483647
  // with a 32-bit size_t, -1 with a 64-bit one.
  std::string huge = std::to_string(static_cast<int>(SIZE_MAX / 2));
  EXPECT_EQ(read_file("hoo_0_0.trc"), on_disk("\nmalloced to 10"
                                              "\n-----> zfree"
                                              "\n<----- zfree (00000000)"
                                              "\nmalloced to " + huge));
  EXPECT_FALSE(testutil::file_exists("error.lst"));  // no record for a failed malloc
}
#endif

#if defined(UTIL_VARIANT_SRCSCAN)
// This build has no empty line before the message but ends the record with a newline, the reverse
// of the other layout.
std::string record(const char* file, int line, const std::string& message) {
  return on_disk("\n" + std::string(testutil::kFixedTimeText) + "\n\t" + file + "\t" +
                 std::to_string(line) + "\n\t" + message + "\n");
}

TEST_F(Build16, TheScannersOwnSourceLines) {
  EXPECT_EQ(checked_malloc(SIZE_MAX / 2), nullptr);
  void* block = checked_malloc(4);
  // A failed realloc leaves the old block allocated, which is why it is still freed below.
  EXPECT_EQ(checked_realloc(block, SIZE_MAX / 2), nullptr);
  zfree(block);
  std::string text;
  // 101 entries are more than the array takes, so the count must stop at PATH_MAX_ENTRIES and one
  // record is due.
  for (int i = 0; i < 101; ++i) text += "d;";
  std::string buffer(text.size() + 1, '\0');
  char* entries[PATH_MAX_ENTRIES];
  int count = 0;
  split_path_list(text.c_str(), buffer.data(), entries, &count);
  EXPECT_EQ(count, PATH_MAX_ENTRIES);
  // The bound is inclusive, so the loop adds one directory too many and only the last call is
  // refused.
  for (int i = 0; i <= PATH_MAX_ENTRIES; ++i) add_default_directory(std::to_string(i).c_str());
  EXPECT_EQ(read_file("error.lst"), record("zfile", 121, "out of memory") +
                                        record("zfile", 133, "out of memory") +
                                        record("futil", 107, "max path size reached") +
                                        record("futil", 262, "default path size limit reached"));
}

TEST_F(Build16, TheReporterWritesNoTraceLines) {
  testutil::write_file("tra", "");
  trace_init("cns");
  // The trace is open while the report is made, so an empty .trc file shows that the report went
  // to error.lst alone.
  report_fault("srcscan", 5, "x");
  trace_close(0);
  EXPECT_EQ(read_file("cns_0_0.trc"), "");
  EXPECT_EQ(read_file("error.lst"), record("srcscan", 5, "x"));
}
#endif

#if defined(UTIL_VARIANT_EVALMOD)
TEST_F(Build16, AllocationFailuresWriteNoRecord) {
  EXPECT_EQ(checked_malloc(SIZE_MAX / 2), nullptr);
  void* block = checked_malloc(4);
  EXPECT_EQ(checked_realloc(block, SIZE_MAX / 2), nullptr);
  zfree(block);
  EXPECT_FALSE(testutil::file_exists("error.lst"));
}
#endif

#if defined(UTIL_VARIANT_SRCSCAN) || defined(UTIL_VARIANT_EVALMOD)
TEST(Build16Lists, DllInitLeavesTheDataAlone) {
  DllItem item;
  // The item's own address serves as a recognisable value that dll_init must not overwrite while
  // it links the item to itself.
  item.data = &item;
  dll_init(&item);
  EXPECT_EQ(item.data, &item);
  EXPECT_EQ(item.next, &item);
  EXPECT_EQ(item.prev, &item);
}
#endif

}  // namespace
