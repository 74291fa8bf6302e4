// The object records of a run: the this-map, creation and reference trees,
// deletion with and without zombies, and the live list's look-ups.
#include "monitor/core/objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "util/format.h"

namespace {

// Makes and removes object records by hand and checks what is left in the run after each step.
// Tests that need a run call start first, which also decides whether deleted parents may stay as
// zombies. Objects built by make enter the run's live list and this-map, and remove takes them out
// again, answering false when the record has to stay. What the run reports during a removal
// arrives in RecordingEvents, which keeps the texts in order for the test to read.
struct RecordingEvents : ObjectEvents {
  void reparent(Observer& object, Observer& new_parent) override {
    records.push_back("reparent " + object.naming().name + " -> " + new_parent.naming().name);
  }
  void deleted_with_children(const char* text) override { records.push_back(text); }
  std::vector<std::string> records;
};

class Objects : public ::testing::Test {
 protected:
  // The choice about zombies is made when the run is constructed, so each test calls this itself
  // instead of leaving it to a common set-up.
  void start(bool zombies = true) { run = std::make_unique<RunObjects>(&global_class, zombies, &events); }
  // A named object of cls at address under parent (the global object when
  // null).
  Observer* make(ClassDescriptor& cls, std::uint32_t address, Observer* parent = nullptr,
                 std::int32_t type = kCreationHeap, bool announced = true) {
    auto* o = new Observer(*run, nullptr, &cls, address, parent);
    o->naming().creation_type = type;
    o->name_after_class();
    o->announced = announced ? 1 : 0;
    return o;
  }

