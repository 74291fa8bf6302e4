// Data views of dbg_globals under Wine, through the test client: the
// globals list, expansions level by level, ranges, the huge array, the
// refusals, and the commands that need the program stopped at a break.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;

std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

// "name: text" of a reply; the view id a text ends with as "ID".
std::string shown(const std::optional<monclient::Message>& m) {
  // Lets a missing reply fail a comparison with readable text instead of reading an empty
  // optional.
  if (!m) return "(none)";
  // A reply that brings only a name leaves the text of an earlier exchange behind; it is shown as
  // empty so that it can't be taken for the answer.
  std::string text = m->text_left_over ? "" : m->text;
  // The search starts before the last semicolon and so finds the one in front of the id: in
  // "a;12;0" it starts at index 3, finds index 1 and replaces two characters, giving "a;ID;0".
  // Expected texts then hold whatever number the monitor hands out.
  if (text.size() > 4 && text.compare(text.size() - 2, 2, ";0") == 0) {
    std::size_t id = text.rfind(';', text.size() - 3);
    if (id != std::string::npos) text.replace(id + 1, text.size() - 3 - id, "ID");
  }
  return m->name + ": " + text;
}

// The view id of a reply text that ends with ";id;0" or of "0,id,0".
std::string id_of(const std::optional<monclient::Message>& m) {
  if (!m) return "";
  const std::string& t = m->text;
  // Cuts two characters from each end: "0,12,0" gives "12".
  if (m->name == "expand_query") return t.substr(2, t.size() - 4);
  // The same search as in shown(); the text has to end with ";id;0", so call this on replies that
  // carry a view.
  std::size_t id = t.rfind(';', t.size() - 3);
  return t.substr(id + 1, t.size() - 3 - id);
}

// One parameter set: a monitor and the ending of the debuggee build it loads. program is a
// function, so the path is worked out when a test starts and not during static initialisation.
struct Monitor {
  const char* label;
  std::string (*program)();
  const char* suffix;
};

// Fixture that leaves the program in its "running" notification, unanswered. Data can be viewed in
// that state, but commands that need a break are refused.
class Started : public ::testing::TestWithParam<Monitor> {
 protected:
  // Loads dbg_globals and answers the notifications up to the one that
  // tells the process runs: its images are loaded and its data is there.
  void SetUp() override {
    run_.emplace(GetParam().program());
    ASSERT_TRUE(run_->connect()) << run_->client().last_error();
    monclient::Client& c = run_->client();
    ASSERT_EQ(c.poke("load", debuggee(std::string("dbg_globals") + GetParam().suffix)), 0x8000);
    // Every earlier notification is answered with "run" to let the loading go on. Leaving the loop
    // at "running" without an answer keeps the process there for the test body; a timeout ends the
    // set-up as a failure.
    for (;;) {
      std::optional<monclient::Message> m = c.next_message(20000);
      ASSERT_TRUE(m.has_value());
      if (m->name == "information" && m->text == "running") break;
      ASSERT_EQ(c.poke("run", ""), 0x8000);
    }
  }
  // GoogleTest calls this after a failed SetUp too, so run_ may still be empty. The wait lets the
  // monitor end before the next test starts its own.
  void TearDown() override {
    if (!run_) return;
    monclient::Client& c = run_->client();
    c.poke("unload", "");
    c.wait_exit(20000);
  }
  std::string ask(const std::string& name, const std::string& text) {
    return shown(run_->client().query(name, text));
  }
  // For tests that need the raw reply, mostly to take a view id from it; ask() has already
  // replaced that id.
  std::optional<monclient::Message> query(const std::string& name, const std::string& text) {
    return run_->client().query(name, text);
  }

  std::optional<MonitorRun> run_;
};

TEST_P(Started, TheGlobalsList) {
  const std::string globals = ask("list_globals", "");
  // rfind with position 0 can match only at the start, so this is a "starts with" test; the file
  // uses it throughout.
  ASSERT_EQ(globals.rfind("globals_list: {Globals/*[Global]/$", 0), 0u) << globals;
  EXPECT_EQ(globals.substr(globals.size() - 8), "#/};ID;0") << globals;
  // The declarations are the readers' texts; a char array shows at most
  // its own characters.
  for (const char* item : {"{long/g_int/-42/}", "{long/h_long/123456/}", "{uns char/g_uchar/250/}",
                           "{char/g_char/99 'c'/}", "{double/h_double/30000000000.000000/}",
                           "{enum Colour/h_stray_colour/[Invalid Enum Value]/}",
                           "/h_bad_text/00000001  <Invalid Pointer>/}", "/h_null_text/00000000  <Invalid Pointer>/}",
                           "/h_short_text/", "  \"short\"/}", "{char[4]/h_unterminated/", "  \"abcd\"/}"})
    EXPECT_NE(globals.find(item), std::string::npos) << item << "\n" << globals;
}

