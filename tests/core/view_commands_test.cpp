// The data-view commands through the exchange: each command text against
// the reply it gets, view ids refused once freed or renewed, and the
// commands that need the program stopped.
#include <string>

#include "monitor/core/control.h"
#include "tests/core/views_fixture.h"

namespace {

class ViewCommands : public ViewTest {
 protected:
  // The base is set up first because the control is built on its xdata. The arguments are writable
  // arrays, since argv holds plain char pointers, and the count of 3 leaves out the closing null.
  void SetUp() override {
    ViewTest::SetUp();
    control = std::make_unique<Control>(0, xdata);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    char* argv[] = {program, topic, unused, nullptr};
    control->connect(3, argv);
    control->set_view_host(&host);
  }
  void TearDown() override {
    // The control refers to the fixture's xdata and host, so it goes before the base takes them
    // down.
    control.reset();
    ViewTest::TearDown();
  }

  // "reply name: text" of a command.
  std::string ask(const std::string& name, const std::string& text) {
    link.sent.clear();
    xdata.receive_message(name.c_str(), text.c_str());
    // A command must give exactly one reply. Otherwise the count is returned in its place, which
    // makes the caller's comparison fail and show the number.
    if (link.sent.size() != 1) return "replies: " + std::to_string(link.sent.size());
    // A reply that is a name only leaves the view's text as it was.
    if (link.sent[0].count == 0) return link.sent[0].name;
    return link.sent[0].name + ": " + link.sent[0].text;
  }
  // The id of an "expand_query" reply or of the view a text ends with.
  static std::string id_in(const std::string& reply) {
    // A view's reply ends in ";id;0", so the id sits between the last two semicolons. A range
    // question has it straight after the 16 characters of "expand_query: 0,", with two more
    // characters behind it, hence the size less 18.
    std::size_t end = reply.rfind(";0");
    std::size_t start = reply.rfind(';', end - 1);
    if (reply.rfind("expand_query: 0,", 0) == 0) return reply.substr(16, reply.size() - 18);
    return reply.substr(start + 1, end - start - 1);
  }

