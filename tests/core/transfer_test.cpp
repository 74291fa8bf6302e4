// List texts of commands: one pattern, a file of names, names inline.
#include "monitor/core/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/core_fixture.h"

namespace {

using TransferTest = CoreTest;

// A leading "$" makes the text a pattern whether or not a file may be named. The pattern ends at
// the first semicolon, or at the end of the text if there is none.
TEST_F(TransferTest, PatternForm) {
  ListText list;
  ASSERT_TRUE(read_list_text("$Shape*;ignored", true, &list));
  EXPECT_EQ(list.form, ListForm::pattern);
  EXPECT_EQ(list.pattern, "Shape*");
  ASSERT_TRUE(read_list_text("$Shape*", false, &list));
  EXPECT_EQ(list.pattern, "Shape*");
}

// "Triangle" has no semicolon behind it and is dropped. A line break does not separate names, so
// it stays part of "Square\n".
TEST_F(TransferTest, FileFormKeepsOnlyNamesEndedBySemicolon) {
  write("classes.txt", "Circle;Square\n;Triangle");
  ListText list;
  ASSERT_TRUE(read_list_text("@classes.txt", true, &list));
  EXPECT_EQ(list.form, ListForm::file);
  EXPECT_EQ(list.names, (std::vector<std::string>{"Circle", "Square\n"}));
}

TEST_F(TransferTest, LongNamesInAFileAreKeptWhole) {
  std::string name(300, 'N');
  write("long.txt", name + ";");
  std::optional<std::vector<std::string>> names = read_name_list("long.txt");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, std::vector<std::string>{name});
}

// The two readers report failure differently, one by false and the other by an empty optional.
TEST_F(TransferTest, MissingFileIsReported) {
  ListText list;
  EXPECT_FALSE(read_list_text("@no_such_file.txt", true, &list));
  EXPECT_FALSE(read_name_list("no_such_file.txt").has_value());
}

// The empty item between two semicolons is kept, while "c" is lost because no semicolon ends it.
TEST_F(TransferTest, InlineItems) {
  ListText list;
  ASSERT_TRUE(read_list_text("a;;b;c", true, &list));
  EXPECT_EQ(list.form, ListForm::items);
  EXPECT_EQ(list.names, (std::vector<std::string>{"a", "", "b"}));
  // Where no file may be named, "@" is an ordinary first character.
  ASSERT_TRUE(read_list_text("@1f;2a;", false, &list));
  EXPECT_EQ(list.form, ListForm::items);
  EXPECT_EQ(list.names, (std::vector<std::string>{"@1f", "2a"}));
}

}  // namespace