TEST_P(Started, ExpansionsLevelByLevel) {
  // The first field selects where the name is looked up: 5 is used here with globals, 3 below with
  // an existing view's id, and 1 and 2 in AtBatches with a call and an object. The reply is kept
  // because its id is needed for the next level.
  std::optional<monclient::Message> store = query("expand", "5,1,g_store_ptr,0");
  const std::string text = shown(store);
  // Members, the member object, the static member of its own class (data
  // recursion inside it), the base and, at the top, the virtual base.
  EXPECT_EQ(text.rfind("expanded_data: {<class Store>/*g_store_ptr   @", 0), 0u) << text;
  for (const char* item : {"${long/level/0/}{<class Bin>/bin/${    <class Item>[3]/bin.items/",
                           "{static <class Store>/instance/$", "/instance.instance/* data recursion */}",
                           "{  <class Root>/Root/${    long/Root::root_value/0/}#/}",
                           "{  <class Shared>/Shared/${    long/Shared::shared_value/0/}#/}#/};ID;0"})
    EXPECT_NE(text.find(item), std::string::npos) << item << "\n" << text;
  const std::string bin = ask("expand", "3," + id_of(store) + ",bin,0");
  EXPECT_EQ(bin.rfind("expanded_data: {<class Bin>/*bin   @", 0), 0u) << bin;
  EXPECT_NE(bin.find("${<class Item>[3]/items/"), std::string::npos) << bin;
  // A class name in the last field casts the pointer: the void pointer is shown as a Store * with
  // the members of Store.
  const std::string cast = ask("expand", "5,1,g_store_void,Store");
  EXPECT_EQ(cast.rfind("expanded_data: {<Store *>/*g_store_void   @", 0), 0u) << cast;
  EXPECT_EQ(cast.substr(cast.find("/$"), 17), "/${long/level/0/}") << cast;

  std::string twenty = "expanded_data: {long[20]/g_array20    @";
  // Twenty elements are sent at once. The array of 21 below is answered with expand_query first,
  // so the two arrays test both sides of that limit.
  const std::string arrays = ask("expand", "5,1,g_array20,0");
  EXPECT_EQ(arrays.rfind(twenty, 0), 0u) << arrays;
  EXPECT_NE(arrays.find("${long/g_array20[0]/1/}{long/g_array20[1]/2/}{long/g_array20[2]/3/}{long/g_array20[3]/0/}"),
            std::string::npos)
      << arrays;
  // The last 30 characters start with the brace that closes element 18, which shows that element
  // 19 is a whole item and the last one.
  EXPECT_EQ(arrays.substr(arrays.size() - 30), "}{long/g_array20[19]/0/}#;ID;0") << arrays;

  std::optional<monclient::Message> asked = query("expand", "5,1,g_array21,0");
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->name, "expand_query");
  const std::string id = id_of(asked);
  // Both bounds are inclusive: 1 to 2 gives two elements.
  const std::string range = ask("expand_query_response", "0," + id + ",1,2");
  EXPECT_EQ(range.substr(range.find("/$")), "/${long/g_array21[1]/5/}{long/g_array21[2]/6/}#;ID;0") << range;
  // The same id serves a second range. The upper bound 40 is cut to the last index, 20, so two
  // elements come back and no error.
  const std::string tail = ask("expand_query_response", "0," + id + ",19,40");
  EXPECT_EQ(tail.substr(tail.find("/$")), "/${long/g_array21[19]/0/}{long/g_array21[20]/0/}#;ID;0") << tail;
}

TEST_P(Started, TheHugeArrayEndsOnWholeItems) {
  std::optional<monclient::Message> asked = query("expand", "5,1,h_huge,0");
  ASSERT_TRUE(asked.has_value());
  ASSERT_EQ(asked->name, "expand_query");
  // Asks for 30000 elements, more than the reply may hold, so the text has to be cut short.
  std::optional<monclient::Message> all = query("expand_query_response", "0," + id_of(asked) + ",0,29999");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->name, "expanded_data");
  EXPECT_LE(all->text.size(), 100000u);
  // The marker must stand as an item of its own, followed by the normal ending with the id of the
  // query. This is compared with the raw text, so the real id is used.
  const std::string end = "/Max Expand Size Exceeded!/}#;" + id_of(asked) + ";0";
  // Keeps the subtraction in the next line from wrapping below zero.
  ASSERT_GT(all->text.size(), end.size());
  EXPECT_EQ(all->text.substr(all->text.size() - end.size()), end);
}

