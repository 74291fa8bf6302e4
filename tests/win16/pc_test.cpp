// 16-bit Windows over the emulated PC: WinExec starts a DOS program, an
// empty queue runs the PC, and the DOS side's signal reaches a window
// through a DPMI callback as it reaches hook's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dpmi/host.h"
#include "platform/dpmi/pc_real_mode.h"
#include "platform/win16/pc_task.h"
#include "tests/dos/dos_fixture.h"

namespace {

using namespace win16;
using dosvm::PcState;
using dostest::DosTest;
namespace fs = std::filesystem;

// Joins the 16-bit Windows System to an emulated PC. WinExec hands its command line to exec_on_pc,
// which only starts the program; the program advances when GetMessage finds the queue empty and
// steps the PcSlice. In the last test a DOS interrupt enters a DPMI callback that posts to a
// window, and the loop then picks the message up. When neither the queue nor the PC has anything
// left, the loop ends with kStandstillCode.
class Win16PcTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    fs::copy_file(fs::path(DPMI_TEST_PROGRAMS) / "relay.com", drive_ / "relay.com");
  }

  // Built on first use. The exec hook and the slice share one pc(), so the program that WinExec
  // starts is the one the empty queue runs.
  System& sys() {
    if (!sys_) {
      SystemConfig c;
      c.exec = [this](const std::string& line, uint16_t) { return exec_on_pc(pc(), line); };
      c.on_standstill = [this](const std::string& why) { standstills_.push_back(why); };
      sys_ = std::make_unique<System>(c);
      slice_ = std::make_unique<PcSlice>(pc(), 50);
      sys_->add_idle(*slice_);
    }
    return *sys_;
  }

  // Collects messages without dispatching them, and returns the wParam of the one that made
  // GetMessage answer false.
  WPARAM loop(std::vector<MSG>& got) {
    MSG msg;
    while (sys().GetMessage(msg)) got.push_back(msg);
    return msg.wParam;
  }

  std::unique_ptr<System> sys_;
  std::unique_ptr<PcSlice> slice_;
  std::vector<std::string> standstills_;
};

TEST_F(Win16PcTest, WinExecRunsTheProgramInSlicesOfTheEmptyQueue) {
  // As in Windows, a WinExec result above 31 means success and a small one is an error code.
  EXPECT_EQ(sys().WinExec("tail.com one two", SW_SHOW), 33);
  EXPECT_EQ(pc().state(), PcState::kRunning);
  // No slice has run yet, since GetMessage has not been called, so the first program still holds
  // the PC.
  EXPECT_EQ(sys().WinExec("tail.com", SW_SHOW), 0);  // the PC is busy
  std::vector<MSG> got;
  // Nothing posts: once the program ends the loop stands still.
  EXPECT_EQ(loop(got), kStandstillCode);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(pc().state(), PcState::kExited);
  EXPECT_EQ(pc().dos().console(), " one two");
  EXPECT_EQ(standstills_.size(), 1u);
}

TEST_F(Win16PcTest, WinExecErrors) {
  // 2 is "file not found", also for a blank line, and 3 is "path not found", here for a path that
  // climbs out with "..". None of these may start the PC.
  EXPECT_EQ(sys().WinExec("missing.com", SW_SHOW), 2);
  EXPECT_EQ(sys().WinExec("   ", SW_SHOW), 2);
  EXPECT_EQ(sys().WinExec("..\\outside.com", SW_SHOW), 3);
  EXPECT_EQ(pc().state(), PcState::kIdle);
}

TEST_F(Win16PcTest, SignalOfTheDosSideIsAMessageToTheWindow) {
  run("dorvxchg.com");
  ASSERT_EQ(exit_code(), 0x300);
  dpmi::PcRealMode real(pc());
  dpmi::HostConfig hc;
  // Turns a violation reported by the host into a test failure with its text.
  hc.on_violation = [](const std::string& text) { ADD_FAILURE() << text; };
  dpmi::Host host(real, hc);

  WNDCLASS wc{"DDEClass", [this](HWND h, UINT m, WPARAM w, LPARAM l) {
                return sys().DefWindowProc(h, m, w, l);
              }};
  ASSERT_NE(sys().RegisterClass(wc), 0);
  HWND hwnd = sys().CreateWindow("DDEClass", "DDE");
  dpmi::RealModeCall regs;
  dpmi::RealAddress at;
  ASSERT_TRUE(host.allocate_callback(
      [&](dpmi::CallbackEntry& e) {
        // An INT pushes flags, CS and IP, so the stack holds IP, CS and flags in that order, low
        // byte first: 34 12 is 0x1234. Loading them and adding 6 to SP does the work of IRET;
        // without it the DOS program would not resume after its INT.
        uint8_t frame[6] = {};
        host.read(e.stack_selector, e.stack_offset, frame, sizeof frame);
        e.regs.ip = uint16_t(frame[0] | frame[1] << 8);
        e.regs.cs = uint16_t(frame[2] | frame[3] << 8);
        e.regs.flags = uint16_t(frame[4] | frame[5] << 8);
        e.regs.sp = uint16_t(e.regs.sp + 6);
        // Posting only queues the message, so the window side sees it after the callback has
        // returned to the PC.
        sys().PostMessage(hwnd, WM_USER, 0, 0);
      },
      regs, at));
  // The vector must be in place before relay.com starts.
  ASSERT_TRUE(host.set_real_mode_vector(0x60, at));

  ASSERT_EQ(sys().WinExec("relay.com", SW_SHOW), 33);
  std::vector<MSG> got;
  EXPECT_EQ(loop(got), kStandstillCode);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, hwnd);
  EXPECT_EQ(got[0].message, WM_USER);
  EXPECT_EQ(pc().dos().console(), "Installing Dorv Monitor\r\nfirst\r\nsecond\r\n");
  ASSERT_TRUE(host.free_callback(at));
}

}  // namespace
