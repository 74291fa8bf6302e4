// Data views over a fake program: each expansion type, arrays and their
// ranges, base pointers, casts, every refusal, edits, views whose call or
// parent went, the autos and globals lists, and the registry's ids.
#include <string>

#include "monitor/model/bpset.h"
#include "tests/core/views_fixture.h"

namespace {

// The members of the Point at 0x10100, from "${" to the closing "#". The head with the
// expression's name and the tail with the id are added by each test.
constexpr const char* kPointAt100 = "${int/x/1/}{int/y/2/}#";

TEST_F(ViewTest, EachExpansionTypeFindsItsItem) {
  // This view is kept because the element case below names its parent by the view's id.
  Expand* holder_view = nullptr;
  EXPECT_EQ(global_view("g_holder", "", &holder_view),
            "{Holder/*g_holder   @00010600/${Point */p/00010100/}{int/n/3/}#/};ID;0");
  struct Case {
    int type;
    std::uint32_t id;
    const char* name;
    std::string expected;
  };
  // The meaning of id changes with the type: a call's message for the two auto types, an object, a
  // parent view, or a function for a typed address. The global cases pass 1.
  const Case cases[] = {
      {kExpandAuto, call->id(), "p", std::string("{Point/*p   @00010100/") + kPointAt100 + "/};ID;0"},
      {kExpandRecordAuto, call->id(), "p", std::string("{Point/*p   @00010100/") + kPointAt100 + "/};ID;0"},
      {kExpandObject, point_object->id(), "pt", std::string("{Point/*pt @00010100/") + kPointAt100 + "/};ID;0"},
      {kExpandElement, holder_view->id(), "p", std::string("{Point/*p   @00010100/") + kPointAt100 + "/};ID;0"},
      {kExpandGlobal, 1, "g_ptr", std::string("{Point/*g_ptr   @00010100/") + kPointAt100 + "/};ID;0"},
      // The typed address holds a pointer of the function's return type.
      {kExpandAddress, f->id(), "10040", "error:Can't expand type any further"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.type, c.id, c.name), c.expected) << c.type << " " << c.name;
  // The name "10040" is read as hexadecimal, and that address holds 0x10100. While f returned int
  // there was nothing to follow; once it returns Point *, the same input shows the Point.
  f->return_type.set_index(point_ptr);
  EXPECT_EQ(expand(kExpandAddress, f->id(), "10040"),
            std::string("{Point/*10040   @00010100/") + kPointAt100 + "/};ID;0");
}

TEST_F(ViewTest, TwentyElementsAreShownTwentyOneAskForARange) {
  // Twenty is the largest count shown without asking. At 21 the view is made and registered but
  // waits for reexpand.
  std::string twenty = "{int [20]/g_arr20    @00010300/$";
  for (int i = 0; i < 20; ++i) twenty += string_printf("{int/g_arr20[%d]/%d/}", i, i);
  EXPECT_EQ(global_view("g_arr20"), twenty + "#;ID;0");

  Expand* view = nullptr;
  EXPECT_EQ(global_view("g_arr21", "", &view), "query:");
  struct Range {
    int first, last;
    int shown_first, shown_last;
  };
  // Requests are fitted to indexes 0 to 20: first is held to that range, then last is brought down
  // to 20 or up to first. So -3..1 shows 0..1, 10..2 shows element 10 alone, and 40..50 shows
  // element 20 alone.
  const Range ranges[] = {{5, 7, 5, 7}, {19, 25, 19, 20}, {-3, 1, 0, 1}, {10, 2, 10, 10}, {40, 50, 20, 20}};
  for (const Range& r : ranges) {
    // One view takes all the ranges in turn, so an earlier choice must not linger in a later one.
    view->reexpand(host, r.first, r.last);
    std::string expected = "{int [21]/g_arr21    @00010400/$";
    for (int i = r.shown_first; i <= r.shown_last; ++i) expected += string_printf("{int/g_arr21[%d]/%d/}", i, i);
    EXPECT_EQ(text(*view), expected + "#;ID;0") << r.first << ".." << r.last;
  }
}

TEST_F(ViewTest, ABasePointerIntoAKnownObjectShowsTheWholeObject) {
  // The pointer holds 0x10204, yet the head shows 0x10200 and the Derived's own d appears, because
  // the object has an entry for its Base part.
  const std::string derived_text = "{Derived/*g_base   @00010200/${int/d/7/}{  Base/Base/${    int/Base::b/8/}#/}#/};ID;0";
  EXPECT_EQ(global_view("g_base"), derived_text);
  // Without that entry the address matches no known object, so the pointer's declared class is
  // shown at the address it holds.
  derived_object->remove_this_entry(kData + 0x204, base_class);
  EXPECT_EQ(global_view("g_base"), "{Base/*g_base   @00010204/${int/b/8/}#/};ID;0");
}

TEST_F(ViewTest, CharPointersShowOneItemCharArraysARange) {
  // The string in memory is "hello", but a char pointer is followed to a single char.
  EXPECT_EQ(global_view("g_text"), "{char/*g_text   @00011000/104 'h'/};ID;0");
  // Eight elements are within the limit of 20, so no range is asked for. Zero chars are shown as a
  // bare number, without a quoted character.
  EXPECT_EQ(global_view("g_chars"),
            "{char [8]/g_chars    @00010500/${char/g_chars[0]/104 'h'/}{char/g_chars[1]/105 'i'/}"
            "{char/g_chars[2]/0/}{char/g_chars[3]/0/}{char/g_chars[4]/0/}{char/g_chars[5]/0/}"
            "{char/g_chars[6]/0/}{char/g_chars[7]/0/}#;ID;0");
}

TEST_F(ViewTest, ACastNamesTheClassBehindAPointer) {
  EXPECT_EQ(global_view("g_void", "Point"), std::string("{<Point *>/*g_void   @00010100/") + kPointAt100 + "/};ID;0");
  // A cast of "0" is not looked up as a class name, unlike "Nowhere" below, and the pointer keeps
  // its void type.
  EXPECT_EQ(global_view("g_void", "0"), "{void/*g_void   @00010100/0/};ID;0");
  EXPECT_EQ(global_view("g_void", "Nowhere"), "error:Failed to find class Nowhere");
  // The class exists, so the refusal comes from the item: neither an int nor an array can take a
  // cast.
  EXPECT_EQ(global_view("g_int", "Point"), "error:Data item is not a pointer");
  EXPECT_EQ(global_view("g_arr20", "Point"), "error:Data item is not a pointer");
  std::string long_cast(100, 'C');
  // The message shows that the cast is cut to its first 63 characters before the search.
  EXPECT_EQ(global_view("g_void", long_cast.c_str()), "error:Failed to find class " + long_cast.substr(0, 63));
}

TEST_F(ViewTest, EachRefusalHasItsText) {
  struct Case {
    int type;
    std::uint32_t id;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {kExpandGlobal, 1, "g_bad", "error:Invalid pointer [500]"},
      {kExpandGlobal, 1, "g_lost", "error:Invalid pointer [500]"},
      {kExpandGlobal, 1, "g_int", "error:Can't expand type any further"},
      {kExpandGlobal, 1, "g_fn", "error:It's not possible to expand function pointers"},
      {kExpandGlobal, 1, "g_empty", "error:Array size 0"},
      {kExpandGlobal, 1, "g_voids", "error:Array size 0"},
      {kExpandGlobal, 1, "g_nothing", "error:Unable to expand this data item"},
      {kExpandAuto, call->id(), "nothing", "error:Unable to expand this data item"},
      {kExpandAuto, 0x7777, "p", "error:Internal Error! Message not found on the stack"},
      {kExpandObject, run->global().id(), "g", "error:It is not possible to expand the [Global] object"},
      {kExpandObject, 0x7777, "o", "error:Object does not exist"},
      {kExpandElement, 0x7777, "p", "error:Object does not exist"},
      {kExpandAddress, 0x7777, "10040", "error:Invalid id"},
      {7, 1, "g_ptr", "error:Unexpected Dorv Error - see log"},
      {0, 1, "g_ptr", "error:Unexpected Dorv Error - see log"},
  };
  // g_bad and g_lost give the same text although one holds a bad address and the other cannot be
  // read itself.
  for (const Case& c : cases) EXPECT_EQ(expand(c.type, c.id, c.name), c.expected) << c.type << " " << c.name;
  // Both unexpected types share one short reply, so the number that tells them apart is found in
  // the log.
  std::string log = fault_log();
  EXPECT_NE(log.find("Unexpected expansion type 7"), std::string::npos) << log;
  EXPECT_NE(log.find("Unexpected expansion type 0"), std::string::npos) << log;
  // None of the refused views was registered.
  EXPECT_EQ(views->size(), 0u);
}

TEST_F(ViewTest, ElementsOfARangeAreNamedByTheirIndex) {
  Expand* pointers = nullptr;
  // The two pointers are within the limit, so the range is displayed at once and its elements can
  // serve as parents.
  global_view("g_ptrs", "", &pointers);
  ASSERT_NE(pointers, nullptr);
  // An element is named by its whole expression with the index, just as the range displayed it.
  EXPECT_EQ(expand(kExpandElement, pointers->id(), "g_ptrs[0]"),
            std::string("{Point/*g_ptrs[0]   @00010100/") + kPointAt100 + "/};ID;0");
  // The declared element type is Point *, but a Derived is known at 0x10200, and the object found
  // there decides what is shown.
  EXPECT_EQ(expand(kExpandElement, pointers->id(), "g_ptrs[1]"),
            "{Derived/*g_ptrs[1]   @00010200/${int/d/7/}{  Base/Base/${    int/Base::b/8/}#/}#/};ID;0");
}

TEST_F(ViewTest, RefreshShowsWhatTheProgramHoldsNow) {
  Expand* view = nullptr;
  global_view("g_holder", "", &view);
  // The value changes after the view was built, so 30 can appear only if refresh reads memory
  // again.
  word(kData + 0x604, 30);
  EXPECT_EQ(text(*view, true), "{Holder/*g_holder   @00010600/${Point */p/00010100/}{int/n/30/}#/};ID;0");
}

TEST_F(ViewTest, EditsAreWrittenAndShownAsTheProgramHoldsThem) {
  Expand* object = nullptr;
  expand(kExpandObject, derived_object->id(), "dv", "", &object);
  struct Case {
    const char* element;
    const char* value;
    bool accepted;
    const char* shown;
    std::uint32_t address;
    std::uint32_t stored;
  };
  // The cases build on one another. Hexadecimal 0x2A stores 42 and octal 010 stores 8; "?::b"
  // reaches the same member as "Base::b". "12abc" is refused as a whole instead of being taken as
  // 12, so d keeps the 42 from the first case.
  const Case cases[] = {
      {"d", "0x2A", true, "42", kData + 0x200, 42},
      {"Base::b", "9", true, "9", kData + 0x204, 9},
      {"?::b", "010", true, "8", kData + 0x204, 8},
      {"nothing", "1", false, "", 0, 0},
      {"d", "12abc", false, "", kData + 0x200, 42},
  };
  for (const Case& c : cases) {
    ReplyBuffer out;
    EXPECT_EQ(object->replace(host, c.element, c.value, out.writer()), c.accepted) << c.element;
    EXPECT_STREQ(out.str(), c.shown) << c.element;
    // An address of 0 marks a case with no memory to check.
    if (c.address != 0) {
      EXPECT_EQ(memory.word_at(c.address), c.stored) << c.element;
    }
  }

  Expand* range = nullptr;
  global_view("g_arr20", "", &range);
  ReplyBuffer out;
  // Element 3 lies 3 * 4 = 12 bytes into the array. The first element is checked too, to catch a
  // write that ignored the index.
  EXPECT_TRUE(range->replace(host, "g_arr20[3]", "33", out.writer()));
  EXPECT_STREQ(out.str(), "33");
  EXPECT_EQ(memory.word_at(kData + 0x300 + 12), 33u);
  EXPECT_EQ(memory.word_at(kData + 0x300), 0u);
  ReplyBuffer refused;
  // One past the end is refused, although that address is mapped and holds a word.
  EXPECT_FALSE(range->replace(host, "g_arr20[20]", "1", refused.writer()));
}

TEST_F(ViewTest, AViewOfAnEndedCallSaysSo) {
  Expand* view = nullptr;
  // The view and the list below are both made while the call is still on the stack, so the test
  // covers displays that outlive their call.
  expand(kExpandAuto, call->id(), "p", "", &view);
  AutosList autos(host, call->id());
  ASSERT_EQ(autos.error(), nullptr);
  // The lambda returns a copy of the text because its buffer ends with it. The autos appear as
  // local, p, n, which matches rising frame offsets (-4, 8, 12) and not the order in which they
  // were added.
  EXPECT_EQ(normalised([&] {
              ReplyBuffer b;
              autos.format(host, b.writer());
              return std::string(b.str());
            }(),
                       autos.id()),
            "{f/int/${int/local/6/}{Point */p/00010100/}{int/n/4/}#/};ID;0");
  // After the exit the view and the list remain, and must answer with an error instead of reading
  // the old frame.
  call->process_exit(nullptr, f, false);
  EXPECT_EQ(text(*view), "error:Function call not found on the stack");
  EXPECT_EQ(text(autos, true), "error:Function call not found on the stack");
  // The view is still registered, but it no longer counts as a parent for new expansions.
  EXPECT_EQ(expand(kExpandElement, view->id(), "x"), "error:Object does not exist");
  // Emptying the recorder's freed list must not change the answer, so the view cannot depend on
  // anything kept there.
  recording.freed.clear();
  EXPECT_EQ(text(*view), "error:Function call not found on the stack");
}

TEST_F(ViewTest, AViewOfAnObjectThatWentSaysSo) {
  Expand* view = nullptr;
  expand(kExpandObject, point_object->id(), "pt", "", &view);
  // The view holds no claim on the object; once that is removed, the next display reports the
  // loss.
  ASSERT_TRUE(point_object->remove());
  EXPECT_EQ(text(*view), "error:Object does not exist");
}

TEST_F(ViewTest, IdsOfFreedViewsAndOfAnEarlierRegistryNameNothing) {
  Expand* parent = nullptr;
  global_view("g_holder", "", &parent);
  // Ids are copied out before the views go, since the view pointers dangle after a removal.
  const std::uint32_t parent_id = parent->id();
  Expand* child = nullptr;
  expand(kExpandElement, parent_id, "p", "", &child);
  EXPECT_TRUE(views->remove(parent_id));
  EXPECT_FALSE(views->remove(parent_id));
  EXPECT_EQ(views->find(parent_id), nullptr);
  // The child survives its parent's removal, but it can no longer be displayed because its data
  // was reached through the parent.
  EXPECT_EQ(text(*child), "error:Object does not exist");

  const std::uint32_t child_id = child->id();
  // The new registry is built before the old one is destroyed, so for a moment both use ids. The
  // old one then has to take back its own entries, which is why the size is 0 afterwards.
  views = std::make_unique<DataviewRegistry>(ids);
  EXPECT_EQ(ids.size(), 0u);
  Expand* later = nullptr;
  global_view("g_holder", "", &later);
  // Numbering goes on instead of starting again, so an id remembered from the old registry cannot
  // hit a new view.
  EXPECT_GT(later->id(), child_id);
  EXPECT_EQ(views->find(child_id), nullptr);
  const std::uint32_t later_id = later->id();
  views->free_all();
  EXPECT_EQ(views->find(later_id), nullptr);
}

TEST_F(ViewTest, TheAutosAndGlobalsLists) {
  AutosList autos(host, 0x7777);
  EXPECT_STREQ(autos.error(), "Function call not found on the stack");

  GlobalsList list;
  ReplyBuffer out;
  list.format(host, out.writer());
  const std::string text = out.str();
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("{Globals/*[Global]/${Point */g_ptr/00010100/}", 0), 0u) << text;
  EXPECT_NE(text.find("{int/g_int/5/}"), std::string::npos) << text;
  // The last 7 characters close the members and the item and give an id of 0, since this list was
  // not registered.
  EXPECT_EQ(text.substr(text.size() - 7), "#/};0;0") << text;
  ReplyBuffer replaced;
  EXPECT_TRUE(list.replace(host, "g_int", "-3", replaced.writer()));
  EXPECT_STREQ(replaced.str(), "-3");
  ReplyBuffer unknown;
  EXPECT_FALSE(list.replace(host, "g_none", "1", unknown.writer()));
  // A failed edit leaves its reason in the list, with the name that was asked for.
  EXPECT_STREQ(list.error(), "Unable to find g_none");
}

