// The events of a run: which texts reach the batch and in what records, the
// object records' fields, and batches that would not fit whole.
#include "monitor/core/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/model/classes.h"
#include "monitor/model/options.h"
#include "tests/core/core_fixture.h"

namespace {

// The records of the batch in the view (the last reply the fake link copied).
std::vector<std::pair<std::string, std::string>> records_of(const std::vector<unsigned char>& view) {
  std::vector<std::pair<std::string, std::string>> out;
  // The view starts with a 32-byte header; the batch text follows it.
  const char* p = reinterpret_cast<const char*>(view.data()) + 32;
  const int count = std::atoi(p);
  // The count is text in a field of 14 bytes, so the first record starts at byte 46 of the view.
  p += 14;
  for (int i = 0; i < count; ++i) {
    // A record is two zero-terminated strings, name and fields. Empty fields still have their
    // terminator, hence the + 1 in both steps; without it the following records would be read out
    // of place.
    std::string name = p;
    p += name.size() + 1;
    std::string fields = p;
    p += fields.size() + 1;
    out.emplace_back(name, fields);
  }
  return out;
}

// Holds the option bits and excluded numbers that the event manager is given by address, so they
// have to live as long as it does.
class Events : public CoreTest {
 protected:
  EventManager& start(std::uint32_t option_bits = 0, std::vector<std::string> excluded = {}) {
    // Comes first because the manager is built on the exchange that make() creates.
    make();
    options_ = option_bits;
    excluded_ = std::move(excluded);
    events_ = std::make_unique<EventManager>(xdata(), &options_, &excluded_);
    events_->start_run();
    return *events_;
  }
  // Sends the batch, answered with "run", and gives its records.
  std::vector<std::pair<std::string, std::string>> send() {
    // Queued before the batch goes out, since the answer is looked for during the send.
    link_.command("run");
    const size_t before = link_.sent.size();
    events_->end_batch();
    // An empty batch is not sent, and the view would still hold an earlier reply, so the number of
    // replies decides and not the view.
    if (link_.sent.size() == before) return {};
    return records_of(link_.view());
  }

