// monclient: drives a monitor with a script of commands and prints what
// passes between them.
//
//   monclient [--readable] [--timeout MS] [--dir DIR] [--hook DOSCOMMAND] MONITOR SCRIPT
//
// --readable prints event batches as a readable transcript (creations with
// their creation points, asked of the monitor while the batch waits; calls
// indented by depth; returns, deletions and the monitor's texts) instead of
// their raw records, and leaves out the "!go" answers.
// With --hook, MONITOR is hook.exe, started with the DOS command line
// (tests/client/hook_client.h).
//
// Script lines: "name text" pokes the command name with the rest of the line
// as its text; "#" starts a comment; "!go NAME" answers every notification
// with the go command NAME from then on ("!go" alone stops that);
// "!at NOTIFICATION NAME" answers that notification (by its reply name) with
// NAME instead ("!at NOTIFICATION" alone stops that); "!wait MS" waits that long for notifications; "!terminate" ends the
// conversation. At the end of the script the conversation is ended if the
// monitor is still running.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/client/hook_client.h"
#include "tests/client/monclient.h"
#include "tests/client/readable.h"
#include "tests/client/script.h"
#include "tests/wine/common/winetest.h"

using monclient::Client;
using monclient::Message;

namespace {

int g_timeout_ms = 10000;
std::string g_auto_go;
std::map<std::string, std::string> g_answers;  // by notification
// Set with --readable.
std::unique_ptr<monclient::Transcript> g_transcript;

bool print_readable(const Message& m) {
  if (m.events) {
    for (const std::string& line : g_transcript->batch(m.batch, m.batch_error)) {
      std::printf("%s\n", line.c_str());
    }
  } else if (m.name == "create") {
    std::printf("%s\n", g_transcript->run_start(m.text).c_str());
  } else if (m.name == "exception") {
    std::printf("%s\n", g_transcript->exception(m.text).c_str());
  } else {
    return false;
  }
  return true;
}

void print_message(const Message& m) {
  if (g_transcript && print_readable(m)) return;
  if (m.events) {
    std::printf("<- events: %d events, %u bytes\n", m.batch.count,
                static_cast<unsigned>(m.batch.bytes));
    if (!m.batch_error.empty()) std::printf("   (batch not readable: %s)\n", m.batch_error.c_str());
    for (const auto& e : m.batch.events) {
      std::printf("   %s: %s\n", e.name.c_str(), e.fields.c_str());
    }
  } else if (m.text.empty() || m.text_left_over) {
    std::printf("<- %s\n", m.name.c_str());
  } else {
    std::printf("<- %s: %s\n", m.name.c_str(), m.text.c_str());
  }
}

// Every message that follows a go command (or the reply of a query) is a
// notification: the monitor waits on it for a go command.
void collect(Client& client, bool expect_reply, int first_timeout_ms) {
  std::optional<Message> m = client.next_message(first_timeout_ms);
  if (!m) {
    if (expect_reply) std::printf("   (no reply)\n");
    return;
  }
  print_message(*m);
  bool was_reply = expect_reply;
  for (;;) {
    auto answer = g_answers.find(m->name);
    const bool auto_go = answer == g_answers.end();
    const std::string go = auto_go ? g_auto_go : answer->second;
    if (!was_reply && !go.empty() && client.running()) {
      if (!auto_go || !g_transcript) std::printf("-> %s\n", go.c_str());
      if (client.poke(go, "", g_timeout_ms) < 0) {
        std::printf("   (not acknowledged)\n");
        return;
      }
      m = client.next_message(g_timeout_ms);
    } else {
      m = client.next_message(200);
    }
    if (!m) return;
    print_message(*m);
    was_reply = false;
  }
}

void end_conversation(Client& client) {
  if (!client.running()) return;
  std::printf("-> (end of conversation)\n");
  if (!client.terminate(g_timeout_ms)) std::printf("   (no answer to the terminate)\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string hook_command;
  int i = 1;
  bool readable = false;
  for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string option = argv[i];
    if (option == "--readable") {
      readable = true;
    } else if (option == "--timeout") {
      g_timeout_ms = std::atoi(argv[++i]);
    } else if (option == "--dir") {
      dir = winetest::windows_path(argv[++i]);
    } else if (option == "--hook") {
      hook_command = argv[++i];
    } else {
      std::fprintf(stderr, "monclient: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc - i != 2) {
    std::fprintf(stderr,
                 "usage: monclient [--readable] [--timeout MS] [--dir DIR] [--hook DOSCOMMAND] "
                 "MONITOR SCRIPT\n");
    return 2;
  }
  std::string program = winetest::windows_path(argv[i]);
  std::string script_path = winetest::windows_path(argv[i + 1]);
  std::FILE* script = std::fopen(script_path.c_str(), "r");
  if (script == nullptr) {
    std::fprintf(stderr, "monclient: cannot read %s\n", script_path.c_str());
    return 2;
  }
  if (!hook_command.empty()) {
    int code = monclient::run_hook_script(program, hook_command, script, g_timeout_ms);
    std::fclose(script);
    return code;
  }

  Client client;
  monclient::StartOptions options;
  options.program = program;
  options.directory = dir;
  if (!client.connect(options)) {
    std::fprintf(stderr, "monclient: %s\n", client.last_error().c_str());
    std::fclose(script);
    return 1;
  }
  std::printf("== monitor %s, topic %s\n", program.c_str(), client.topic().c_str());
  if (readable) {
    g_transcript = std::make_unique<monclient::Transcript>(
        [&client](const std::string& id) -> std::optional<monclient::Reply> {
          std::optional<Message> m = client.query("created_where", id, g_timeout_ms);
          if (!m) return std::nullopt;
          return monclient::Reply{m->name, m->text_left_over ? "" : m->text};
        });
  }

  std::string text;
  while (monclient::read_script_line(script, text)) {
    std::optional<monclient::ScriptCommand> command = monclient::parse_script_line(text);
    if (!command) continue;
    const std::string& name = command->name;
    const std::string& rest = command->rest;
    if (!client.running()) {
      std::printf("   (monitor has ended; \"%s\" not sent)\n", text.c_str());
      break;
    }
    if (name == "!go") {
      g_auto_go = rest;
    } else if (name == "!at") {
      const size_t blank = rest.find(' ');
      if (blank == std::string::npos) {
        g_answers.erase(rest);
      } else {
        g_answers[rest.substr(0, blank)] = rest.substr(blank + 1);
      }
    } else if (name == "!wait") {
      collect(client, false, std::atoi(rest.c_str()));
    } else if (name == "!terminate") {
      std::printf("-> (end of conversation)\n");
      if (!client.terminate(g_timeout_ms)) std::printf("   (no answer to the terminate)\n");
    } else {
      std::printf("-> %s%s%s\n", name.c_str(), rest.empty() ? "" : " ", rest.c_str());
      if (client.poke(name, rest, g_timeout_ms) < 0) {
        std::printf("   (not acknowledged)\n");
        continue;
      }
      bool go = monclient::is_go_command(name);
      collect(client, !go, go ? 3000 : g_timeout_ms);
    }
  }
  std::fclose(script);
  end_conversation(client);
  if (std::optional<DWORD> code = client.wait_exit(g_timeout_ms)) {
    std::printf("== monitor exited with code %lu\n", static_cast<unsigned long>(*code));
    return 0;
  }
  std::printf("== monitor did not exit; stopped\n");
  client.kill();
  return 1;
}
