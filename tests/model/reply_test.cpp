// The bounded reply writer.
#include <gtest/gtest.h>

#include <string>

#include "monitor/model/reply.h"

namespace {

TEST(ReplyTest, DataLimit) {
  char start[4] = {};
  EXPECT_EQ(within_data_limit(start, start + 99499), 1);
  EXPECT_EQ(within_data_limit(start, start + 99500), 0);
  EXPECT_EQ(within_limit(start, start + 9, 10), 1);
  EXPECT_EQ(within_limit(start, start + 10, 10), 0);
  EXPECT_EQ(max_data_size(), 99500u);
}

TEST(ReplyTest, RecordsAreWholeOrLeftOut) {
  ReplyBuffer reply(32, 10);
  ReplyWriter& w = reply.writer();
  EXPECT_TRUE(w.record("%s;", "abcd"));   // 5
  EXPECT_TRUE(w.record("%s;", "efgh"));   // 10: exactly the limit
  EXPECT_FALSE(w.record("%s;", "i"));     // would pass it
  EXPECT_TRUE(w.full());
  EXPECT_FALSE(w.record("%s", ""));       // nothing after a refused record
  EXPECT_STREQ(reply.str(), "abcd;efgh;");
  EXPECT_TRUE(w.tail("0"));               // the reserve takes the terminator
  EXPECT_STREQ(reply.str(), "abcd;efgh;0");
  EXPECT_FALSE(w.tail("%s", std::string(40, 'x').c_str()));  // past the capacity: left out
  EXPECT_STREQ(reply.str(), "abcd;efgh;0");
}

// Plain texts follow the records' rule: whole, up to the limit, and
// nothing after one was left out.
TEST(ReplyTest, TextsAreWholeOrLeftOut) {
  ReplyBuffer reply(32, 10);
  ReplyWriter& w = reply.writer();
  EXPECT_TRUE(w.text("abcd;"));
  EXPECT_TRUE(w.text(""));
  EXPECT_TRUE(w.text("efgh;"));  // exactly the limit
  EXPECT_FALSE(w.text("i"));
  EXPECT_TRUE(w.full());
  EXPECT_FALSE(w.text(""));
  EXPECT_STREQ(reply.str(), "abcd;efgh;");
  EXPECT_EQ(w.length(), 10u);
  ReplyBuffer none(0, 0);
  EXPECT_FALSE(none.writer().text(""));
}

TEST(ReplyTest, FullSizeReply) {
  ReplyBuffer reply;
  ReplyWriter& w = reply.writer();
  std::string record(99, 'r');
  record += ';';
  int written = 0;
  while (w.record("%s", record.c_str())) ++written;
  EXPECT_EQ(written, 995);
  EXPECT_EQ(w.length(), 99500u);
  EXPECT_TRUE(w.tail("0"));
  EXPECT_EQ(w.length(), 99501u);
}

TEST(ReplyTest, NarrowedLimitAndAppend) {
  char buffer[64] = "head;";
  ReplyWriter w = ReplyWriter::append_to(buffer, sizeof buffer, 40);
  EXPECT_EQ(w.length(), 5u);
  std::size_t old = w.narrow_limit(8);
  EXPECT_TRUE(w.record("ab;"));
  EXPECT_FALSE(w.record("cd;"));
  w.restore_limit(old);
  EXPECT_EQ(w.limit(), 40u);
  EXPECT_STREQ(buffer, "head;ab;");
}

}  // namespace