  std::uint32_t options_ = 0;
  std::vector<std::string> excluded_;
  std::unique_ptr<EventManager> events_;
  using Records = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(Events, AWarningUnderBreakOnInvalidStopsTheProgram) {
  EventManager& e = start(kOptBreakOnInvalid);
  // The warning gives two records, for the user interface and the program's output, and the option
  // adds the reason for the stop and the break after them.
  e.warning(3, "bad pointer %s", "p");
  EXPECT_EQ(send(), (Records{{"information", "bad pointer p"},
                             {"dorvout", "bad pointer p"},
                             {"information", "stopping : pointer warning"},
                             {"break", ""}}));
  EXPECT_TRUE(e.break_requested());
}

TEST_F(Events, WarningsOfExcludedNumbersAreLeftOut) {
  EventManager& e = start(0, {"3", "7"});
  e.warning(3, "three");
  e.warning(7, "seven");
  // 37 contains both excluded numbers, yet it passes: the numbers are compared whole.
  e.warning(37, "thirty-seven");
  EXPECT_EQ(send(), (Records{{"information", "thirty-seven"}, {"dorvout", "thirty-seven"}}));
}

TEST_F(Events, DeletionWarningsStopWhenTheirOptionSaysSo) {
  // Without their options the two warnings differ: the first also gives an information record, the
  // second goes to the output only. With them, both end in "stopping" and a break.
  const struct {
    std::uint32_t options;
    Records dwa;
    Records dwc;
  } cases[] = {
      {0, {{"dorvout", "A"}, {"information", "A"}}, {{"dorvout", "C"}}},
      {kOptBreakOnDwa | kOptBreakOnDwc,
       {{"dorvout", "A"}, {"information", "stopping : A"}, {"break", ""}},
       {{"dorvout", "C"}, {"information", "stopping : C"}, {"break", ""}}},
  };
  for (const auto& c : cases) {
    EventManager& e = start(c.options);
    e.deleted_while_active("%s", "A");
    EXPECT_EQ(send(), c.dwa) << c.options;
    // send() has closed the batch, so the second warning gets one of its own and its records can
    // be compared alone.
    e.begin_batch(nullptr);
    e.deleted_with_children("C");
    EXPECT_EQ(send(), c.dwc) << c.options;
  }
}

TEST_F(Events, SwitchesDecideWhatReachesTheBatch) {
  make();
  // Made without start_run(), unlike the one start() gives, to see the state before a run.
  EventManager e(xdata(), &options_, &excluded_);
  // Before a run only the program's output and the object records go in.
  e.information("i");
  e.error("e");
  e.warning(1, "w");
  // The argument looks like a format itself and must come out as "o %d"; formatting the text a
  // second time would spoil it.
  e.output("o %s", "%d");
  link_.command("run");
  xdata().send_batch();
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(records_of(link_.view()), (Records{{"dorvout", "o %d"}}));
  e.start_run();
  e.error("e");
  // Holds back the information record only while it is off; the error sent before it stays in the
  // batch.
  e.switches().user_interface = false;
  e.information("not sent");
  e.switches().user_interface = true;
  link_.command("run");
  e.end_batch();
  EXPECT_EQ(records_of(link_.view()), (Records{{"error", "e"}, {"dorvout", "e"}}));
}

TEST_F(Events, ARecordWithNoBatchOpenOpensOne) {
  EventManager& e = start();
  link_.command("run");
  e.end_batch();  // nothing in it: nothing sent
  EXPECT_TRUE(link_.sent.empty());
  xdata().set_and_send("starting", "", 72, 0);  // a send closes the batch
  e.output("before the hit's batch");
  EXPECT_EQ(send(), (Records{{"dorvout", "before the hit's batch"}}));
}

TEST_F(Events, ObjectRecordsCarryTheirNamingFields) {
  EventManager& e = start();
  ClassDescriptor global_class{"[Global]", 0, 0};
  ClassDescriptor shape{"Shape", 16, 0x1000};
  RunObjects run(&global_class, true, &e);
  // The global object and this one both carry number 1 in the records, so a number names an object
  // only together with its class.
  auto* a = new Observer(run, nullptr, &shape, 0x1000, nullptr);
  auto* b = new Observer(run, nullptr, &shape, 0x2000, a);
  e.delete_record(*b);
  e.reparent(*b, run.global());
  e.mark_object(*a);
  // The first value is written in hexadecimal without a prefix, 0x2a as "2a", the line number 17
  // in decimal.
  e.sourceline(0x2a, "shapes.cpp", 17, *a);
  EXPECT_EQ(send(), (Records{{"delete", "Shape;2;2;0"},
                             {"reparent", "Shape;2;2;[Global];1;0;0"},
                             {"mark_object", "Shape;1;"},
                             {"sourceline", "2a;shapes.cpp;17;Shape;1;0"}}));
}

TEST_F(Events, LongTextsAreCutAtTheEventBuffer) {
  EventManager& e = start();
  e.information("%s", std::string(5000, 'x').c_str());
  Records r = send();
  ASSERT_EQ(r.size(), 1u);
  // One less than the buffer, which leaves room for the terminating zero.
  EXPECT_EQ(r[0].second.size(), EventManager::kTextSize - 1);
}

TEST_F(Events, ABatchThatWouldNotFitKeepsWholeRecordsAndSaysHowManyWentMissing) {
  EventManager& e = start();
  const std::string text(EventManager::kTextSize - 1, 'y');
  for (int i = 0; i < 60; ++i) e.output("%s", text.c_str());
  // Asked for when the batch is already full; it must still arrive, as the last record.
  e.break_record();
  Records r = send();
  ASSERT_GE(r.size(), 3u);
  // The two records that are not output are the notice and the break.
  const size_t kept = r.size() - 2;
  for (size_t i = 0; i < kept; ++i) EXPECT_EQ(r[i].second, text) << i;
  // The 60 outputs and the break make 61 events, and those beyond the kept outputs are counted.
  // With 40 kept the notice would say 21, although the break itself follows it.
  EXPECT_EQ(r[kept], (std::pair<std::string, std::string>{
                         "information", std::to_string(61 - kept) + " events left out"}));
  EXPECT_EQ(r[kept + 1].first, "break");
  // The header's count and length are the batch's own.
  const SentReply& sent = link_.sent.back();
  EXPECT_EQ(std::atoi(reinterpret_cast<const char*>(sent.view.data()) + 32),
            static_cast<int>(r.size()));
  EXPECT_LE(sent.count, 32u + Xdata::kTextSize);
}

TEST_F(Events, ASmallViewGetsAWholeBatchOfWholeRecords) {
  EventManager& e = start();
  link_.resize_view(4096);
  // With its name and two terminators a record takes 8 + 501 = 509 bytes. Twenty need 10180, so a
  // view of 4096 bytes holds seven at the most.
  const std::string text(500, 'z');
  for (int i = 0; i < 20; ++i) e.output("%s", text.c_str());
  Records r = send();
  ASSERT_GE(r.size(), 2u);
  // No break was asked for here, so the notice is the only extra record.
  const size_t kept = r.size() - 1;
  for (size_t i = 0; i < kept; ++i) EXPECT_EQ(r[i].second, text) << i;
  EXPECT_EQ(r[kept].second, std::to_string(20 - kept) + " events left out");
  // Nothing of the batch was cut by the copy into the view.
  EXPECT_LE(link_.sent.back().count, 4096u);
}

TEST_F(Events, AnExceptionIsAReplyOfItsOwnWithAWait) {
  EventManager& e = start();
  link_.command("run");
  // Goes out at once without end_batch(), which is why its answer is queued beforehand.
  e.exception("%lx,%s,", 0x401000ul, "f");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].name, "exception");
  EXPECT_EQ(link_.sent[0].text, "401000,f,");
}

}  // namespace
