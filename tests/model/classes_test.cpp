// Classes: virtual-base placement, derivation, wholly excluded classes,
// member paths over a fake debuggee memory, and class graphs that the
// program's debugging information makes cyclic or incomplete.
#include <gtest/gtest.h>

#include "monitor/model/reply.h"
#include "support.h"

namespace {

// Builds small class graphs by hand and checks what the class table and the class descriptors
// answer about them. A test first creates classes with klass(), then hangs members, bases and
// virtual-base records on them, and only then runs a table pass such as place_virtual_bases() or
// compute_derivation(), because those passes work from the finished graph. Member paths are
// resolved by handing resolve_member() a GPtr that holds the object's address; on success the GPtr
// has moved to the member. The model, the fake type reader, the fake memory and the recorded
// errors are shared state of the fixture.
class ClassTest : public ModelTest {
 protected:
  // The diamond: Bottom : Left, Right, both with the virtual base Top.
  void diamond() {
    // Layout of a complete Bottom, 28 bytes: Left at 0 to 7, Right at 8 to 15, b at 16, b2 at 20
    // and the one shared Top at 24.
    std::uint32_t i = types().int_type();
    top = klass("Top", 4);
    member(top, "t", i, 0);
    left = klass("Left", 12);
    // Size without the virtual base. A Left of its own has 12 bytes, the last 4 being Top, but
    // inside Bottom it takes only these 8, which is why Right can start at offset 8.
    left->non_virtual_size = 8;
    member(left, "l", i, 4);
    // A virtual base has no fixed offset, hence -1. With the last argument true the helper also
    // gives Left a virtual-base record, and that record gets the real offset later.
    base(left, top, -1, true);
    right = klass("Right", 12);
    right->non_virtual_size = 8;
    member(right, "r", i, 4);
    base(right, top, -1, true);
    bottom = klass("Bottom", 28);
    bottom->non_virtual_size = 24;
    base(bottom, left, 0);
    base(bottom, right, 8);
    // Bottom names Top nowhere as a direct base, so its record has to be added by hand. Without it
    // Top could not be placed at the end of Bottom.
    bottom->add_virtual_base(new VirtualBaseClass(top));
    member(bottom, "b", i, 16);
    member(bottom, "b2", i, 20);
    // Has to run last, since it computes from the sizes and records set above: for Bottom 28 - 4 =
    // 24.
    model().classes().place_virtual_bases();
  }