TEST_P(Started, RefusalsAndCommandsThatNeedABreak) {
  EXPECT_EQ(ask("expand", "5,1,g_int,0"), "error: Can't expand type any further");
  // The brackets hold the pointer's value: 1 here and 0 for the null pointer in the next line, as
  // the globals list shows them.
  EXPECT_EQ(ask("expand", "5,1,h_bad_text,0"), "error: Invalid pointer [1]");
  EXPECT_EQ(ask("expand", "5,1,h_null_text,0"), "error: Invalid pointer [0]");
  EXPECT_EQ(ask("expand", "5,1,h_operation,0"), "error: It's not possible to expand function pointers");
  EXPECT_EQ(ask("expand", "5,1,h_anything,Nowhere"), "error: Failed to find class Nowhere");
  EXPECT_EQ(ask("expand", "5,1,g_nothing,0"), "error: Unable to expand this data item");
  EXPECT_EQ(ask("expand", "5,0,g_int,0"), "error: Invalid id");
  // The view is needed for its id in the member expansion, the refused edit and the release below.
  std::optional<monclient::Message> packet = query("expand", "5,1,g_packet,0");
  EXPECT_EQ(ask("expand", "3," + id_of(packet) + ",data,0"), "error: Array size 0");
  EXPECT_EQ(ask("update_dataview", "7777"), "error: Invalid dataview id");
  // These commands are refused because of the state SetUp leaves. ViewsOfACallAndOfTheObjects
  // sends replace_value and list_autos at a batch, where they are served.
  EXPECT_EQ(ask("replace_value", "0," + id_of(packet) + ",length,5"),
            "error: Not available when application is waiting");
  EXPECT_EQ(ask("list_autos", "0"), "error: Not available when application is waiting");
  EXPECT_EQ(ask("evaluate", "1"), "error: Not available when application is waiting");
  // Has to come after the other uses of the id. The reply is a name only, and the update that
  // follows shows that the id is no longer known.
  EXPECT_EQ(ask("free_dataview", id_of(packet)), "dataview_free: ");
  EXPECT_EQ(ask("update_dataview", id_of(packet)), "error: Invalid dataview id");
}

// --- at the batches of the program's calls ------------------------------------

// The message id of the call record of function in a batch ("" when none):
// the fifth field from the end.
std::string call_of(const monclient::Message& m, const std::string& function) {
  // Notifications without a batch have no call records.
  if (!m.events) return "";
  for (const monclient::Event& e : m.batch.events) {
    // The semicolons on both sides make the name match a whole field, so a longer name that
    // contains it is not taken.
    if (e.name.rfind("mInfo", 0) != 0 || e.fields.find(";" + function + ";") == std::string::npos) continue;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t semi; (semi = e.fields.find(';', start)) != std::string::npos; start = semi + 1)
      parts.push_back(e.fields.substr(start, semi - start));
    // The piece after the last semicolon counts as a field even when it is empty; counting from
    // the end depends on it. "a;b;c;d;e;f" has six fields, and the fifth from the end is "b".
    parts.push_back(e.fields.substr(start));
    if (parts.size() >= 5) return parts[parts.size() - 5];
  }
  return "";
}

// Continues from the unanswered notification of SetUp and stops the program at a batch with a
// wanted call.
class AtBatches : public Started {
 protected:
  // Answers the batches with "run" up to the one that records a call of
  // function; its message id.
  std::string run_to_call(const std::string& function) {
    monclient::Client& c = run_->client();
    for (;;) {
      // Answers whatever the program is waiting in, first the state left by SetUp, then each batch
      // without the call. The batch that matches is returned unanswered, so the program stays
      // stopped there; calling again resumes it. An empty result means a refused command, a
      // timeout or the end of the program.
      if (c.poke("run", "") != 0x8000) return "";
      std::optional<monclient::Message> m = c.next_message(30000);
      if (!m || m->name == "completed") return "";
      std::string id = call_of(*m, function);
      if (!id.empty()) return id;
    }
  }
};

