// Filter sets over calls made by hand: loading and its refusals,
// activation, the entry and return verdicts, moves between the lists with
// their reports, show actions, and the sets the monitor switches between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/core/filter/sets.h"
#include "monitor/core/monitor.h"
#include "monitor/core/vocab.h"
#include "tests/filter/calls_fixture.h"
#include "tests/filter/parse_support.h"
#include "tests/util/temp_file.h"

namespace filter_test {
namespace {

// Copies the names in list order, so comparing the result with a vector checks the order of a list
// as well as its members.
std::vector<std::string> names_of(const Filterset::FilterList& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f->name);
  return out;
}

using Sets = FilterCalls;

// Without an "initial" line the first filter of the file starts active and the others passive.
// With one, the named filters start active, but in the order of their definitions: "initial c, a"
// gives a, c.
TEST_F(Sets, WhatIsActiveAfterTheLoad) {
  struct Case {
    const char* text;
    std::vector<std::string> active;
    std::vector<std::string> passive;
  };
  const Case cases[] = {
      {"Filter a ( ) { } Filter b ( ) { } Filter c ( ) { }", {"a"}, {"b", "c"}},
      {"initial b; Filter a ( ) { } Filter b ( ) { }", {"b"}, {"a"}},
      {"initial c, a; Filter a ( ) { } Filter b ( ) { } Filter c ( ) { }", {"a", "c"}, {"b"}},
  };
  for (const Case& c : cases) {
    // The host is shared by the cases, so what an earlier one told it must go before the check for
    // silence.
    host->told.clear();
    auto set = load_ok(c.text);
    EXPECT_EQ(names_of(set->active()), c.active) << c.text;
    EXPECT_EQ(names_of(set->passive()), c.passive) << c.text;
    // The load itself reports no moves.
    EXPECT_TRUE(host->told.empty()) << c.text;
  }
}

// A refusal shows twice: ok turns false, and the last line told to the host is "error:" with the
// message. The names in "initial", add, remove and "matched" must belong to filters of the same
// file, also when "matched" stands inside a combined expression, as in the case with &&.
TEST_F(Sets, RefusedFilesAnswerWithTheirLastMessage) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"initial x; Filter a ( ) { }", "initial filter x not specified"},
      {"Filter a ( ) { add c; }", "filter c not specified"},
      {"Filter a ( ) { returns: remove z; }", "filter z not specified"},
      {"Filter a ( g.matched > 2 ) { }", "filter g not specified"},
      {"Filter a ( to.id == 1 && g.matched > 2 ) { }", "filter g not specified"},
      {"Filter a ( ) { } Filter a ( ) { }", "file line 01: Duplicate filtername"},
  };
  for (const Case& c : cases) {
    host->told.clear();
    // Starts as true, so that false can come from nothing but the load.
    bool ok = true;
    auto set = load(c.text, ok);
    EXPECT_FALSE(ok) << c.text;
    ASSERT_FALSE(host->told.empty()) << c.text;
    EXPECT_EQ(host->told.back(), std::string("error:") + c.error) << c.text;
  }
  bool ok = true;
  // load() takes a text, so the unreadable file is reached by building the set directly on a path
  // in the folder that was not written.
  const std::string missing = (folder / "none.flt").string();
  Filterset set(missing, *host, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(host->told.back(), "error:Failed to open " + missing);
}

// Keep and stop are independent: a call starts as kept and not stopped, "exclude" clears the first
// and "stop" sets the second, so "{ stop; exclude; }" gives false and true. Actions behind
// "returns:" leave the entry verdict alone, which is why "{ returns: exclude; }" still keeps the
// call.
TEST_F(Sets, StopAndExcludeDecideTheEntryAndTheReturn) {
  struct Case {
    const char* actions;
    bool keep;
    bool stop;
    bool stop_at_return;
  };
  const Case cases[] = {
      {"{ }", true, false, false},
      {"{ stop; }", true, true, false},
      {"{ exclude; }", false, false, false},
      {"{ stop; exclude; }", false, true, false},
      {"{ returns: stop; }", true, false, true},
      {"{ exclude; returns: stop; }", false, false, true},
      {"{ returns: exclude; }", true, false, false},
  };
  for (const Case& c : cases) {
    auto set = load_ok(std::string("Filter f ( to.class.name == Stack ) ") + c.actions);
    mdesc& m = call(push, &global(), heap);
    CallDecision entry;
    set->evaluate(m, entry);
    EXPECT_EQ(entry.keep, c.keep) << c.actions;
    EXPECT_EQ(entry.stop, c.stop) << c.actions;
    // evaluate() left the return actions of the matching filter in m.exit_actions. They run into a
    // decision of their own, so that a stop from the entry cannot pass for one at the return.
    CallDecision exit;
    set->run_exit_actions(m.exit_actions, m, exit);
    EXPECT_EQ(exit.stop, c.stop_at_return) << c.actions;
    // A call the expression does not hold for keeps no return actions.
    mdesc& other = call(move, heap, child);
    CallDecision on_point;
    set->evaluate(other, on_point);
    EXPECT_TRUE(on_point.keep && !on_point.stop) << c.actions;
    EXPECT_TRUE(other.exit_actions.empty()) << c.actions;
    // Two calls were made in this round, so two are popped, and the next case starts from the same
    // stack.
    pop();
    pop();
  }
}

