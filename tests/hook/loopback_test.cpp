// The whole road under Wine: the test client in hook mode starts hook.exe,
// which reaches over 127.0.0.1 the native server of the emulated PC with
// dorvxchg resident, where the DOS-side stand-in answers. Needs the win32
// build's hook.exe and monclient.exe; without them the tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/dos/dos_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kWin32 = MONITOR_WIN32_BUILD_DIR;

// What Windows programs write in text mode, with their line ends as here.
std::string unix_lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return unix_lines(s.str());
}

std::string read_all(FILE* f) {
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return unix_lines(out);
}

class LoopbackTest : public dostest::DosTest {
 protected:
  void SetUp() override {
    directory_.enter();
    DosTest::SetUp();
    hook_ = kWin32 / "hook" / "hook.exe";
    client_ = kWin32 / "tests" / "client" / "monclient.exe";
    if (!fs::exists(hook_) || !fs::exists(client_)) GTEST_SKIP() << "no win32 build at " << kWin32;
  }
  void TearDown() override { directory_.leave(); }

  // The server with the commands run first, the client with the script;
  // what the client printed, and the server's exit status in served.
  std::string converse(const std::string& commands, const std::string& script, int& served) {
    std::string server_line = std::string(DPMI_PC_SERVER) + " " + drive_.string() + " " + commands;
    FILE* server = popen(server_line.c_str(), "r");
    unsigned port = 0;
    if (server == nullptr || std::fscanf(server, "port %u", &port) != 1) {
      ADD_FAILURE() << "the server did not start";
      if (server) pclose(server);
      return "";
    }
    std::ofstream("script") << script;
    std::string client_line = "DOSVM_PORT=" + std::to_string(port) + " timeout 120 " +
                              std::string(WINE_RUN) + " " + (kWin32 / "wineprefix").string() + " " +
                              client_.string() + " --timeout 3000 --hook standin.com " +
                              hook_.string() + " " + (fs::current_path() / "script").string();
    FILE* client = popen(client_line.c_str(), "r");
    std::string out = client ? read_all(client) : "";
    if (client) pclose(client);
    served = pclose(server);
    return out;
  }

  dostest::TestDirectory directory_;
  fs::path hook_, client_;
};

TEST_F(LoopbackTest, GoldenConversation) {
  int served = -1;
  std::string out = converse("dorvxchg.com",
                             "list_classes\nload C:\\PROG.EXE\nlist_classes\nlog a note\nmeta x\n"
                             "run\nterminate\n",
                             served);
  std::string hook_name = out.substr(0, out.find('\n'));
  EXPECT_EQ(out.substr(hook_name.size()),
            "\n== conversation accepted\n"
            "-> list_classes\n"
            "<- error: DOS program waiting on input - data query not possible\n"
            "-> load C:\\PROG.EXE\n"
            "<- loaded\n"
            "-> list_classes\n"
            "<- class_list: Circle\nSquare\n"
            "-> log a note\n"
            "<- LogAck: OK\n"
            "-> meta x\n"
            "-> run\n"
            "<- completed\n"
            "-> terminate\n"
            "== hook exited with code 1\n");
  // The server ended cleanly when hook went, vector 60h given back.
  EXPECT_EQ(served, 0);
}

TEST_F(LoopbackTest, WithoutTheExchangeHookEnds) {
  int served = -1;
  std::string out = converse("", "log a note\n", served);
  EXPECT_NE(out.find("== no conversation\n"), std::string::npos) << out;
  EXPECT_NE(out.find("== hook exited with code 1\n"), std::string::npos) << out;
  std::string log = whole_file("error.lst");
  EXPECT_NE(log.find("\tddecomms\t269\n\n\tdata is 0"), std::string::npos) << log;
}

}  // namespace
