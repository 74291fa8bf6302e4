// monclient's script reader: every line is one command, however long.
#include "tests/client/script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using monclient::parse_script_line;
using monclient::read_script_line;

// Puts the script in a temporary file and rewinds it, since the reader would otherwise start at
// the end of what was just written. It then reads until read_script_line returns false.
std::vector<std::string> lines_of(const std::string& script) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  // ASSERT_NE would return without a value, which a function returning a vector cannot do, hence
  // the check by hand.
  if (f == nullptr) return {};
  std::fwrite(script.data(), 1, script.size(), f);
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line;
  while (read_script_line(f, line)) lines.push_back(line);
  std::fclose(f);
  return lines;
}

TEST(ClientScript, ALongLineStaysOneCommand) {
  // Around the size of a read buffer, and well past it.
  for (size_t size : {4094u, 4095u, 4096u, 4097u, 8192u, 100000u}) {
    const std::string text(size, 'x');
    // The prefix adds 11 characters, so size 4095 makes a line of 4106. The short second line
    // shows that no rest of the long one is taken for a command.
    std::vector<std::string> lines = lines_of("set_params " + text + "\nnext\n");
    ASSERT_EQ(lines.size(), 2u) << size;
    std::optional<monclient::ScriptCommand> command = parse_script_line(lines[0]);
    ASSERT_TRUE(command.has_value()) << size;
    EXPECT_EQ(command->name, "set_params");
    EXPECT_EQ(command->rest, text) << size;
    EXPECT_EQ(lines[1], "next");
  }
}

TEST(ClientScript, LineEnds) {
  EXPECT_EQ(lines_of("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}))
      << "a last line without its end still counts";
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  EXPECT_EQ(lines_of("\n"), std::vector<std::string>{""});
  // Both '\r' before the line end go, not just one.
  EXPECT_EQ(lines_of("a b\r\r\n"), std::vector<std::string>{"a b"});
}

TEST(ClientScript, CommandsAndDirectives) {
  struct Case {
    const char* line;
    bool command;
    const char* name;
    const char* rest;
  };
  // In the line with double blanks the cut is at index 10, so the second blank stays at the front
  // of rest. A line without a blank has an empty rest.
  for (const Case& c : {
           Case{"", false, "", ""},
           Case{"# list_functions x", false, "", ""},
           Case{"list_functions", true, "list_functions", ""},
           Case{"configure [ExFC,on]", true, "configure", "[ExFC,on]"},
           Case{"find_class  two  blanks", true, "find_class", " two  blanks"},
           Case{"!go continue", true, "!go", "continue"},
       }) {
    std::optional<monclient::ScriptCommand> command = parse_script_line(c.line);
    ASSERT_EQ(command.has_value(), c.command) << c.line;
    if (!command) continue;
    EXPECT_EQ(command->name, c.name) << c.line;
    EXPECT_EQ(command->rest, c.rest) << c.line;
  }
}

}  // namespace
