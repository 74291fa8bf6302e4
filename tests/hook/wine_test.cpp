// hook.exe under Wine: its exports, and the two ends that need no DOS
// machine: too few arguments, and no machine to connect to (no exchange).
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/util/support.h"
#include "tests/wine/common/library.h"
#include "tests/wine/common/winetest.h"

namespace {

class HookExeTest : public testutil::TempDirTest {
 protected:
  // Runs hook.exe in the test's folder with the command line's arguments;
  // its exit code, or -1 when it did not end within the bound.
  int run(const std::string& arguments) {
    std::string line = "\"" + exe_ + "\" " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      return -2;
    }
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, 30'000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &code);
    } else {
      TerminateProcess(pi.hProcess, 9);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
  }

  std::string exe_ = winetest::windows_path(HOOK_EXE);
};

// error.lst with the time stamps of its records left out: hook's clock is
// the real one.
std::string untimed(const std::string& log) {
  static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}");
  return std::regex_replace(log, stamp, "");
}

TEST_F(HookExeTest, ExportsItsWindowProceduresByOrdinal) {
  winetest::LoadedLibrary hook(exe_.c_str());
  ASSERT_TRUE(hook.loaded());
  EXPECT_NE(hook.by_name("MAINWNDPROC"), nullptr);
  EXPECT_EQ(hook.by_name("MAINWNDPROC"), hook.by_ordinal(1));
  EXPECT_NE(hook.by_name("DDEMESSAGEHANDLER"), nullptr);
  EXPECT_EQ(hook.by_name("DDEMESSAGEHANDLER"), hook.by_ordinal(2));
}

TEST_F(HookExeTest, TooFewArguments) {
  EXPECT_EQ(run("prog.com"), 1);
  EXPECT_EQ(untimed(testutil::read_file("error.lst")),
            testutil::on_disk("\n\n\tdorvhook\t123\n\n\targc == 2"));
}

TEST_F(HookExeTest, NoMachineIsNoExchange) {
  SetEnvironmentVariableA("DOSVM_PORT", nullptr);
  EXPECT_EQ(run("prog.com topic"), 1);
  EXPECT_EQ(untimed(testutil::read_file("error.lst")),
            testutil::on_disk("\n\n\tddecomms\t63\n\n\ttopic set to topic"
                              "\n\n\tddecomms\t269\n\n\tdata is 0"));
}

}  // namespace
