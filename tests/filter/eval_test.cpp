// Filter expressions over calls made by hand: every qualifier and
// comparison, the edge cases of the language, and what goes to the fault
// log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/core/filter/qset.h"
#include "tests/filter/calls_fixture.h"

namespace filter_test {
namespace {

// The calls of the table: main on the global object, then in it Stack::push
// on the heap Stack, then in that Point::move on the Stack's child.
enum Call { kMain, kPush, kMove };

struct Case {
  const char* expression;
  Call call;
  int holds;
};

class Expressions : public FilterCalls {
 protected:
  void SetUp() override {
    FilterCalls::SetUp();
    messages.push_back(&call(main_function, &global(), &global()));
    messages.push_back(&call(push, &global(), heap));
    messages.push_back(&call(move, heap, child));
  }
  std::vector<mdesc*> messages;
};

TEST_F(Expressions, EachQualifierAndComparison) {
  ASSERT_EQ(heap->naming().name, "Stack_1");
  ASSERT_EQ(child->naming().name, "Point_1");
  const Case cases[] = {
      // Names of classes, objects and functions; qualified names cut after
      // their first "::" when met by a plain one.
      {"to.class.name == Stack", kPush, 1},
      {"to.class.name == Stack", kMove, 0},
      {"to.class.name == \"Stack\"", kPush, 1},
      {"to.name == Stack_1", kPush, 1},
      {"to.name == Point_1", kMove, 1},
      {"to.function.name == push", kPush, 1},
      {"to.function.name == Stack::push", kPush, 1},
      {"function.name == Point::push", kPush, 0},
      {"function.name == main", kMain, 1},
      {"function.class.name == Stack", kPush, 1},
      {"function.class.name == Point", kMove, 1},
      // Parents and ancestors.
      {"from.parent.name == \"[Global]\"", kMove, 1},
      {"from.parent.name == x", kPush, 0},
      {"from.parent.name != x", kPush, 1},
      {"to.ancestor.name == Stack_1", kMove, 1},
      {"to.ancestor.name == \"[Global]\"", kMove, 1},
      {"to.ancestor.name == Point_1", kMove, 0},
      {"to.parent.parent.name == \"[Global]\"", kMove, 1},
      // Identities, integers and their mixtures.
      {"from.id == to.id", kMain, 1},
      {"from.id == to.id", kPush, 0},
      {"from.id == 5", kMain, 0},
      {"to.id == 20480", kPush, 0},
      {"to.class.id == to.class.id", kPush, 1},
      {"to.class.id == from.class.id", kMove, 0},
      {"function.id == function.id", kPush, 1},
      {"to.instance == 1", kMove, 1},
      {"to.instance > 1", kMove, 0},
      {"to.clevel == 2", kMove, 1},
      {"to.clevel >= 2", kMove, 1},
      {"to.clevel <= 1", kMove, 0},
      {"to.clevel < 3", kMove, 1},
      // Bases: all of them, or only the direct ones.
      {"to.class.baseclass.name == Base", kPush, 1},
      {"to.class.baseclass.name == VBase", kPush, 1},
      {"to.class.baseclass.name == Stack", kPush, 0},
      {"to.class.ibaseclass.name == VBase", kPush, 1},
      {"to.class.baseclass.name == Base", kMove, 0},
      // Storage and kinds of functions.
      {"to.memory == heap", kPush, 1},
      {"to.memory == auto", kMove, 1},
      {"to.memory == static", kPush, 0},
      {"function.type == ordinary", kPush, 1},
      {"function.type == constructor", kPush, 0},
      // The previous call needs three messages at or below this one.
      {"function.previous.name == main", kPush, 1},
      {"from.function.name == main", kPush, 1},
      {"function.previous.name == main", kMain, 0},
      {"function.previous.previous.name == main", kMove, 1},
      // Members of the called object.
      {"to.member.count > 10", kPush, 1},
      {"to.member.count == 42", kPush, 1},
      {"to.member.count > 42", kPush, 0},
      {"to.member.depth < 0", kPush, 1},
      {"to.member.label == top", kPush, 1},
      {"to.member.tag == arrtag", kPush, 1},
      {"to.member.lost == x", kPush, 0},
      {"to.member.nosuch == 0", kPush, 0},
      {"to.member.count > 0", kMove, 0},
      // Unsupported combinations give 0 and go on.
      {"to.class.name > A", kPush, 0},
      {"to.name < A", kPush, 0},
      {"from.type == ORD", kPush, 0},
      {"to.offspring.name == Point_1", kPush, 0},
      {"to.parent.class.name == Stack", kPush, 0},
      // Combinators.
      {"to.class.name == Stack && function.name == push", kPush, 1},
      {"to.class.name == Stack && function.name == pop", kPush, 0},
      {"to.class.name == Point || function.name == push", kPush, 1},
      {"! to.class.name == Stack", kPush, 0},
      {"", kPush, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds(c.expression, *messages[c.call]), c.holds) << c.expression << " on call " << c.call;
  }
}

TEST_F(Expressions, StorageWordsOfEveryCreationType) {
  const std::pair<Observer*, const char*> objects[] = {
      {heap, "heap"}, {child, "auto"}, {statik, "static"}, {grandchild, "aggregate"}};
  for (const auto& [o, word] : objects) {
    mdesc& m = call(push, &global(), o);
    EXPECT_EQ(holds(std::string("to.memory == ") + word, m), 1) << word;
    pop();
  }
  // Creation types 0 and 6 have no storage word: equality fails, its
  // negation holds.
  for (std::int32_t type : {kCreationUnknown, kCreationBasePart}) {
    unknown->naming().creation_type = type;
    mdesc& m = call(move, &global(), unknown);
    EXPECT_EQ(holds("to.memory == heap", m), 0) << type;
    EXPECT_EQ(holds("to.memory != heap", m), 1) << type;
    pop();
  }
}

TEST_F(Expressions, MemberValuesOfStaticObjectsAndOfAncestors) {
  mdesc& on_static = call(push, &global(), statik);
  EXPECT_EQ(holds("to.member.count == 7", on_static), 1);
  // Nothing is mapped behind the static Stack's pointers: an empty text.
  EXPECT_EQ(holds("to.member.label == top", on_static), 0);
  pop();
  // The first ancestor decides the member (a Stack); the global object,
  // whose class lacks it, gives no value.
  mdesc& inner = call(move, heap, child);
  EXPECT_EQ(holds("to.ancestor.member.count == 42", inner), 1);
  EXPECT_EQ(holds("to.ancestor.member.count == 0", inner), 0);
}

TEST_F(Expressions, TheFaultLogNamesWhatCouldNotBeCompared) {
  clear_fault_log();
  EXPECT_EQ(holds("to.class.name > A", *messages[kPush]), 0);
  EXPECT_EQ(holds("to.class.name < A", *messages[kPush]), 0);
  EXPECT_EQ(holds("from.type == ORD", *messages[kPush]), 0);
  EXPECT_EQ(holds("to.offspring.name == x", *messages[kPush]), 0);
  EXPECT_EQ(holds("to.name == Stack::push", *messages[kPush]), 0);
  EXPECT_EQ(holds("function.name == push", *messages[kMain]), 0);
  const std::string log = fault_log();
  for (const char* text : {"> check on type 4", "< check on type 4", "Unexpected type of 0", "type is 3",
                           "main is a qstring"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

TEST_F(Expressions, AMemberReadLeavesItsTrace) {
  clear_fault_log();
  EXPECT_EQ(holds("to.member.label == top", *messages[kPush]), 1);
  EXPECT_EQ(holds("to.member.depth < 0", *messages[kPush]), 1);
  const std::string log = fault_log();
  for (const char* text : {"name label", "class Stack", "string replace_set", "string value top", "name depth",
                           "integer replace_set", "dtype size 2", "integer value ffffffff"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

TEST_F(Expressions, MatchCountsOfNamedFilters) {
  auto set = load_ok("initial f, g; Filter f ( g.matched > 1 ) { } Filter g ( ) { }");
  ASSERT_EQ(set->active().size(), 2u);
  CallDecision d;
  set->evaluate(*messages[kPush], d);  // g: 1
  EXPECT_EQ(set->find_filter("f")->match_count, 0);
  set->evaluate(*messages[kPush], d);  // f sees 1, g: 2
  EXPECT_EQ(set->find_filter("f")->match_count, 0);
  set->evaluate(*messages[kPush], d);  // f sees 2
  EXPECT_EQ(set->find_filter("f")->match_count, 1);
  EXPECT_EQ(set->find_filter("g")->match_count, 3);
}

TEST_F(Expressions, BaseWalksEndOnCyclesAndOnRepeatingDiamonds) {
  // A class that is its own base, through another.
  ClassDescriptor* a = klass("CycleA", 4);
  ClassDescriptor* b = klass("CycleB", 4);
  base(a, b, 0);
  base(b, a, 0);
  // A ladder of diamonds: each rung's two bases are both the next rung, so
  // every walk down meets 2^40 paths.
  std::vector<ClassDescriptor*> rungs;
  for (int i = 0; i < 40; ++i) rungs.push_back(klass(("Rung" + std::to_string(i)).c_str(), 8));
  for (int i = 0; i + 1 < 40; ++i) {
    base(rungs[i], rungs[i + 1], 0);
    base(rungs[i], rungs[i + 1], 4);
  }
  for (ClassDescriptor* top : {a, rungs[0]}) {
    auto* o = new Observer(*run_objects, nullptr, top, 0x9000, nullptr);
    mdesc& m = call(push, &global(), o);
    EXPECT_EQ(holds("to.class.baseclass.name == CycleB", m), top == a ? 1 : 0);
    EXPECT_EQ(holds("to.class.baseclass.name == Rung39", m), top == a ? 0 : 1);
    EXPECT_EQ(holds("to.class.ibaseclass.name == Rung1", m), top == a ? 0 : 1);
    pop();
  }
}

TEST(ValueSets, InPlaceReplacementAndNewArrays) {
  QSet s;
  s.assign(QSet::kIntegers, QSet::of_int(-1));
  EXPECT_EQ(QSet::to_int(s.element(0)), -1);
  // Dropping an element while replacing in place keeps the others' order.
  s.begin_new(QSet::kIntegers);
  for (int i = 0; i < 30; ++i) s.append(QSet::of_int(i));
  s.switch_arrays();
  ASSERT_EQ(s.count(), 30u);
  s.begin_replace(QSet::kIntegers);
  for (std::size_t i = 0; i < s.count(); ++i) {
    const std::int32_t v = QSet::to_int(s.element(i));
    if (v % 3 != 0) s.add(QSet::of_int(v * 10));
  }
  s.finish_replace();
  ASSERT_EQ(s.count(), 20u);
  EXPECT_EQ(QSet::to_int(s.element(0)), 10);
  EXPECT_EQ(QSet::to_int(s.element(19)), 290);
  EXPECT_TRUE(comparable(QSet::kStrings, QSet::kQstrings));
  EXPECT_TRUE(comparable(QSet::kQstrings, QSet::kStrings));
  EXPECT_FALSE(comparable(QSet::kIdentities, QSet::kIntegers));
}

}  // namespace
}  // namespace filter_test