// Both a and b ask for c during one call. The move is reported once, and c itself has no say in
// that call, although it stands after both of its adders.
TEST_F(Sets, AddedFiltersDecideFromTheNextCallOnAndAreReportedOnce) {
  auto set = load_ok(
      "initial a, b;"
      "Filter a ( to.class.name == Stack ) { add c; }"
      "Filter b ( to.class.name == Stack ) { add c; }"
      "Filter c ( ) { stop; }");
  mdesc& m = call(push, &global(), heap);
  CallDecision d;
  set->evaluate(m, d);
  EXPECT_FALSE(d.stop);  // c is evaluated from the next call on
  EXPECT_EQ(host->told, std::vector<std::string>(
                            {"information:filter c added on call [[Global] -> Stack_1 Stack::push]"}))
      << host->told.size();
  // An added filter goes to the end of the active list, behind those that were there.
  EXPECT_EQ(names_of(set->active()), (std::vector<std::string>{"a", "b", "c"}));
  CallDecision next;
  // The same message is evaluated again as the next call. Now c stops it, while a and b match once
  // more and ask for a filter that is no longer passive.
  set->evaluate(m, next);
  EXPECT_TRUE(next.stop);
  // c is active now: adding it again is a failure, reported by each adder.
  EXPECT_EQ(host->told.back(), "information:Failed to find passive filter c when trying to add it");
}

// Follows two counts over three evaluations. In the first, me matches, so count sees me.matched as
// 1 and does not hold; the removal then sets the count of me back to 0. In the second and third,
// me is passive and its count stays 0, so count holds both times and ends at 2.
TEST_F(Sets, AFilterThatRemovesItselfIsEvaluatedOnce) {
  auto set = load_ok("initial me, count; Filter me ( ) { remove me; } Filter count ( me.matched == 0 ) { }");
  mdesc& m = call(push, &global(), heap);
  CallDecision d;
  set->evaluate(m, d);
  EXPECT_EQ(host->told.back(), "information:filter me removed on call [[Global] -> Stack_1 Stack::push]");
  EXPECT_EQ(names_of(set->passive()), (std::vector<std::string>{"me"}));
  EXPECT_EQ(set->find_filter("me")->match_count, 0);
  // The report of the removal is cleared away, so that the silence checked below covers the two
  // later evaluations alone.
  host->told.clear();
  set->evaluate(m, d);
  set->evaluate(m, d);
  EXPECT_TRUE(host->told.empty());
  // On the first call "me" had matched once when "count" looked.
  EXPECT_EQ(set->find_filter("count")->match_count, 2);
  // Removing a passive filter fails with the Part's text.
  auto other = load_ok("Filter a ( ) { remove b; } Filter b ( ) { }");
  other->evaluate(m, d);
  EXPECT_EQ(host->told.back(), "information:Failed to find passive filter b when trying to remove it");
}

// A "returns:" action does nothing at the entry except wait in the message's exit_actions; b moves
// when run_exit_actions is called. The report then says "on return" and has the arrow "<-" where
// an entry has "->".
TEST_F(Sets, ReturnActionsMoveFiltersWithReturnReports) {
  auto set = load_ok("Filter a ( to.class.name == Stack ) { returns: add b; } Filter b ( ) { }");
  mdesc& m = call(push, &global(), heap);
  CallDecision d;
  set->evaluate(m, d);
  EXPECT_TRUE(host->told.empty());
  ASSERT_EQ(m.exit_actions.size(), 1u);
  set->run_exit_actions(m.exit_actions, m, d);
  EXPECT_EQ(host->told.back(), "information:filter b added on return [[Global] <- Stack_1 Stack::push]");
}

