// The test client's hook mode: the user interface's side of a conversation
// with hook.exe. No mapping: a poke's global block holds the text at offset
// 4 with room for a 20,000-byte reply, and no acknowledgement is awaited; a
// reply is the text at offset 4 of the WM_DDE_DATA block, named by its item
// atom.
#pragma once

#include <cstdio>
#include <string>

namespace monclient {

// Starts hook (its arguments: the DOS command line, then the topic "dos"),
// runs the script's lines against it as pokes and prints what passes;
// the script's "!wait MS" only collects. 0 when hook ended in time.
int run_hook_script(const std::string& hook, const std::string& dos_command, std::FILE* script,
                    int timeout_ms);

}  // namespace monclient
