// The client's batch reader against batches that the monitor's exchange
// builds, and against broken layouts.
#include "tests/client/batch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "monitor/core/control.h"
#include "tests/core/fake_link.h"

namespace {

using monclient::decode_event_batch;
using monclient::EventBatch;

TEST(ClientBatch, ReadsWhatTheExchangeSends) {
  FakeLink link;
  Xdata xdata(link);
  link.attach(&xdata);
  Control control(0, xdata);
  xdata.connect("topic");
  link.command("step");
  // Three events of different shapes go into one batch: a name with formatted fields, a bare name,
  // and a name with free text. The batch is sent once, so one message should carry them all.
  xdata.begin_batch();
  xdata.add_event_name("create");
  xdata.add_event_text("%s;%d;", "Shape", 1);
  xdata.add_break();
  xdata.add_information("%s", "stopping");
  xdata.send_batch();

  ASSERT_EQ(link.sent.size(), 1u);
  const std::vector<unsigned char>& view = link.view();
  EventBatch batch;
  std::string error;
  // The batch starts 32 bytes into the view, behind the reply's name.
  ASSERT_TRUE(decode_event_batch(view.data() + 32, view.size() - 32, &batch, &error)) << error;
  EXPECT_EQ(batch.count, 3);
  ASSERT_EQ(batch.events.size(), 3u);
  EXPECT_EQ(batch.events[0].name, "create");
  EXPECT_EQ(batch.events[0].fields, "Shape;1;");
  EXPECT_EQ(batch.events[1].name, "break");
  EXPECT_EQ(batch.events[1].fields, "");
  EXPECT_EQ(batch.events[2].name, "information");
  EXPECT_EQ(batch.events[2].fields, "stopping");
  // The byte length leaves out the 14 bytes of batch header and the 32 of name, so adding both has
  // to give the size sent.
  EXPECT_EQ(batch.bytes + 14 + 32, link.sent[0].count);
}

struct Broken {
  const char* what;
  std::string bytes;
};

TEST(ClientBatch, RefusesBrokenLayouts) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside each literal; a plain C string would end at the first one.
  // In "fields cut short" the length 3 covers just "ab" and its NUL, so no fields follow the name.
  const Broken cases[] = {
      {"short header", "   1\0"s},
      {"count not a number", "  x1\0       4\0a\0b\0"s},
      {"count without its NUL", "   1x       4\0a\0b\0"s},
      {"length beyond the view", "   1\0     400\0a\0b\0"s},
      {"fields cut short", "   1\0       3\0ab\0c"s},
      {"count disagrees", "   2\0       4\0a\0b\0"s},
  };
  for (const Broken& c : cases) {
    EventBatch batch;
    std::string error;
    EXPECT_FALSE(decode_event_batch(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                    c.bytes.size(), &batch, &error))
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