// Compares the complete list of what the host was told, so an extra record or another order fails
// too. Some view words of the language differ from the names in the records: "creation" becomes
// tree, "message" becomes messages and "ordered" becomes objects, while "stack" and "reference"
// stay as they are.
TEST_F(Sets, ShowActionsAskForTheirRecords) {
  struct Case {
    const char* actions;
    std::vector<std::string> records;
  };
  // The called Point's caller is the heap Stack, within main on the global
  // object.
  const Case cases[] = {
      {"show globals;", {"globals_list"}},
      {"show to;", {"expanded_data:Point_1"}},
      {"show to.contents;", {"expanded_data:Point_1"}},
      {"show from;", {"expanded_data:Stack_1"}},
      {"show from.contents.to;", {"expanded_data:Stack_1"}},
      {"show to.autos;", {"autos_list:Point::move"}},
      {"show from.autos;", {"autos_list:Stack::push"}},
      {"showview stack; hideview creation;", {"showview:stack", "hideview:tree"}},
      {"showview message; showview ordered; hideview reference;",
       {"showview:messages", "showview:objects", "hideview:reference"}},
  };
  // The nesting matters: "show from.autos" takes the function of the message below the evaluated
  // one, so push must lie directly under move to give Stack::push.
  call(main_function, &global(), &global());
  call(push, &global(), heap);
  mdesc& m = call(move, heap, child);
  for (const Case& c : cases) {
    host->told.clear();
    auto set = load_ok(std::string("Filter f ( ) { ") + c.actions + " }");
    CallDecision d;
    set->evaluate(m, d);
    EXPECT_EQ(host->told, c.records) << c.actions;
  }
}

// Covers what "show from" and "show from.autos" pass over in silence. With the global object as
// caller neither gives a record; with a Stack as caller the object is shown, but its autos are not
// once its call has exited.
TEST_F(Sets, ShowActionsLeaveOutTheGlobalObjectAndExitedCalls) {
  mdesc& outer = call(push, &global(), heap);
  auto set = load_ok("Filter f ( ) { show from.autos; show from; }");
  CallDecision d;
  set->evaluate(outer, d);
  // The caller is the global object, and the message below is the pseudo
  // message, which has no function.
  EXPECT_TRUE(host->told.empty());
  mdesc& inner = call(move, heap, child);
  // Marks the caller's call as left while it still lies below inner. Of the two actions, "show
  // from" still gives its record because the Stack object is there, and "show from.autos" gives
  // none.
  outer.exited = 1;
  set->evaluate(inner, d);
  EXPECT_EQ(host->told, std::vector<std::string>{"expanded_data:Stack_1"});
}

// Each bracketed command is queued in the order of the actions, together with the address of the
// message it was met on. Queueing alone makes running() true, and clear() empties the queue.
TEST_F(Sets, SelfTestsAreQueuedWithTheirCall) {
  auto set = load_ok("Filter f ( ) { [ run ]; [ step ]; }");
  mdesc& m = call(main_function, &global(), &global());
  CallDecision d;
  set->evaluate(m, d);
  // The host's queue is held by pointer, so its presence is settled before the lines below reach
  // through it.
  ASSERT_NE(host->test, nullptr);
  ASSERT_EQ(host->test->queued().size(), 2u);
  EXPECT_EQ(host->test->queued()[0].command, "run");
  EXPECT_EQ(host->test->queued()[1].command, "step");
  EXPECT_EQ(host->test->queued()[1].message, &m);
  EXPECT_TRUE(host->test->running());
  host->test->clear();
  EXPECT_TRUE(host->test->queued().empty());
}

// The line stores the reply's name and text while the status is that of expanded data, then leaves
// kCmdMeta as the status. That is also why the second evaluation stores nothing: the status it
// finds is the one the first left, so the stored text stays "the text" and "other" is passed over.
TEST_F(Sets, MetaLinesStoreTheReplyAndLeaveTheMetaStatus) {
  auto set = load_ok("Filter f ( ) { [ # store ]; }");
  mdesc& m = call(main_function, &global(), &global());
  xdata.set_reply_name("expanded_data");
  xdata.set_reply_text("the text");
  xdata.set_status(kReplyExpandedData);
  CallDecision d;
  set->evaluate(m, d);
  EXPECT_EQ(host->meta.stored_name(), "expanded_data");
  EXPECT_EQ(host->meta.stored_text(), "the text");
  EXPECT_EQ(xdata.status(), kCmdMeta);
  // At another status nothing is stored; the status is the meta id again.
  xdata.set_reply_text("other");
  set->evaluate(m, d);
  EXPECT_EQ(host->meta.stored_text(), "the text");
  EXPECT_EQ(xdata.status(), kCmdMeta);
}

