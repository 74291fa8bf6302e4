// Reading monclient's scripts: one command per line, whatever its length
// (the monitor, not the script, bounds a command's text by its view).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace monclient {

struct ScriptCommand {
  std::string name;  // up to the first blank
  std::string rest;  // after it: the command's text or the directive's argument
};

// The next line without its line end ("\n", "\r\n"); a last line without one
// counts. false at the end of the file.
bool read_script_line(std::FILE* in, std::string& line);

// The command a line holds; none for an empty line or a "#" comment.
std::optional<ScriptCommand> parse_script_line(const std::string& line);

}  // namespace monclient
