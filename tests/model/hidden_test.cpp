// Hidden classes and objects of the user interface's views.
#include <gtest/gtest.h>

#include "monitor/model/hidden.h"
#include "monitor/model/reply.h"
#include "support.h"

namespace {

// Two objects are the same when view, class, instance and branch agree. The name is for display,
// so a renamed object is a duplicate, while the same object in another view is a new entry.
TEST(HiddenTest, ObjectKeyIgnoresTheObjectName) {
  HiddenTable objects;
  auto* first = new HiddenObject("view", "Shape", "shape_1", 1, 0);
  EXPECT_EQ(objects.add(first), kHiddenAdded);
  // On the stack, since the table keeps only what it reports as added; a duplicate stays with the
  // caller.
  HiddenObject renamed("view", "Shape", "other", 1, 0);
  EXPECT_EQ(objects.add(&renamed), kHiddenDuplicate);
  auto* other_view = new HiddenObject("second", "Shape", "shape_1", 1, 0);
  EXPECT_EQ(objects.add(other_view), kHiddenAdded);
  EXPECT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects.add(nullptr), kHiddenNoItem);
}

// Simply joining the parts would make these pairs equal: 1 and 23 read as 123, as do 12 and 3, and
// ab with c gives the same text as a with bc.
TEST(HiddenTest, KeysDoNotCollide) {
  HiddenTable objects;
  auto* a = new HiddenObject("v", "C", "o", 1, 23);
  auto* b = new HiddenObject("v", "C", "o", 12, 3);
  EXPECT_EQ(objects.add(a), kHiddenAdded);
  EXPECT_EQ(objects.add(b), kHiddenAdded);
  HiddenTable classes;
  auto* c = new HiddenClass("ab", "c");
  auto* d = new HiddenClass("a", "bc");
  EXPECT_EQ(classes.add(c), kHiddenAdded);
  EXPECT_EQ(classes.add(d), kHiddenAdded);
}

TEST(HiddenTest, ListsComeInTheOrderOfTheKeyText) {
  // The table's order is that of the key text (view, class, instance and
  // branch one after the other), whatever tells the items apart.
  struct Case {
    const char* what;
    std::vector<HiddenItem*> items;  // in the order they are hidden
    // For objects the fields are class, name, instance and branch. The item named a comes first
    // because its branch 0 sorts before 1, not because of its name.
    const char* listed;
  } cases[] = {
      {"classes", {new HiddenClass("view", "Shape"), new HiddenClass("view", "Ring")}, "Ring;Shape;"},
      {"objects",
       {new HiddenObject("v", "Shape", "b", 1, 1), new HiddenObject("v", "Shape", "a", 1, 0)},
       "Shape;a;1;0;Shape;b;1;1;"},
  };
  for (Case& c : cases) {
    HiddenTable table;
    for (HiddenItem* item : c.items) ASSERT_EQ(table.add(item), kHiddenAdded) << c.what;
    ReplyBuffer reply;
    table.list_for_view(c.items.front()->view().c_str(), reply.writer());
    EXPECT_STREQ(reply.str(), c.listed) << c.what;
  }
}

// A semicolon ends a field and a newline ends a line, so neither may occur in a stored text.
// Refused items stay with the caller and can live on the stack.
TEST(HiddenTest, TextsThatWouldBreakTheFileAreRefused) {
  HiddenTable classes;
  HiddenClass semi("view", "A;B");
  HiddenClass line("view", "A\nB");
  HiddenObject object("view", "A", "name;x", 1, 0);
  EXPECT_EQ(classes.add(&semi), kHiddenRefused);
  EXPECT_EQ(classes.add(&line), kHiddenRefused);
  EXPECT_EQ(classes.add(&object), kHiddenRefused);
  EXPECT_EQ(classes.size(), 0u);
}

TEST(HiddenTest, ListForViewAndReveal) {
  HiddenTable classes;
  classes.add(new HiddenClass("left", "Shape"));
  classes.add(new HiddenClass("left", "Circle"));
  classes.add(new HiddenClass("right", "Square"));
  ReplyBuffer reply;
  classes.list_for_view("none", reply.writer());
  // The same buffer serves all the lists here, and each check sees only the latest one.
  EXPECT_STREQ(reply.str(), "");
  classes.list_for_view("right", reply.writer());
  EXPECT_STREQ(reply.str(), "Square;");
  HiddenClass probe("left", "Shape");
  // A probe with the same key is enough to remove an entry. Success is reported with the same code
  // that add uses.
  EXPECT_EQ(classes.remove(probe), kHiddenAdded);
  EXPECT_EQ(classes.remove(probe), kHiddenNotFound);
  classes.list_for_view("left", reply.writer());
  EXPECT_STREQ(reply.str(), "Circle;");
  classes.clear();
  EXPECT_EQ(classes.size(), 0u);
}

}  // namespace