// The word must be "store" as a whole once blanks are dropped: "# st ore" stores, "#storeall" does
// not. Storing needs a creation or expanded data reply; at another status the line prints a
// message with the status number, such as 16 for a loaded filter. Other words, and a bare "#",
// neither store nor print.
TEST_F(Sets, MetaLinesByWordAndStatus) {
  struct Case {
    const char* line;
    int status;
    bool stores;
    const char* printed;
  };
  const Case cases[] = {
      {"#store", kReplyCreate, true, ""},
      {"# st ore", kReplyExpandedData, true, ""},
      {"#store", kReplyFilterLoaded, false, "\nInvalid store attempt on message type 16"},
      {"#store", kReplyError, false, "\nInvalid store attempt on message type 1024"},
      {"#print", kReplyCreate, false, ""},
      {"#storeall", kReplyCreate, false, ""},
      {"#", kReplyCreate, false, ""},
  };
  for (const Case& c : cases) {
    std::FILE* out = testutil::temp_file();
    ASSERT_NE(out, nullptr);
    // A new store for each case starts out empty, so a stored text can come from this line alone.
    MetaLineStore store(xdata, out);
    xdata.set_reply_name("name");
    xdata.set_reply_text("text");
    // Must be set anew in each round, since process() leaves kCmdMeta behind whatever the line
    // was.
    xdata.set_status(c.status);
    store.process(c.line);
    EXPECT_EQ(store.stored_text(), c.stores ? "text" : "") << c.line << " " << c.status;
    EXPECT_EQ(store.stored_name(), c.stores ? "name" : "") << c.line << " " << c.status;
    EXPECT_EQ(read_all(out), c.printed) << c.line << " " << c.status;
    EXPECT_EQ(xdata.status(), kCmdMeta) << c.line;
    std::fclose(out);
  }
}

// --- the monitor's sets ------------------------------------------------------------------------