  std::unique_ptr<Control> control;
};

TEST_F(ViewCommands, ExpandAnswersTheViewOrARangeQuestion) {
  const std::string shown = ask("expand", "5,1,g_ptr,0");
  EXPECT_EQ(shown, "expanded_data: {Point/*g_ptr   @00010100/${int/x/1/}{int/y/2/}#/};" + id_in(shown) + ";0");
  std::string query = ask("expand", "5,1,g_arr21,0");
  ASSERT_EQ(query.rfind("expand_query: 0,", 0), 0u) << query;
  const std::string id = id_in(query);
  // The array has 21 elements, so the range 19 to 30 is cut to 19 and 20. The answer keeps the id
  // that the question gave out.
  EXPECT_EQ(ask("expand_query_response", "0," + id + ",19,30"),
            "expanded_data: {int [21]/g_arr21    @00010400/${int/g_arr21[19]/19/}{int/g_arr21[20]/20/}#;" + id +
                ";0");
  EXPECT_EQ(ask("expand", "5,1,g_int,0"), "error: Can't expand type any further");
  EXPECT_EQ(ask("expand", "5,0,g_ptr,0"), "error: Invalid id");
  EXPECT_EQ(ask("expand", ""), "error: Invalid id");
  EXPECT_EQ(ask("expand_query_response", "0,0,1,2"), "error: Invalid id");
  EXPECT_EQ(ask("expand_query_response", "0,abcd,1,2"), "error: Invalid dataview id");
  // The two views are those of g_ptr and g_arr21; the refused requests have added none.
  EXPECT_EQ(control->dataviews().size(), 2u);
}

TEST_F(ViewCommands, UpdateShowsTheProgramsValuesAndReplaceWritesThem) {
  std::string shown = ask("expand", "5,1,g_holder,0");
  const std::string id = id_in(shown);
  // The program's memory changes after the view was made, so the 44 in the next reply proves that
  // an update reads the value again.
  word(kData + 0x604, 44);
  EXPECT_EQ(ask("update_dataview", id),
            "dataview_updated: {Holder/*g_holder   @00010600/${Point */p/00010100/}{int/n/44/}#/};" + id + ";0");
  EXPECT_EQ(ask("replace_value", "0," + id + ",n,0x10"), "value_replaced: 16");
  EXPECT_EQ(memory.word_at(kData + 0x604), 16u);
  EXPECT_EQ(ask("replace_value", "0," + id + ",n,abc"), "error: Invalid replacement value");
  EXPECT_EQ(ask("replace_value", "0," + id + ",n"), "error: Invalid replacement value");
  EXPECT_EQ(ask("replace_value", "0,abcd,n,1"), "error: Invalid dataview id");
  // Once the program runs, even a well-formed value is refused and the word stays 16. A bad view
  // id still gets its own error from an update.
  host.stopped = false;
  EXPECT_EQ(ask("replace_value", "0," + id + ",n,1"), "error: Not available when application is waiting");
  EXPECT_EQ(memory.word_at(kData + 0x604), 16u);
  EXPECT_EQ(ask("update_dataview", "0"), "error: Invalid dataview id");
  EXPECT_EQ(ask("update_dataview", "abcd"), "error: Invalid dataview id");
}

TEST_F(ViewCommands, FreedAndRenewedViewsAreNotFound) {
  const std::string first = id_in(ask("expand", "5,1,g_holder,0"));
  const std::string second = id_in(ask("expand", "5,1,g_ptr,0"));
  EXPECT_EQ(ask("free_dataview", first), "dataview_free");
  EXPECT_EQ(ask("update_dataview", first), "error: Invalid dataview id");
  // Freeing a view twice gives the same reply both times, and the second attempt shows only in the
  // fault log. An id of 0 is refused outright.
  EXPECT_EQ(ask("free_dataview", first), "dataview_free");
  EXPECT_NE(fault_log().find("Unable to find dataview " + format_pointer(parse_hex32(first.c_str()))),
            std::string::npos)
      << fault_log();
  EXPECT_EQ(ask("free_dataview", "0"), "error: Invalid dataview id");
  control->renew_dataviews();
  EXPECT_EQ(ask("update_dataview", second), "error: Invalid dataview id");
  // Ids are not used again after a renewal, so an old id cannot reach a new view.
  const std::string third = id_in(ask("expand", "5,1,g_ptr,0"));
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(ask("free_all_dataviews", ""), "error: Internal Error");
  EXPECT_EQ(control->dataviews().size(), 0u);
}

TEST_F(ViewCommands, AViewThatFailsIsFreed) {
  // This view belongs to a call, named by its id in the second field. When the call has exited,
  // the next update fails and drops the view as well.
  const std::string id = id_in(ask("expand", "1," + format_hex32(call->id()) + ",p,0"));
  call->process_exit(nullptr, f, false);
  EXPECT_EQ(ask("update_dataview", id), "error: Function call not found on the stack");
  EXPECT_EQ(control->dataviews().size(), 0u);
}

TEST_F(ViewCommands, TheAutosListOfACallOrOfTheCurrentPosition) {
  const std::string autos = ask("list_autos", format_hex32(call->id()));
  EXPECT_EQ(autos.rfind("autos_list: {f/int/${int/local/6/}{Point */p/00010100/}{int/n/4/}#/};", 0), 0u) << autos;
  // 0 asks for the current position, which the host does not have yet, so it fails just like an
  // unknown id. Once the position is set, the same text gives the autos of that call.
  EXPECT_EQ(ask("list_autos", "0"), "error: Invalid message id");
  EXPECT_EQ(ask("list_autos", "7777"), "error: Invalid message id");
  host.position = call;
  EXPECT_EQ(ask("list_autos", "0").rfind("autos_list: {f/int/$", 0), 0u);
  host.stopped = false;
  EXPECT_EQ(ask("list_autos", "0"), "error: Not available when application is waiting");
}

TEST_F(ViewCommands, TheGlobalsListAndTheEvaluator) {
  const std::string globals = ask("list_globals", "");
  EXPECT_EQ(globals.rfind("globals_list: {Globals/*[Global]/${Point */g_ptr/00010100/}", 0), 0u) << globals;
  // The globals list is a view like any other, so its id serves to replace a value in it.
  const std::string id = id_in(globals);
  EXPECT_EQ(ask("replace_value", "0," + id + ",g_int,77"), "value_replaced: 77");
  EXPECT_EQ(ask("replace_value", "0," + id + ",g_none,77"), "error: Invalid replacement value");
  EXPECT_EQ(ask("evaluate", "1+1"), "error: Not supported for win32");
  host.stopped = false;
  // The check for a stopped program comes before the answer that evaluation is not supported.
  EXPECT_EQ(ask("evaluate", "1+1"), "error: Not available when application is waiting");
}

// Without a followed run the controller's state answers: no message is
// found and the program is not stopped.
TEST_F(ViewCommands, WithoutAFollowedRunTheControllerAnswers) {
  control->set_view_host(nullptr);
  EXPECT_EQ(ask("expand", "5,1,g_ptr,0").rfind("expanded_data: {Point/*g_ptr   @00010100/$", 0), 0u);
  EXPECT_EQ(ask("expand", "1," + format_hex32(call->id()) + ",p,0"),
            "error: Internal Error! Message not found on the stack");
  // The call exists in the fixture, yet the first refusal is about the program not being stopped.
  // With the control's own flag set, the look-up is reached and finds no such message.
  EXPECT_EQ(ask("list_autos", format_hex32(call->id())), "error: Not available when application is waiting");
  control->set_stopped_at_break(true);
  EXPECT_EQ(ask("list_autos", format_hex32(call->id())), "error: Invalid message id");
  EXPECT_EQ(ask("evaluate", ""), "error: Not supported for win32");
}

}  // namespace
