/*
 * Turns a script into commands: read_script_line takes one line off the stream without its end,
 * and parse_script_line cuts that line at its first blank.
 */
#include "tests/client/script.h"

namespace monclient {

bool read_script_line(std::FILE* in, std::string& line) {
  line.clear();
  // An int keeps EOF apart from the byte 0xFF.
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return false;
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::optional<ScriptCommand> parse_script_line(const std::string& line) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return ScriptCommand{line, ""};
  return ScriptCommand{line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace monclient
