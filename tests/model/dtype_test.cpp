// Type handles over the fake reader.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Checks the type handle, which wraps a type index, asks the reader about it and keeps what it has
// learned. The types are made in the fake reader first, and a handle is then put on the returned
// index. Several tests read the reader's query counter before and after a call, to prove when an
// answer came from the handle itself.
class DTypeTest : public ModelTest {};

TEST_F(DTypeTest, DefaultHandleIsNoType) {
  DType none;
  EXPECT_EQ(none.ptype(), kKindNone);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.decl(), nullptr);
  EXPECT_EQ(none.pointee(), nullptr);
  EXPECT_EQ(none.enum_name(1), nullptr);
  EXPECT_EQ(none.classp(), nullptr);
  // A handle without a type answers all of the above by itself and never bothers the reader.
  EXPECT_EQ(types().queries, 0);
}

TEST_F(DTypeTest, CharPointers) {
  DType p(types().char_pointer());
  EXPECT_TRUE(p.is_char_pointer());
  DType pp(types().pointer_to(types().char_pointer(), "char * *"));
  EXPECT_FALSE(pp.is_char_pointer());
  FakeType array;
  array.kind = kKindArray;
  array.next = types().char_type();
  array.decl = "char[8]";
  DType a(types().add(array));
  EXPECT_TRUE(a.is_char_array());
  EXPECT_FALSE(a.is_char_pointer());
}

TEST_F(DTypeTest, Equality) {
  FakeType s;
  s.kind = kKindShort;
  s.decl = "short";
  FakeType ul;
  ul.kind = kKindUnsignedLong;
  ul.decl = "unsigned long";
  DType a(types().add(s));
  DType b(types().add(ul));
  // Simple kinds count as equal even when size and sign differ, as short and unsigned long do
  // here.
  EXPECT_TRUE(a.equals(b));  // two simple kinds
  DType c1(types().class_type("Shape", 8));
  DType c2(types().class_type("Shape", 8));
  EXPECT_TRUE(c1.equals(c2));  // same declaration, other index
  FakeType array;
  array.kind = kKindArray;
  // The same text as the class, so only the kind can tell the two apart.
  array.decl = "Shape";
  DType arr(types().add(array));
  EXPECT_FALSE(c1.equals(arr));
}

TEST_F(DTypeTest, AnswersAreCachedAndCopiesAskAgain) {
  DType t(types().int_type());
  EXPECT_STREQ(t.decl(), "int");
  // Taken after the first decl(), so that query is not part of the difference.
  int asked = types().queries;
  EXPECT_STREQ(t.decl(), "int");
  EXPECT_EQ(t.ptype(), kKindInt);
  EXPECT_EQ(t.ptype(), kKindInt);
  EXPECT_EQ(types().queries, asked + 1);  // the kind once, the declaration not again
  DType copy(t);
  asked = types().queries;
  EXPECT_STREQ(copy.decl(), "int");
  EXPECT_EQ(types().queries, asked + 1);  // the copy asks for its own text
  EXPECT_EQ(copy.ptype(), kKindInt);      // but has the kind
  EXPECT_EQ(types().queries, asked + 1);
}

TEST_F(DTypeTest, BitFieldsAndEnums) {
  DType plain(types().int_type());
  int asked = types().queries;
  EXPECT_EQ(plain.startbit(), -1);
  EXPECT_EQ(types().queries, asked + 1);  // only the kind was asked
  FakeType bits;
  bits.kind = kKindBitField;
  bits.startbit = 3;
  bits.numberbits = 5;
  DType b(types().add(bits));
  EXPECT_EQ(b.startbit(), 3);
  EXPECT_EQ(b.numberbits(), 5);
  FakeType e;
  e.kind = kKindEnum;
  e.enums = {{0, "red"}, {1, "green"}};
  DType colour(types().add(e));
  EXPECT_STREQ(colour.enum_name(1), "green");
  // An enum without this value gives null, whereas a type that is no enum gives a fixed text.
  EXPECT_EQ(colour.enum_name(7), nullptr);
  EXPECT_STREQ(plain.enum_name(1), "NotAnEnum!");
}

TEST_F(DTypeTest, ClassesAndLongDeclarations) {
  ClassDescriptor* shape = klass("Shape", 24);
  DType t(shape->type_index);
  EXPECT_EQ(t.classp(), shape);
  EXPECT_EQ(t.size(), 24u);
  DType pointer(types().pointer_to(shape->type_index, "Shape *"));
  EXPECT_EQ(pointer.class_of_pointee(), shape);
  FakeType wide;
  wide.kind = kKindClass;
  wide.decl = std::string(2000, 'x');
  DType w(types().add(wide));
  // The text of 2000 characters is cut to the buffer, with one byte kept for the terminating zero.
  EXPECT_EQ(std::string(w.decl()).size(), kDeclarationBuffer - 1);
}

}  // namespace
