// "load_filter" and "unload_filter" over the exchange: the replies, the
// error texts of refused files, and the pending and current sets they
// leave.
#include <gtest/gtest.h>

#include <string>

#include "monitor/core/events.h"
#include "monitor/core/filter/selftest.h"
#include "monitor/core/filter/sets.h"
#include "monitor/core/monitor.h"
#include "monitor/core/view.h"
#include "tests/core/core_fixture.h"

namespace {

// Drives the filter commands through the exchange as a client would: ask() hands a command to
// xdata().receive_message and reads the reply from link_.sent, while sets() and pending_flag()
// look at the state it left behind in control().
class FilterCommands : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    make();
  }
  // A query outside any wait: the name and the text of its one reply.
  std::pair<std::string, std::string> ask(const std::string& command, const std::string& text = "") {
    // Replies of earlier commands go first, so that the size check below counts this command's
    // reply alone.
    link_.sent.clear();
    xdata().receive_message(command.c_str(), text.c_str());
    EXPECT_EQ(link_.sent.size(), 1u) << command;
    // EXPECT_EQ does not end the function, and back() on an empty vector is undefined, so a
    // missing reply yields a pair of empty strings.
    if (link_.sent.empty()) return {};
    const SentReply& r = link_.sent.back();
    // A reply with count 0 carries no text; r.text is left unread and an empty string stands for
    // it.
    return {r.name, r.count == 0 ? std::string() : r.text};
  }
  FilterSets& sets() { return control().filters(); }
  bool pending_flag() { return (*control().switched_words().monitor & kMonFilterPending) != 0; }
};

TEST_F(FilterCommands, LoadAndUnloadAnswerWithThePath) {
  write("watch.flt", "initial Watch; Filter Watch ( to.class.name == Point ) { stop; show to.contents; }");
  EXPECT_EQ(ask("load_filter", "watch.flt"), std::make_pair(std::string("filter_loaded"), std::string()));
  // ASSERT rather than EXPECT, because the next line dereferences the pending set.
  ASSERT_NE(sets().pending(), nullptr);
  EXPECT_EQ(sets().pending()->path(), "watch.flt");
  EXPECT_TRUE(pending_flag());
  EXPECT_EQ(ask("unload_filter"), std::make_pair(std::string("filter_unloaded"), std::string()));
  EXPECT_EQ(sets().pending(), nullptr);
  EXPECT_FALSE(pending_flag());
  EXPECT_EQ(ask("unload_filter"), std::make_pair(std::string("error"), std::string("No filter installed")));
}

TEST_F(FilterCommands, RefusedFilesAnswerErrorAndLeaveTheSets) {
  write("good.flt", "Filter g ( ) { }");
  // A good set is pending before the refused files come, so the loop can tell "left as it was"
  // from "nothing there": the path must still be good.flt after each refusal.
  ASSERT_EQ(ask("load_filter", "good.flt").first, "filter_loaded");
  struct Case {
    const char* file;
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"bad.flt", "Filter f ( to.name = Foo ) { }",
       "filter f, in expression section, file line 01: Invalid query item at '=' (probably should be ==)"},
      {"initial.flt", "initial x; Filter a ( ) { }", "initial filter x not specified"},
      {"add.flt", "Filter a ( ) { add c; }", "filter c not specified"},
      {"empty.flt", "", "file line 01: Invalid filter format, symbol ''"},
      {"percent.flt", "Filter %s ( ) { }", "file line 01: Invalid filtername"},
  };
  for (const Case& c : cases) {
    write(c.file, c.text);
    EXPECT_EQ(ask("load_filter", c.file), std::make_pair(std::string("error"), c.error)) << c.text;
    ASSERT_NE(sets().pending(), nullptr);
    EXPECT_EQ(sets().pending()->path(), "good.flt");
  }
  // The whole name must come back: 15 characters of "Failed to open " and 300 of the name make a
  // text of 315, with nothing cut off.
  const std::string long_name(300, 'n');
  EXPECT_EQ(ask("load_filter", long_name), std::make_pair(std::string("error"), "Failed to open " + long_name));
  EXPECT_TRUE(pending_flag());
}

TEST_F(FilterCommands, TheControllersHostWritesRecordsAndEmptiesTheQueueAtBatchEnd) {
  EventManager& events = control().events();
  ControlFilterHost& host = control().filter_host();
  events.start_run();
  events.begin_batch(nullptr);
  host.showview("stack");
  host.hideview("tree");
  host.information("filter a added on call");
  // The walk below takes its bound from this count, so a wrong count ends the test here.
  ASSERT_EQ(xdata().event_count(), 3);
  std::vector<std::string> fields;
  // After the header each record is two zero-terminated strings, its name and its text, so three
  // records give six fields. Each step is the field's length plus one for its terminator.
  const char* p = xdata().reply_text() + kBatchHeaderSize;
  for (int i = 0; i < 2 * xdata().event_count(); ++i) {
    fields.emplace_back(p);
    p += fields.back().size() + 1;
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"showview", "stack", "hideview", "tree", "information",
                                               "filter a added on call"}));
  // The queue is made on first use (its log emptied) and empties when the
  // batch has gone.
  write("monitor.st", "old");
  SelfTest& queue = host.self_test();
  EXPECT_EQ(read("monitor.st"), "");
  ASSERT_TRUE(queue.add_test("run", nullptr));
  EXPECT_EQ(queue.queued().size(), 1u);
  // "continue" is given to the link before the batch ends, and the queue is looked at after
  // end_batch, since the emptying belongs to the batch's end.
  link_.command("continue");
  events.end_batch();
  EXPECT_TRUE(queue.queued().empty());
}

}  // namespace