  ClassDescriptor global_class{"[Global]", 0, 0};
  ClassDescriptor shape{"Shape", 16, 0x1000};
  ClassDescriptor node{"Node", 8, 0x1001};
  RecordingEvents events;
  // Declared last so that it is destroyed first: the run and its objects point at the classes and
  // at events above.
  std::unique_ptr<RunObjects> run;
};

TEST_F(Objects, NewObjectsAreNumberedPerClassAndHangUnderTheirParent) {
  start();
  Observer* a = make(shape, 0x1000);
  Observer* b = make(shape, 0x2000, a);
  Observer* n = make(node, 0x3000, b);
  EXPECT_EQ(a->naming().name, "Shape_1");
  EXPECT_EQ(b->naming().name, "Shape_2");
  EXPECT_EQ(n->naming().name, "Node_1");
  EXPECT_EQ(run->global().naming().level, 0);
  EXPECT_EQ(a->parent(), &run->global());
  EXPECT_EQ(n->naming().level, 3);
  // The global object is in the live list too, so three new objects make four.
  EXPECT_EQ(run->live().size(), 4u);
  // Each object is found through its address, with its class and with any.
  EXPECT_EQ(run->this_map().observer_of(0x2000, &shape), b);
  // find falls back to whatever object is at the address when the class does not match, while
  // observer_of insists on the class and gives null.
  EXPECT_EQ(run->this_map().find(0x2000, &node)->observer, b);
  EXPECT_EQ(run->this_map().observer_of(0x2000, &node), nullptr);
  EXPECT_EQ(run->global().parent(), nullptr);
  EXPECT_FALSE(run->global().remove());
}

TEST_F(Objects, AReusedAddressGetsANewObject) {
  start();
  Observer* p = make(shape, 0x1000);
  // Read before the removal, because a true result from remove means that the record is gone and p
  // may not be used again.
  const std::uint32_t old_id = p->id();
  EXPECT_TRUE(p->remove());
  EXPECT_EQ(run->this_map().find(0x1000, &shape), nullptr);
  EXPECT_EQ(run->this_map().size(), 0u);
  Observer* q = make(shape, 0x1000);
  EXPECT_EQ(run->this_map().observer_of(0x1000, &shape), q);
  // The address is reused but the id is not, so an old id finds nothing instead of the new object.
  EXPECT_NE(q->id(), old_id);
  EXPECT_EQ(run->of_id(format_hex32(old_id).c_str()), nullptr);
  EXPECT_EQ(run->of_id(format_hex32(q->id()).c_str()), q);
  EXPECT_EQ(run->of_id("zz"), nullptr);
}

TEST_F(Objects, TheNewestOfTwoEntriesForOneAddressIsFound) {
  start();
  Observer* first = make(shape, 0x1000);
  Observer* second = make(shape, 0x1000);
  EXPECT_EQ(run->this_map().observer_of(0x1000, &shape), second);
  // The observer is named as well as the address and class, so exactly its entry goes and the
  // older one comes back into view. A second call finds no entry of second and gives null, leaving
  // first in place.
  EXPECT_EQ(run->this_map().remove(0x1000, &shape, second), second);
  EXPECT_EQ(run->this_map().observer_of(0x1000, &shape), first);
  EXPECT_EQ(run->this_map().remove(0x1000, &shape, second), nullptr);
}

TEST_F(Objects, AnObjectHoldsAnyNumberOfThisEntries) {
  start();
  Observer* o = make(shape, 0x1000);
  for (std::uint32_t i = 1; i <= 300; ++i) o->add_this_entry(0x1000 + i, &node);
  // The object had 2 entries from its creation, and the loop adds 300. Removing the object must
  // take all 302 with it.
  EXPECT_EQ(run->this_map().size(), 302u);
  EXPECT_EQ(run->this_map().observer_of(0x1000 + 300, &node), o);
  EXPECT_TRUE(o->remove());
  EXPECT_EQ(run->this_map().size(), 0u);
}

TEST_F(Objects, AParentDeletedBeforeItsChildStaysAsAZombie) {
  start();
  Observer* parent = make(shape, 0x1000);
  Observer* child = make(node, 0x2000, parent);
  // False means that the record stays: the child still points at it. It moves from the live list
  // to the zombies, and the mark of a deletion in progress is taken off again.
  EXPECT_FALSE(parent->remove());
  EXPECT_TRUE(parent->flags & kObserverZombie);
  EXPECT_FALSE(parent->flags & kObserverBeingDeleted);
  EXPECT_TRUE(run->zombies().contains(parent));
  EXPECT_FALSE(run->live().contains(parent));
  ASSERT_EQ(events.records.size(), 1u);
  EXPECT_EQ(events.records[0], "object Shape_1 deleted with creation children : Node_1");
  // The zombie goes with its last child.
  EXPECT_TRUE(child->remove());
  EXPECT_EQ(run->zombies().size(), 0u);
  // Only the global object is left, since removing the child released the zombie as well.
  EXPECT_EQ(run->live().size(), 1u);
}

TEST_F(Objects, WithoutZombiesADeletedParentGoesAndItsChildrenLoseIt) {
  start(false);
  Observer* parent = make(shape, 0x1000);
  Observer* child = make(node, 0x2000, parent);
  EXPECT_TRUE(parent->remove());
  // The child is left with no parent at all; it is not moved under the global object. The live
  // list then holds the child and the global object.
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_TRUE(events.records.empty());
  EXPECT_EQ(run->live().size(), 2u);
}

TEST_F(Objects, TheWarningNamesOnlyAnnouncedHeapChildren) {
  start();
  Observer* parent = make(shape, 0x1000);
  // Neither child qualifies for the warning: this one is not on the heap, and the next is on the
  // heap but unannounced. Both still keep the parent as a zombie.
  make(node, 0x2000, parent, kCreationAutomatic);
  make(node, 0x3000, parent, kCreationHeap, false);
  EXPECT_FALSE(parent->remove());
  EXPECT_TRUE(events.records.empty());
}

TEST_F(Objects, StackReferenceChildrenGoBackToTheirParentsNineAtATime) {
  start();
  Observer* holder = make(shape, 0x1000);
  Observer* owner = make(shape, 0x2000);
  std::vector<Observer*> refs;
  for (std::uint32_t i = 0; i < 12; ++i) {
    Observer* r = make(node, 0x3000 + 0x10 * i, owner, kCreationAutomatic);
    // Each object now has two links upwards, owner as its creation parent and holder as its
    // referrer. Removing holder cuts the second and reports a move back to the first.
    r->set_referrer(holder);
    refs.push_back(r);
  }
  EXPECT_FALSE(holder->remove());
  // One removal handles nine of the twelve. The other three keep holder as their referrer, which
  // is why it has to stay as a zombie.
  EXPECT_EQ(events.records.size(), 9u);
  EXPECT_EQ(events.records[0], "reparent Node_1 -> Shape_2");
  EXPECT_EQ(refs[0]->referrer(), nullptr);
  EXPECT_EQ(refs[11]->referrer(), holder);
  EXPECT_TRUE(holder->flags & kObserverZombie);
}

TEST_F(Objects, AReferrerIsNeverTheObjectItself) {
  start();
  Observer* o = make(shape, 0x1000);
  o->set_referrer(o);
  EXPECT_EQ(o->referrer(), nullptr);
  Observer* other = make(shape, 0x2000);
  o->set_referrer(other);
  // The question is whether the argument lies on the way up from the object, through its referrer
  // or its parents. o has other as referrer, so it holds in this direction and not in the other.
  EXPECT_TRUE(o->is_above(other));
  EXPECT_TRUE(o->is_above(&run->global()));
  EXPECT_FALSE(other->is_above(o));
}

TEST_F(Objects, TheFirstAnnouncedAncestorSkipsTheUnannouncedAndZombies) {
  start();
  // The global object is announced here so that the search has somewhere to end once a is a
  // zombie. Before that, c passes the unannounced b and stops at a.
  run->global().announced = 1;
  Observer* a = make(shape, 0x1000);
  Observer* b = make(shape, 0x2000, a, kCreationHeap, false);
  Observer* c = make(node, 0x3000, b, kCreationHeap, false);
  EXPECT_EQ(c->first_announced_ancestor(), a);
  EXPECT_FALSE(a->remove());
  EXPECT_EQ(c->first_announced_ancestor(), &run->global());
}

TEST_F(Objects, TheLiveListFindsAnAddressInsideAnObject) {
  start();
  Observer* a = make(shape, 0x1000);
  make(node, 0x2000);
  make(shape, 0x3000, nullptr, kCreationHeap, false);
  // A Shape is 16 bytes, so this one covers 0x1000 to 0x100f, and 0x1010 is already outside.
  EXPECT_EQ(run->live().find(0x1000), a);
  EXPECT_EQ(run->live().find(0x100f), a);
  EXPECT_EQ(run->live().find(0x1010), nullptr);
  EXPECT_EQ(run->live().find(0x0fff), nullptr);
  ReplyBuffer out;
  run->live().write(out.writer(), "Shape");
  // The Node is of another class and the second Shape was never announced, so one object is listed
  // before the closing 0.
  EXPECT_EQ(std::string(out.str()), "Shape_1;1;" + format_hex32(a->id()) + ";0");
}

TEST_F(Objects, AddressesOfAnObjectUnderConstruction) {
  ClassDescriptor derived{"Derived", 32, 0x1002};
  // The sizes split the 32 bytes in three: base parts at 0x1000 to 0x1007, members at 0x1008 to
  // 0x1017, and base parts again from 0x1018 to the end at 0x101f. The exact start gives 2, other
  // base addresses 1, and everything outside 0.
  derived.base_size = 8;
  derived.non_virtual_size = 24;
  const ConstructionEntry e{nullptr, 0x1000, &derived};
  const struct {
    std::uint32_t at;
    int base;
    int member;
  } cases[] = {{0x1000, 2, 0}, {0x1004, 1, 0}, {0x1008, 0, 1}, {0x1017, 0, 1},
               {0x1018, 1, 0}, {0x101f, 1, 0}, {0x1020, 0, 0}, {0x0fff, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(e.classify_base_address(c.at), c.base) << std::hex << c.at;
    EXPECT_EQ(e.is_member_address(c.at), c.member) << std::hex << c.at;
  }
}

TEST_F(Objects, AnObjectLeavesTheCallsCreatedListWhenItGoes) {
  start();
  CreatedList created;
  Observer* a = make(node, 0x7000, nullptr, kCreationAutomatic);
  Observer* b = make(node, 0x7010, nullptr, kCreationAutomatic);
  a->register_created(created);
  b->register_created(created);
  EXPECT_TRUE(a->remove());
  ASSERT_EQ(created.slots().size(), 2u);
  // The slot is emptied, not erased, so the objects after it keep their positions in the list.
  EXPECT_EQ(created.slots()[0], nullptr);
  EXPECT_EQ(created.slots()[1], b);
}

}  // namespace