TEST_P(AtBatches, ViewsOfACallAndOfTheObjects) {
  const std::string call = run_to_call("touch_third");
  ASSERT_FALSE(call.empty());
  EXPECT_EQ(ask("list_autos", call), "autos_list: {touch_third/long/${long/step/1/}#/};ID;0");
  // The refusal is about the type: step is a long, so the call and the name were found.
  EXPECT_EQ(ask("expand", "1," + call + ",step,0"), "error: Can't expand type any further");
  EXPECT_EQ(ask("list_autos", "7777"), "error: Invalid message id");
  // At the start the same command was refused because of the waiting state; at a batch the reply
  // is that it is not supported.
  EXPECT_EQ(ask("evaluate", "1"), "error: Not supported for win32");

  // The base pointer shows the whole Store: its Root part is known as part
  // of the object since its construction.
  const std::string root = ask("expand", "5,1,g_root_ptr,0");
  EXPECT_EQ(root.rfind("expanded_data: {<class Store>/*g_root_ptr   @", 0), 0u) << root;
  EXPECT_NE(root.find("${long/level/1/}"), std::string::npos) << root;
  // g_store is the second Store made ("%s;%d;%lx;" each, then "0"); its
  // view is edited through a member path.
  std::optional<monclient::Message> stores = query("list_objects", "Store");
  ASSERT_TRUE(stores.has_value());
  std::vector<std::string> fields;
  // Only pieces that end with a semicolon are taken, so the closing "0" is left out. Two objects
  // of three fields give six, and fields[5] is the hex field of the second.
  for (std::size_t start = 0, semi; (semi = stores->text.find(';', start)) != std::string::npos; start = semi + 1)
    fields.push_back(stores->text.substr(start, semi - start));
  ASSERT_EQ(fields.size(), 6u) << stores->text;
  std::optional<monclient::Message> object = query("expand", "2," + fields[5] + ",g_store,0");
  const std::string object_text = shown(object);
  EXPECT_EQ(object_text.rfind("expanded_data: {<class Store>/*g_store @", 0), 0u) << object_text;
  EXPECT_NE(object_text.find("${long/level/1/}"), std::string::npos) << object_text;
  // The dot leads into the member object bin. An unknown member on the same path is refused in the
  // next line.
  EXPECT_EQ(ask("replace_value", "0," + id_of(object) + ",bin.count,9"), "value_replaced: 9");
  EXPECT_EQ(ask("replace_value", "0," + id_of(object) + ",bin.nothing,9"), "error: Invalid replacement value");

  // An edit is written into the program and read back at the next batch.
  std::optional<monclient::Message> globals = query("list_globals", "");
  // The edit goes through the id of the globals view, which is updated after the next stop.
  EXPECT_EQ(ask("replace_value", "0," + id_of(globals) + ",g_int,100"), "value_replaced: 100");
  // These views are opened before the program runs on, so that the updates below show their ids
  // outlive the stop and their contents are read afresh.
  std::optional<monclient::Message> array = query("expand", "5,1,g_array20,0");
  std::optional<monclient::Message> auto_view = query("expand", "5,1,g_store_ptr,0");
  const std::string next = run_to_call("touch_third");
  ASSERT_FALSE(next.empty());
  const std::string refreshed = ask("update_dataview", id_of(globals));
  // The 102 builds on the edited 100, not on the -42 the program started with, so the edit reached
  // the program's memory before it ran on.
  EXPECT_NE(refreshed.find("{long/g_int/102/}"), std::string::npos) << refreshed;
  const std::string elements = ask("update_dataview", id_of(array));
  EXPECT_NE(elements.find("{long/g_array20[19]/2/}#;"), std::string::npos) << elements;
  const std::string store = ask("update_dataview", id_of(auto_view));
  EXPECT_NE(store.find("${long/level/2/}"), std::string::npos) << store;
  const std::string edited = ask("update_dataview", id_of(object));
  // The edited 9 is still there after the run, now read from the program.
  EXPECT_NE(edited.find("{    long/bin.count/9/}"), std::string::npos) << edited;
  // A message id of a call is good only until that call returns, unlike the view ids above.
  EXPECT_EQ(ask("list_autos", call), "error: Invalid message id") << "the first call has returned";
  EXPECT_EQ(ask("list_autos", next), "autos_list: {touch_third/long/${long/step/2/}#/};ID;0");
}

const Monitor kMonitors[] = {{"cv", linktest::monitor_cv, ".cv.exe"}, {"pdb", linktest::monitor_pdb, ".pdb.exe"}};

// The generator names each instance by its label, as in Both/Started.TheGlobalsList/cv, so labels
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, Started, ::testing::ValuesIn(kMonitors),
                         [](const ::testing::TestParamInfo<Monitor>& info) { return info.param.label; });
// A derived fixture is a suite of its own to GoogleTest and needs its own instantiation; the tests
// of Started are not repeated for it.
INSTANTIATE_TEST_SUITE_P(Both, AtBatches, ::testing::ValuesIn(kMonitors),
                         [](const ::testing::TestParamInfo<Monitor>& info) { return info.param.label; });

}  // namespace