TEST_F(ViewTest, AHugeArrayEndsOnWholeItemsWithinTheRoom) {
  // Starting at 1000000 gives all the values seven digits, which the cut at the end of this test
  // relies on.
  for (std::uint32_t i = 0; i < kHugeCount; ++i) memory.put_word(kHuge + 4 * i, 1000000 + i);
  Expand* view = nullptr;
  EXPECT_EQ(global_view("g_huge", "", &view), "query:");
  view->reexpand(host, 0, kHugeCount - 1);
  ReplyBuffer out;
  view->format(host, out.writer());
  const std::string text = out.str();
  // The whole reply, with the note and the id at its end, has to stay within 100000 characters.
  EXPECT_LE(text.size(), 100000u);
  const std::string end = "/Max Expand Size Exceeded!/}#;" + format_hex32(view->id()) + ";0";
  ASSERT_GT(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // The item before the note is whole, and the note names the next index.
  std::size_t note = text.rfind("{int/g_huge[");
  // Looks back from the note for the close of the item before it.
  std::size_t last_item = text.rfind("/}", note);
  // The searched prefix is 12 characters long, so the index starts there, and stoi stops at the
  // bracket behind it.
  int shown = std::stoi(text.substr(note + 12));
  // Seven digits and the two closing characters make 9. If the note stands at index 3600, the item
  // before it must end with 1003599.
  EXPECT_EQ(text.substr(last_item - 7, 9), std::to_string(1000000 + shown - 1) + "/}");
  // An item with a four-digit index takes 27 characters, so well over 3500 fit in the room; a
  // smaller number would mean the output stopped too early.
  EXPECT_GT(shown, 3500);
}

TEST_F(ViewTest, LongNamesAreCut) {
  std::string name(300, 'n');
  // Built directly, since the error is all that matters and the view never needs to be registered.
  auto view = std::make_unique<Expand>(host, *views, kExpandGlobal, 1, name.c_str(), "");
  EXPECT_STREQ(view->error(), "Unable to expand this data item");
}

TEST_F(ViewTest, ViewEventsWriteTheirRecords) {
  // The events below collect in one batch, which is then read back from the link's reply text.
  events->begin_batch(nullptr);
  globals_list_event(*events, host);
  autos_list_event(*events, host, *call);
  expanded_data_event(*events, host, *views, *point_object);
  expanded_data_event(*events, host, *views, run->global());
  events->showview("classes");
  std::vector<std::string> names;
  // Skips the 14-byte batch header; the first record's name follows it.
  const char* p = xdata.reply_text() + 14;
  // A record is a name and its fields, each ended by a NUL, so the pointer moves past both strings
  // on each turn.
  for (int i = 0; i < xdata.event_count(); ++i) {
    names.emplace_back(p);
    p += names.back().size() + 1;
    std::string fields = p;
    p += fields.size() + 1;
    if (names.back() == "expanded_data") {
      // The record carries the object's own name, Point_1, and an id of 0 in place of a registered
      // view's.
      EXPECT_EQ(fields, std::string("{Point/*Point_1 @00010100/") + kPointAt100 + "/};0;0");
    }
    if (names.back() == "dorvout") {
      // The request to expand the global object still produces a record, but as a message with the
      // refusal instead of data.
      EXPECT_EQ(fields, "It is not possible to expand the [Global] object");
    }
  }
  // Five calls gave five records in the order they were made, the refused one included.
  EXPECT_EQ(names, (std::vector<std::string>{"globals_list", "autos_list", "expanded_data", "dorvout", "showview"}));
  EXPECT_NE(fault_log().find("failed to expand"), std::string::npos);
}

}  // namespace