class MonitorSets : public FilterCalls {
 protected:
  // sets_ is built on *host and on the address of word, so the base's set-up comes first, and the
  // pending bit that the sets switch is read straight from word.
  void SetUp() override {
    FilterCalls::SetUp();
    sets_ = std::make_unique<FilterSets>(*host, &word);
  }
  void TearDown() override {
    // The sets were given a reference to the host and tell it when they go, so they are destroyed
    // before the base takes down what it owns.
    sets_.reset();
    FilterCalls::TearDown();
  }
  // Writes the text under a fresh name, so that a path identifies one set in the checks. The
  // stream is a temporary and closes at the end of its statement, so the file is complete before
  // its path is handed out.
  std::string file(const std::string& text) {
    const std::string path = (folder / ("m" + std::to_string(files++) + ".flt")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  bool pending_flag() const { return (word & kMonFilterPending) != 0; }

  // Starts with other option bits set and the pending bit clear, which lets a test see that
  // switching the one leaves the others alone.
  std::uint32_t word = 0x2010;
  std::unique_ptr<FilterSets> sets_;
};

// Walks one FilterSets through its states, so each step relies on what the one before it left.
// unload_filter answers with the path of the set it gave up, or nullopt when there is none;
// switch_filter makes the pending state the current one and clears the flag.
TEST_F(MonitorSets, LoadAndUnloadSequences) {
  const std::string a = file("Filter a ( ) { }");
  const std::string b = file("Filter b ( ) { }");
  const std::string bad = file("Filter ( ) { }");
  // Nothing loaded.
  EXPECT_EQ(sets_->unload_filter(), std::nullopt);
  // A pending set goes at once when unloaded; a second unload finds none.
  ASSERT_TRUE(sets_->load_filter(a));
  EXPECT_TRUE(pending_flag());
  EXPECT_EQ(sets_->unload_filter(), a);
  EXPECT_FALSE(pending_flag());
  EXPECT_EQ(sets_->pending(), nullptr);
  EXPECT_EQ(sets_->unload_filter(), std::nullopt);
  // A second load replaces the pending set.
  ASSERT_TRUE(sets_->load_filter(a));
  ASSERT_TRUE(sets_->load_filter(b));
  EXPECT_EQ(sets_->pending()->path(), b);
  sets_->switch_filter();
  ASSERT_NE(sets_->current(), nullptr);
  EXPECT_EQ(sets_->current()->path(), b);
  EXPECT_FALSE(pending_flag());
  // A refused file leaves what was there.
  EXPECT_FALSE(sets_->load_filter(bad));
  EXPECT_EQ(sets_->current()->path(), b);
  EXPECT_FALSE(pending_flag());
  // The current set goes at the next switch; until then a second unload
  // finds nothing more to unload.
  EXPECT_EQ(sets_->unload_filter(), b);
  // The flag is up although no file was loaded since the last switch: here it announces that the
  // current set is to go, which the next switch carries out.
  EXPECT_TRUE(pending_flag());
  EXPECT_EQ(sets_->unload_filter(), std::nullopt);
  sets_->switch_filter();
  EXPECT_EQ(sets_->current(), nullptr);
  EXPECT_FALSE(pending_flag());
  // With a current and a pending set, unloading lets the pending one in.
  ASSERT_TRUE(sets_->load_filter(a));
  sets_->switch_filter();
  ASSERT_TRUE(sets_->load_filter(b));
  // The answer is the path of the current set a, not of the waiting b, and b stays to be installed
  // by the switch.
  EXPECT_EQ(sets_->unload_filter(), a);
  sets_->switch_filter();
  EXPECT_EQ(sets_->current()->path(), b);
  // The other option bits stay as they were.
  EXPECT_EQ(word & ~kMonFilterPending, 0x2010u);
}

// The records in m.exit_actions belong to filters of the set that made them, so they may not
// outlive it. When the set is replaced while the call is still open, its message must lose them,
// and the "returns: stop" is then without effect.
TEST_F(MonitorSets, ASetReplacedBetweenEntryAndReturnRunsNoReturnAction) {
  ASSERT_TRUE(sets_->load_filter(file("Filter a ( ) { returns: stop; }")));
  // Makes the set current by hand. Without this it would still be pending at the first entry and
  // would leave no return action on m.
  sets_->switch_filter();
  mdesc& m = call(push, &global(), heap);
  CallDecision entry;
  sets_->evaluate_entry(m, entry);
  ASSERT_EQ(m.exit_actions.size(), 1u);
  // The next entry installs the new set: the old one and the records of its
  // filters go.
  const std::string next = file("Filter b ( ) { }");
  ASSERT_TRUE(sets_->load_filter(next));
  mdesc& inner = call(move, heap, child);
  CallDecision inner_entry;
  sets_->evaluate_entry(inner, inner_entry);
  EXPECT_EQ(sets_->current()->path(), next);
  // One set that had decided calls has gone, and the host was told of it once.
  EXPECT_EQ(host->frees, 1);
  EXPECT_TRUE(m.exit_actions.empty());
  CallDecision exit;
  sets_->run_exit_actions(m, exit);
  EXPECT_FALSE(exit.stop);
}

// The counterpart of the test before: sets that go without having decided must not touch the
// messages. Dropping the refused file's set and then b leaves the host's count at 0 and the record
// made by a on m, so a still stops the return.
TEST_F(MonitorSets, SetsThatNeverDecidedLeaveTheCurrentSetsReturnActions) {
  ASSERT_TRUE(sets_->load_filter(file("Filter a ( ) { returns: stop; }")));
  sets_->switch_filter();
  mdesc& m = call(push, &global(), heap);
  CallDecision entry;
  sets_->evaluate_entry(m, entry);
  // A refused file, and a pending set replaced by another, go before they
  // ever decided.
  EXPECT_FALSE(sets_->load_filter(file("Filter ( ) { }")));
  ASSERT_TRUE(sets_->load_filter(file("Filter b ( ) { }")));
  ASSERT_TRUE(sets_->load_filter(file("Filter c ( ) { }")));
  EXPECT_EQ(host->frees, 0);
  ASSERT_EQ(m.exit_actions.size(), 1u);
  CallDecision exit;
  // The third file's set is still pending here, as no entry or switch came after its load, so the
  // return is decided by a, which is still current.
  sets_->run_exit_actions(m, exit);
  EXPECT_TRUE(exit.stop);
}

// Two entries on the same message. At the first the set is still pending, so nothing stops the
// call. At the second the set stops it, and the kinds word, now holding kExMembers, drops it
// because push is a member function: stop comes from the filter and the lost keep from the kinds.
TEST_F(MonitorSets, TheEntryVerdictIsTheSetsThenTheMessageKinds) {
  ASSERT_TRUE(sets_->load_filter(file("Filter a ( ) { stop; }")));
  // The pending set decides from the switch after this entry on.
  mdesc& m = call(push, &global(), heap);
  CallDecision first;
  sets_->evaluate_entry(m, first);
  EXPECT_FALSE(first.stop);
  *sets_->kinds().word() = kExMembers;
  CallDecision second;
  sets_->evaluate_entry(m, second);
  EXPECT_TRUE(second.stop);
  EXPECT_FALSE(second.keep);
}

}  // namespace
}  // namespace filter_test