  // Null until diamond() has run. Tests that build their own graph use local variables instead,
  // one of them under these same names.
  ClassDescriptor* top = nullptr;
  ClassDescriptor* left = nullptr;
  ClassDescriptor* right = nullptr;
  ClassDescriptor* bottom = nullptr;
};

// Placement works backwards from the end of the class: 32 - 8 = 24 for V2, then 24 - 4 = 20 for
// V1.
TEST_F(ClassTest, VirtualBasesLieAtTheEnd) {
  ClassDescriptor* v1 = klass("V1", 4);
  ClassDescriptor* v2 = klass("V2", 8);
  ClassDescriptor* d = klass("D", 32);
  d->add_virtual_base(new VirtualBaseClass(v1));
  d->add_virtual_base(new VirtualBaseClass(v2));
  ClassDescriptor* unknown = klass("Unknown", 0);
  // The record of this class comes last, so it would be the first to be placed. It must be skipped
  // without moving the others: V2 still ends exactly at byte 32.
  unknown->non_virtual_size = -1;  // its size was never read
  d->add_virtual_base(new VirtualBaseClass(unknown));
  model().classes().place_virtual_bases();
  EXPECT_EQ(d->virtual_bases[1]->offset, 24u);  // the last placed one: size - its size
  EXPECT_EQ(d->virtual_bases[0]->offset, 20u);  // the first lies below it
  EXPECT_EQ(d->virtual_bases[2]->offset, 0u);   // not placed
}

// A bare name is looked up in the class itself only, so "l" fails although Left has it, while
// "?::" searches the bases as well. A path that ends in a class name gives the address of that
// part and its type. Example: Right::r is 0x3000 + 8 + 4 = 0x300c.
TEST_F(ClassTest, ResolveMemberPathsOnTheDiamond) {
  diamond();
  ASSERT_EQ(bottom->virtual_bases[0]->offset, 24u);
  struct Case {
    const char* path;
    std::uint32_t address;  // 0: no type
    const char* decl;
  } cases[] = {
      {"b", 0x3010, "int"},          {"l", 0, nullptr},            {"Left::l", 0x3004, "int"},
      {"Right::r", 0x300c, "int"},   {"Top::t", 0x3018, "int"},    {"?::b", 0x3010, "int"},
      {"?::r", 0x300c, "int"},       {"Right", 0x3008, "Right"},   {"Top", 0x3018, "Top"},
      {"Nobody::b", 0, nullptr},     {"missing", 0, nullptr},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh start address, because a successful lookup moves the pointer.
    GPtr where;
    where.set_address(0x3000);
    // Starts with the wrong value, so that the check below proves that resolve_member() writes it.
    bool is_static = true;
    DType* type = bottom->resolve_member(c.path, where, is_static);
    if (c.address == 0) {
      EXPECT_EQ(type, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(type, nullptr) << c.path;
    EXPECT_FALSE(is_static) << c.path;
    EXPECT_EQ(where.rm_ptr(), c.address) << c.path;
    EXPECT_STREQ(type->decl(), c.decl) << c.path;
  }
  // A name that is not found is a quiet null. Only the malformed path below, with nothing before
  // the "::", is reported as an error.
  EXPECT_TRUE(uplink.errors.empty());
  GPtr where;
  where.set_address(0x3000);
  bool is_static = false;
  EXPECT_EQ(bottom->resolve_member("::b", where, is_static), nullptr);
  ASSERT_EQ(uplink.errors.size(), 1u);
  EXPECT_EQ(uplink.errors[0], "System: Invalid Class Member");
}

// With two virtual bases the records have to keep their order: Side, added last, gets 32 - 4 = 28
// and Top gets 28 - 4 = 24. Values are read from memory here, so a wrong offset shows up as a
// wrong number.
TEST_F(ClassTest, DiamondWithTwoVirtualBasesOnMemory) {
  // Bottom : Left, Right; both of those : virtual Top, virtual Side. The
  // complete Bottom object ends with Top and then Side.
  std::uint32_t i = types().int_type();
  ClassDescriptor* top = klass("Top", 4);
  member(top, "t", i, 0);
  ClassDescriptor* side = klass("Side", 4);
  member(side, "s", i, 0);
  ClassDescriptor* left = klass("Left", 16);
  left->non_virtual_size = 8;
  member(left, "l", i, 4);
  base(left, top, -1, true);
  base(left, side, -1, true);
  ClassDescriptor* right = klass("Right", 16);
  right->non_virtual_size = 8;
  member(right, "r", i, 4);
  base(right, top, -1, true);
  base(right, side, -1, true);
  ClassDescriptor* bottom = klass("Bottom", 32);
  bottom->non_virtual_size = 24;
  base(bottom, left, 0);
  base(bottom, right, 8);
  bottom->add_virtual_base(new VirtualBaseClass(top));
  bottom->add_virtual_base(new VirtualBaseClass(side));
  member(bottom, "b", i, 16);
  model().classes().place_virtual_bases();
  EXPECT_EQ(bottom->find_virtual_base("Top")->offset, 24u);
  EXPECT_EQ(bottom->find_virtual_base("Side")->offset, 28u);
  // This offset holds only for a Left that stands alone: 16 - 4 - 4 = 8. Used inside Bottom it
  // would point at Right, so a path through Bottom must take the offset from Bottom's own record.
  EXPECT_EQ(left->find_virtual_base("Top")->offset, 8u);  // in a complete Left

  // Exactly the 32 bytes of one Bottom; the word at 0x301c is the last one. Each member holds a
  // different value, so that no two can be confused.
  memory.map(0x3000, 0x20);
  memory.put_word(0x3004, 11);
  memory.put_word(0x300c, 22);
  memory.put_word(0x3010, 33);
  memory.put_word(0x3018, 44);
  memory.put_word(0x301c, 55);
  struct Case {
    const char* path;
    std::uint32_t value;
  } cases[] = {{"Left::l", 11}, {"Right::r", 22}, {"b", 33}, {"?::b", 33},
               {"Top::t", 44},  {"Side::s", 55},  {"?::r", 22}};
  for (const Case& c : cases) {
    GPtr where;
    where.set_address(0x3000);
    bool is_static = true;
    DType* type = bottom->resolve_member(c.path, where, is_static);
    ASSERT_NE(type, nullptr) << c.path;
    EXPECT_FALSE(is_static) << c.path;
    EXPECT_EQ(type->ptype(), kKindInt) << c.path;
    // Reads through the moved pointer and so checks the address and the mapping together.
    EXPECT_EQ(where.read_long(), c.value) << c.path;
  }
  // The object's last virtual base is found at its offset too.
  MemberVariable* at_end = bottom->member_at_offset(0, 28);
  ASSERT_NE(at_end, nullptr);
  EXPECT_EQ(at_end->name, "s");
}

// Covers a path through a member that is itself a class, and static members with and without
// storage.
TEST_F(ClassTest, ResolveMemberThroughAnAggregateAndStatics) {
  std::uint32_t i = types().int_type();
  ClassDescriptor* point = klass("Point", 8);
  member(point, "x", i, 0);
  member(point, "y", i, 4);
  ClassDescriptor* box = klass("Box", 24);
  MemberVariable* corner = member(box, "corner", point->type_index, 8);
  (void)corner;
  // No storage is set for this one. The lookup then returns null but still sets is_static, which
  // lets a caller tell it from an unknown name.
  auto* count = new MemberVariable("count", 0, 1);
  count->type.set_index(i);
  box->add_member_variable(count);
  auto* total = new MemberVariable("total", 0, 0);
  total->type.set_index(i);
  StaticSymbol storage;
  storage.address_ = 0x9000;
  total->set_storage(&storage);
  box->add_member_variable(total);

  GPtr where;
  where.set_address(0x4000);
  bool is_static = false;
  DType* t = box->resolve_member("corner.y", where, is_static);
  ASSERT_NE(t, nullptr);
  // The offsets along the path add up: 0x4000 + 8 for corner + 4 for y = 0x400c.
  EXPECT_EQ(where.rm_ptr(), 0x400cu);

  where.set_address(0x4000);
  EXPECT_EQ(box->resolve_member("count", where, is_static), nullptr);
  EXPECT_TRUE(is_static);

  where.set_address(0x4000);
  t = box->resolve_member("total", where, is_static);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(is_static);
  // The storage address replaces the object's address; it is not added to 0x4000.
  EXPECT_EQ(where.rm_ptr(), 0x9000u);
}

// The reverse of a path lookup, from offset to member. Offset 12 is Right at 8 plus r at 4, and 24
// is reached through the virtual-base record of Top. Offset 2 lies in the first word of Left,
// which no member covers, so the answer is null.
TEST_F(ClassTest, MemberAtOffsetThroughBases) {
  diamond();
  EXPECT_EQ(bottom->member_at_offset(0, 16)->name, "b");
  EXPECT_EQ(bottom->member_at_offset(0, 4)->name, "l");
  EXPECT_EQ(bottom->member_at_offset(0, 12)->name, "r");
  EXPECT_EQ(bottom->member_at_offset(0, 24)->name, "t");
  EXPECT_EQ(bottom->member_at_offset(0, 2), nullptr);
}

// The derivation number is the depth below a class without bases: Top 0, Left 1, Bottom 2.
TEST_F(ClassTest, DerivationAndAMissingBase) {
  diamond();
  ClassDescriptor* lonely = klass("Lonely", 4);
  // A base whose class is not known. It still counts as one level, and the gap is written to the
  // fault log.
  base(lonely, nullptr, 0);
  model().classes().compute_derivation();
  EXPECT_EQ(top->derivation, 0);
  EXPECT_EQ(left->derivation, 1);
  EXPECT_EQ(bottom->derivation, 2);
  EXPECT_EQ(lonely->derivation, 1);
  EXPECT_NE(fault_log().find("bc class 0 Lonely Missing"), std::string::npos);
  EXPECT_EQ(model().classes().global_class()->derivation, 0);
}

// The main check is that each walk returns at all; a walk that does not remember where it has been
// would recurse for ever here. Results are tested loosely where they depend on the place at which
// the cycle is cut.
TEST_F(ClassTest, CyclicGraphsEnd) {
  // Debugging information that makes A a base of B and B a base of A.
  std::uint32_t i = types().int_type();
  ClassDescriptor* a = klass("A", 8);
  ClassDescriptor* b = klass("B", 8);
  member(a, "x", i, 0);
  base(a, b, 0);
  base(b, a, 0);
  // The cycle also runs through the virtual-base records, so that walks which follow those are
  // tested as well.
  a->add_virtual_base(new VirtualBaseClass(b));
  b->add_virtual_base(new VirtualBaseClass(a));
  Module* m = module("a.obj");
  Function* af = function(m, "A::f", 0x1000, 0x100, 0x10, a, kFnVirtual);
  Function* bf = function(m, "B::f", 0x1001, 0x200, 0x10, b, kFnVirtual);
  (void)bf;
  ClassTable& classes = model().classes();
  classes.compute_derivation();
  EXPECT_GE(a->derivation, 1);
  EXPECT_TRUE(a->is_derived_from(b));
  // Through B, A counts as derived from itself.
  EXPECT_TRUE(a->is_derived_from(a));
  // Both must be excluded, since a class that is not excluded is never wholly excluded.
  a->flags |= kClassExcluded;
  b->flags |= kClassExcluded;
  classes.update_wholly_excluded();
  // x covers only bytes 0 to 3, so the search has to go on into the bases and come back with
  // nothing.
  EXPECT_EQ(a->member_at_offset(0, 4), nullptr);
  GPtr where;
  where.set_address(0x100);
  bool is_static = false;
  EXPECT_EQ(a->resolve_member("?::nothing", where, is_static), nullptr);
  // Called on the table directly, because this test does not set the option that the exclusion of
  // virtual functions depends on.
  classes.exclude_overriders(af, true);
  ReplyBuffer reply;
  classes.list_lhierarchy(reply.writer(), "A");
  EXPECT_NE(std::string(reply.str()).find("[A;0;"), std::string::npos);
  ReplyBuffer members;
  a->list_member_functions(members.writer(), true);
  memory.map(0x100, 16);
  // Accepts no pointer, so nothing the sink returns can cut the walk short; the walk has to end by
  // itself.
  struct Count : PointerMemberSink {
    bool pointer_member(std::uint32_t, MemberVariable&, std::uint32_t) override { return false; }
  } sink;
  a->collect_this_refs(0x100, sink);
  classes.compute_containment();
}

// The two classes hold each other by value, which no real program can do. The numbers must still
// not be negative, and a class outside the cycle must rank above the member it holds.
TEST_F(ClassTest, ContainmentCycleEnds) {
  ClassDescriptor* a = klass("CA", 8);
  ClassDescriptor* b = klass("CB", 8);
  member(a, "b", b->type_index, 0);
  member(b, "a", a->type_index, 0);
  ClassDescriptor* outer = klass("Outer", 16);
  member(outer, "inner", b->type_index, 0);
  model().classes().compute_containment();
  EXPECT_GE(a->containment, 0);
  EXPECT_GE(b->containment, 0);
  EXPECT_GT(outer->containment, b->containment);
}

// An excluded class counts as wholly excluded only if no member's class still has to be followed.
// The holders here differ just in the class of their member.
TEST_F(ClassTest, WhollyExcluded) {
  Module* m = module("a.obj");
  ClassDescriptor* plain = klass("Plain", 4);  // no constructor or destructor
  ClassDescriptor* followed = klass("Followed", 4);
  function(m, "Followed", 0x1000, 0x100, 0x10, followed, kFnConstructor);
  ClassDescriptor* self = klass("Self", 8);
  function(m, "Self", 0x1001, 0x200, 0x10, self, kFnConstructor);
  // A member of the class's own type would send the check round in a circle. It is logged and
  // passed over, so Self can still become wholly excluded.
  member(self, "me", self->type_index, 0);
  ClassDescriptor* holder = klass("Holder", 8);
  member(holder, "p", plain->type_index, 0);
  ClassDescriptor* holder2 = klass("Holder2", 8);
  member(holder2, "f", followed->type_index, 0);
  ClassDescriptor* lost = klass("Lost", 8);
  // The type exists in the reader only and has no class descriptor. What it needs is unknown, so
  // Lost is not treated as wholly excluded.
  member(lost, "g", types().class_type("Ghost", 4), 0);

  ClassTable& classes = model().classes();
  // The exclusions come first, because the update below judges only classes that are already
  // marked.
  classes.set_excluded({"Self", "Holder", "Holder2", "Lost"}, true);
  classes.update_wholly_excluded();
  EXPECT_TRUE(self->flags & kClassWhollyExcluded);
  EXPECT_TRUE(holder->flags & kClassWhollyExcluded);    // its member's class has nothing to follow
  EXPECT_FALSE(holder2->flags & kClassWhollyExcluded);  // its member's class is followed
  EXPECT_FALSE(lost->flags & kClassWhollyExcluded);
  EXPECT_FALSE(plain->flags & kClassWhollyExcluded);    // not excluded itself
  std::string faults = fault_log();
  EXPECT_NE(faults.find("class member me has same type as class Self"), std::string::npos);
  EXPECT_NE(faults.find("can't find Ghost"), std::string::npos);
  // Including a class again clears both flags at once, without another update.
  classes.set_excluded({"Self"}, false);
  EXPECT_FALSE(self->flags & (kClassExcluded | kClassWhollyExcluded));
}

TEST_F(ClassTest, OverridersOfAnExcludedVirtualFunction) {
  // Must be set before exclude() is called, or the overriders are not touched.
  options |= kOptVirtualExclude;
  Module* m = module("a.obj");
  ClassDescriptor* shape = klass("Shape", 8);
  ClassDescriptor* circle = klass("Circle", 12);
  ClassDescriptor* ring = klass("Ring", 16);
  ClassDescriptor* other = klass("Other", 16);
  base(circle, shape, 0);
  // Ring reaches Shape only through Circle, so marking must go down the whole chain.
  base(ring, circle, 0);
  // Names without a class part: the whole name is compared.
  Function* area = function(m, "area", 0x1000, 0x100, 0x10, shape, kFnVirtual);
  Function* circle_area = function(m, "area", 0x1001, 0x200, 0x10, circle, kFnVirtual);
  Function* ring_area = function(m, "area", 0x1002, 0x300, 0x10, ring, kFnVirtual);
  // Same name and also virtual, but its class does not derive from Shape, so it must stay
  // unmarked.
  Function* other_area = function(m, "area", 0x1003, 0x400, 0x10, other, kFnVirtual);
  model().functions().exclude(area, true);
  EXPECT_TRUE(circle_area->flags & kFnOverrideExcluded);
  EXPECT_TRUE(ring_area->flags & kFnOverrideExcluded);
  EXPECT_FALSE(other_area->flags & kFnOverrideExcluded);
  model().functions().exclude(area, false);
  EXPECT_FALSE(ring_area->flags & kFnOverrideExcluded);
}

// Shape matches one pattern and Square both. Removing "S*" must therefore test the remaining
// patterns again instead of just clearing each class that matched.
TEST_F(ClassTest, PatternsAndNames) {
  klass("Shape", 8);
  klass("Square", 8);
  ClassDescriptor* circle = klass("Circle", 8);
  ClassTable& classes = model().classes();
  classes.add_re("S*");
  classes.add_re("Sq*");
  EXPECT_TRUE(classes.find("Shape")->excluded());
  classes.remove_re("S*");
  EXPECT_FALSE(classes.find("Shape")->excluded());
  EXPECT_TRUE(classes.find("Square")->excluded());
  EXPECT_FALSE(circle->excluded());
  // Excluded by a pattern, then included by name: still listed as covered.
  classes.set_excluded({"Square"}, false);
  ReplyBuffer covered;
  classes.list_classes(covered.writer(), 3);
  // The pattern still covers Square, so it is listed; the 0 after the name shows that it is not
  // excluded at present.
  EXPECT_STREQ(covered.str(), "Square;0");
  ReplyBuffer lone;
  classes.list_lhierarchy(lone.writer(), "Nobody");
  EXPECT_STREQ(lone.str(), "");
}

// The base has a function, so a reply other than "0" would mean that it was walked without a
// usable offset.
TEST_F(ClassTest, VirtualBaseWithoutItsRecordIsPassedOver) {
  Module* m = module("a.obj");
  ClassDescriptor* b = klass("VB", 4);
  function(m, "VB::f", 0x1000, 0x100, 0x10, b);
  ClassDescriptor* d = klass("VD", 8);
  // Passing false keeps the helper from adding a record. Setting the flag afterwards makes the
  // inconsistent state that the walk has to survive.
  base(d, b, -1, false)->is_virtual = 1;  // virtual, but no virtual-base record
  ReplyBuffer reply;
  d->list_member_functions(reply.writer(), true);
  EXPECT_STREQ(reply.str(), "0");
  EXPECT_NE(fault_log().find("class VD vbc == 0"), std::string::npos);
}

// The answer is yes only if there is a constructor and none lacks code. None has no constructor,
// and one of Half's two is merely declared, so both give false.
TEST_F(ClassTest, ConstructorsHaveCode) {
  Module* m = module("a.obj");
  ClassDescriptor* none = klass("None", 4);
  ClassDescriptor* coded = klass("Coded", 4);
  function(m, "Coded", 0x1000, 0x100, 0x10, coded, kFnConstructor);
  ClassDescriptor* half = klass("Half", 4);
  function(m, "Half", 0x1001, 0x200, 0x10, half, kFnConstructor);
  function(m, "Half", 0x1002, 0, 0, half, kFnConstructor | kFnDeclaredOnly);
  EXPECT_FALSE(none->constructors_have_code());
  EXPECT_TRUE(coded->constructors_have_code());
  EXPECT_FALSE(half->constructors_have_code());
  EXPECT_TRUE(coded->flags & kClassCtorsHaveCode);
  EXPECT_TRUE(half->flags & kClassCtorsNotAllCode);
  EXPECT_EQ(half->constructors().size(), 2u);
  EXPECT_EQ(half->find_member_function("Half::Half@"), half->member_functions[1]);
}

// The two walks differ in when they stop. Only pointer members are offered to the sink, so the int
// "value" never shows up.
TEST_F(ClassTest, ObjectReferencesThroughPointerMembers) {
  std::uint32_t i = types().int_type();
  ClassDescriptor* node = klass("Node", 12);
  std::uint32_t node_pointer = types().pointer_to(node->type_index, "Node *");
  std::uint32_t near_pointer = types().pointer_to(node->type_index, "Node near *", kKindNearPointer);
  ClassDescriptor* base_part = klass("Linked", 4);
  member(base_part, "link", node_pointer, 0);
  member(node, "value", i, 4);
  member(node, "next", node_pointer, 8);
  member(node, "prev", node_pointer, 12);
  member(node, "near", near_pointer, 16);
  base(node, base_part, 20);
  memory.map(0x5000, 32);
  memory.put_word(0x5008, 0x6000);
  memory.put_word(0x500c, 0x7000);
  // A near pointer uses just the low 16 bits of this word: 0x8000, or 32768 in the expected list.
  memory.put_word(0x5010, 0x12348000);
  memory.put_word(0x5014, 0x9000);

  struct Sink : PointerMemberSink {
    // The part is the address of the class part that holds the member. It is 0x5000 for Node's own
    // members and 0x5014 for those of Linked, hence "link@20".
    bool pointer_member(std::uint32_t part, MemberVariable& m, std::uint32_t value) override {
      seen.push_back(m.name + "@" + std::to_string(part - 0x5000) + "=" + std::to_string(value));
      // Returning true reports a reference. For collect_object_refs() that ends the member list,
      // so prev and near are missing from the first result.
      return value == 0x6000 || value == 0x9000;  // known objects
    }
    std::vector<std::string> seen;
  };
  Sink first;
  node->collect_object_refs(0x5000, first);
  // The walk of a class's members stops at the first reference; its bases
  // are walked all the same.
  EXPECT_EQ(first.seen, (std::vector<std::string>{"next@0=24576", "link@20=36864"}));
  Sink all;
  // This walk ignores the sink's answer: next is accepted here too, and prev and near still
  // follow.
  node->collect_this_refs(0x5000, all);
  EXPECT_EQ(all.seen, (std::vector<std::string>{"next@0=24576", "prev@0=28672", "near@0=32768", "link@20=36864"}));
}

}  // namespace
