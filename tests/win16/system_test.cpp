// 16-bit Windows of the native run, alone: classes, windows, the queue,
// atoms, global memory, instances and the idle sources of an empty queue.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/win16/win16.h"

namespace {

using namespace win16;

// Tests the System class on its own, without a PC behind it. Windows made from a recorder class
// append what they receive to seen_, so a test can compare the exact order of sent and posted
// messages. The fixture's loop() drains the queue until a quit or a standstill, and standstill
// reports gather in standstills_. Atoms, global memory and instances are checked through return
// values, which follow the Windows conventions. The last tests feed an empty queue from small idle
// sources.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool operator==(const Seen&) const = default;
};

class Win16Test : public ::testing::Test {
 protected:
  Win16Test() : sys_(config()) {}

  // Runs while sys_ is being constructed, before seen_ and standstills_ exist. The lambda may
  // capture this for later, but nothing here may touch those members.
  SystemConfig config() {
    SystemConfig c;
    c.on_standstill = [this](const std::string& why) { standstills_.push_back(why); };
    return c;
  }

  // A class whose windows record every message and answer result.
  void register_recorder(const std::string& name, LRESULT create_result = 0) {
    WNDCLASS wc;
    wc.name = name;
    // The message is recorded before it is answered, so seen_ holds it even when the window
    // refuses creation or is destroyed by it.
    wc.proc = [this, create_result](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      seen_.push_back({h, m, w, l});
      // An answer of -1 makes CreateWindow fail; 0 lets it go on.
      if (m == WM_CREATE) return create_result;
      return sys_.DefWindowProc(h, m, w, l);
    };
    // ASSERT_NE needs a function that returns void, and a failure leaves this helper only, not the
    // test that called it.
    ASSERT_NE(sys_.RegisterClass(wc), 0);
  }

  // hook's message loop.
  int loop() {
    // The wParam returned is that of the message that ended the loop: the exit code given to
    // PostQuitMessage, or kStandstillCode.
    MSG msg;
    while (sys_.GetMessage(msg)) sys_.DispatchMessage(msg);
    return msg.wParam;
  }

  System sys_;
  std::vector<Seen> seen_;
  std::vector<std::string> standstills_;
};

TEST_F(Win16Test, ClassIsRegisteredOnceWhateverItsCase) {
  register_recorder("DDEClass");
  // Differs from the registered name in case alone, so it counts as a duplicate. An empty name and
  // a null procedure are refused too.
  WNDCLASS again{"ddeclass", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
  EXPECT_EQ(sys_.RegisterClass(again), 0);
  EXPECT_EQ(sys_.RegisterClass(WNDCLASS{"", again.proc}), 0);
  EXPECT_EQ(sys_.RegisterClass(WNDCLASS{"NoProc", nullptr}), 0);
  EXPECT_EQ(sys_.CreateWindow("Unknown", "DDE"), 0);
  EXPECT_NE(sys_.CreateWindow("DDECLASS", "DDE"), 0);
}

TEST_F(Win16Test, CreateSendsWmCreateBeforeItReturns) {
  register_recorder("DDEClass");
  HWND hwnd = sys_.CreateWindow("DDEClass", "DDE");
  ASSERT_NE(hwnd, 0);
  // No message loop has run yet, so WM_CREATE must have been sent directly and not queued.
  EXPECT_EQ(seen_, (std::vector<Seen>{{hwnd, WM_CREATE, 0, 0}}));
  EXPECT_TRUE(sys_.IsWindow(hwnd));
  EXPECT_FALSE(sys_.IsWindowVisible(hwnd));
  sys_.ShowWindow(hwnd, SW_SHOW);
  EXPECT_TRUE(sys_.IsWindowVisible(hwnd));
  // ShowWindow answers whether the window was visible before the call, not whether it is now.
  EXPECT_TRUE(sys_.ShowWindow(hwnd, SW_HIDE));
  EXPECT_FALSE(sys_.IsWindowVisible(hwnd));
  EXPECT_TRUE(sys_.UpdateWindow(hwnd));
}

TEST_F(Win16Test, CreateRefusedByItsWindowGivesNoWindow) {
  register_recorder("Refuses", -1);
  EXPECT_EQ(sys_.CreateWindow("Refuses", "x"), 0);
  // The refused window still gets WM_DESTROY after its WM_CREATE, and its handle is dead by the
  // time CreateWindow returns 0.
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].message, WM_DESTROY);
  EXPECT_FALSE(sys_.IsWindow(seen_[0].hwnd));
}

TEST_F(Win16Test, DestroyedWindowTakesNoMoreMessages) {
  register_recorder("DDEClass");
  HWND a = sys_.CreateWindow("DDEClass", "a");
  HWND b = sys_.CreateWindow("DDEClass", "b");
  ASSERT_TRUE(sys_.PostMessage(a, WM_USER, 1, 0));
  ASSERT_TRUE(sys_.PostMessage(b, WM_USER, 2, 0));
  ASSERT_TRUE(sys_.PostMessage(a, WM_USER, 3, 0));
  ASSERT_TRUE(sys_.DestroyWindow(a));
  EXPECT_EQ(seen_.back(), (Seen{a, WM_DESTROY, 0, 0}));
  EXPECT_FALSE(sys_.DestroyWindow(a));
  EXPECT_FALSE(sys_.IsWindow(a));
  EXPECT_FALSE(sys_.PostMessage(a, WM_USER, 4, 0));
  EXPECT_EQ(sys_.SendMessage(a, WM_USER, 5, 0), 0);
  // Destroying a dropped its two waiting messages, 1 and 3. The one for b is left, and the later
  // post to a was refused.
  EXPECT_EQ(sys_.queued(), 1u);
  // A new window never gets the old handle.
  HWND c = sys_.CreateWindow("DDEClass", "c");
  EXPECT_NE(c, a);
}

TEST_F(Win16Test, DefWindowProcClosesAndAnswersZero) {
  register_recorder("DDEClass");
  HWND hwnd = sys_.CreateWindow("DDEClass", "DDE");
  EXPECT_EQ(sys_.DefWindowProc(hwnd, WM_USER + 7, 1, 2), 0);
  // The recorder passes WM_CLOSE on to DefWindowProc, which destroys the window.
  EXPECT_EQ(sys_.SendMessage(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(sys_.IsWindow(hwnd));
  EXPECT_EQ(seen_.back().message, WM_DESTROY);
}

TEST_F(Win16Test, PostedMessagesComeInOrderThenTheQuit) {
  register_recorder("DDEClass");
  HWND hwnd = sys_.CreateWindow("DDEClass", "DDE");
  // Drops the WM_CREATE record, so the comparison below starts with the messages of this test.
  seen_.clear();
  sys_.PostMessage(hwnd, WM_USER, 1, 0x10);
  // The quit is requested between two posts but must not overtake the second: the loop returns 7
  // after both were dispatched.
  sys_.PostQuitMessage(7);
  sys_.PostMessage(hwnd, WM_USER, 2, 0x20);
  // Sent messages do not wait in the queue.
  EXPECT_EQ(sys_.SendMessage(hwnd, WM_USER + 1, 0, 0), 0);
  EXPECT_EQ(loop(), 7);
  EXPECT_EQ(seen_, (std::vector<Seen>{{hwnd, WM_USER + 1, 0, 0},
                                      {hwnd, WM_USER, 1, 0x10},
                                      {hwnd, WM_USER, 2, 0x20}}));
  EXPECT_TRUE(standstills_.empty());
}

TEST_F(Win16Test, TaskMessageHasNoWindowToReach) {
  // Handle 0 addresses the task itself. The message goes through the queue, but DispatchMessage
  // finds no procedure to call and answers 0.
  ASSERT_TRUE(sys_.PostMessage(0, WM_USER, 9, 0));
  MSG msg;
  ASSERT_TRUE(sys_.GetMessage(msg));
  EXPECT_EQ(msg.hwnd, 0);
  EXPECT_EQ(msg.wParam, 9);
  EXPECT_EQ(sys_.DispatchMessage(msg), 0);
}

TEST_F(Win16Test, BroadcastReachesEveryWindowInOrder) {
  register_recorder("DDEClass");
  HWND a = sys_.CreateWindow("DDEClass", "a");
  HWND b = sys_.CreateWindow("DDEClass", "b");
  seen_.clear();
  LPARAM atoms = MAKELPARAM(0xC001, 0xC002);
  // The broadcast also reaches a, the window named as its sender in wParam, and goes in order of
  // creation.
  EXPECT_EQ(sys_.SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, a, atoms), 0);
  EXPECT_EQ(seen_, (std::vector<Seen>{{a, WM_DDE_INITIATE, a, atoms},
                                      {b, WM_DDE_INITIATE, a, atoms}}));
}

TEST_F(Win16Test, DdeLParamHoldsBothHalves) {
  // The first value is the low word and the second the high word: 0x0126 and 0xC005 make
  // 0xC0050126.
  LPARAM l = PackDDElParam(WM_DDE_POKE, 0x0126, 0xC005);
  EXPECT_EQ(l, 0xC0050126u);
  uint16_t low = 0, high = 0;
  UnpackDDElParam(WM_DDE_POKE, l, &low, &high);
  EXPECT_EQ(low, 0x0126);
  EXPECT_EQ(high, 0xC005);
  // A null pointer skips that half.
  UnpackDDElParam(WM_DDE_ACK, l, nullptr, &high);
  EXPECT_EQ(high, 0xC005);
}

TEST_F(Win16Test, AtomsAreSharedCountedAndCaseBlind) {
  ATOM monitor = sys_.GlobalAddAtom("monitor");
  // String atoms start at 0xC000; 0 means failure.
  ASSERT_GE(monitor, 0xC000);
  EXPECT_EQ(sys_.GlobalAddAtom("MONITOR"), monitor);
  EXPECT_EQ(sys_.GlobalFindAtom("Monitor"), monitor);
  ATOM topic = sys_.GlobalAddAtom("initialise");
  EXPECT_NE(topic, monitor);

  char name[32];
  EXPECT_EQ(sys_.GlobalGetAtomName(monitor, name, sizeof name), 7u);
  EXPECT_STREQ(name, "monitor");  // as first added
  // The size counts the terminating zero, so a buffer of 5 takes "init" and the result is 4.
  EXPECT_EQ(sys_.GlobalGetAtomName(topic, name, 5), 4u);
  EXPECT_STREQ(name, "init");

  // Added twice: the first delete keeps it.
  EXPECT_EQ(sys_.GlobalDeleteAtom(monitor), 0);
  EXPECT_EQ(sys_.GlobalFindAtom("monitor"), monitor);
  // GlobalDeleteAtom answers 0 on success. This second delete uses up the second add, and a third
  // finds nothing and returns the atom itself.
  EXPECT_EQ(sys_.GlobalDeleteAtom(monitor), 0);
  EXPECT_EQ(sys_.GlobalFindAtom("monitor"), 0);
  EXPECT_EQ(sys_.GlobalDeleteAtom(monitor), monitor);
  // Old text in the buffer shows that a failed lookup empties it and does not leave it as it was.
  std::strcpy(name, "stale");
  EXPECT_EQ(sys_.GlobalGetAtomName(monitor, name, sizeof name), 0u);
  EXPECT_STREQ(name, "");
  // Its number is free again.
  EXPECT_EQ(sys_.GlobalAddAtom("other"), monitor);
}

TEST_F(Win16Test, AtomNamesOutOfBoundsAreRefused) {
  EXPECT_EQ(sys_.GlobalAddAtom(""), 0);
  // 255 characters is the longest name taken. This is the one add here that succeeds, hence the
  // count of 1 at the end.
  EXPECT_NE(sys_.GlobalAddAtom(std::string(255, 'a')), 0);
  EXPECT_EQ(sys_.GlobalAddAtom(std::string(256, 'a')), 0);
  EXPECT_EQ(sys_.GlobalGetAtomName(0, nullptr, 0), 0u);
  EXPECT_EQ(sys_.atom_count(), 1u);
}

TEST_F(Win16Test, GlobalMemoryIsSizedLockedAndFreed) {
  HGLOBAL mem = sys_.GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 20004);
  ASSERT_NE(mem, 0);
  EXPECT_EQ(sys_.GlobalSize(mem), 20004u);
  uint8_t* p = sys_.GlobalLock(mem);
  ASSERT_NE(p, nullptr);
  // The first and last byte are both zero although GMEM_ZEROINIT was not asked for.
  EXPECT_EQ(p[0] | p[20003], 0);
  std::memcpy(p + 4, "text", 5);
  // GlobalFree returns 0 on success and the handle on failure, so getting mem back means the
  // locked block is still there.
  EXPECT_EQ(sys_.GlobalFree(mem), mem);  // locked
  // GlobalUnlock answers whether the block is still locked, so FALSE is the normal answer to the
  // last unlock.
  EXPECT_FALSE(sys_.GlobalUnlock(mem));
  EXPECT_FALSE(sys_.GlobalUnlock(mem));  // not locked any more
  // The text lies at offset 4 as before: unlocking and locking again keeps the contents.
  EXPECT_STREQ(reinterpret_cast<char*>(sys_.GlobalLock(mem) + 4), "text");
  sys_.GlobalUnlock(mem);
  EXPECT_EQ(sys_.GlobalFree(mem), 0);
  EXPECT_EQ(sys_.GlobalLock(mem), nullptr);
  EXPECT_EQ(sys_.GlobalSize(mem), 0u);
  EXPECT_EQ(sys_.GlobalFree(mem), mem);
  EXPECT_EQ(sys_.GlobalAlloc(0, 0), 0);
  EXPECT_EQ(sys_.global_count(), 0u);
}

TEST_F(Win16Test, NestedLocksNeedAsManyUnlocks) {
  HGLOBAL mem = sys_.GlobalAlloc(GMEM_MOVEABLE, 16);
  sys_.GlobalLock(mem);
  sys_.GlobalLock(mem);
  // The count goes from 2 to 1, so the block is still locked and cannot be freed. The next unlock
  // brings it to 0 and answers FALSE.
  EXPECT_TRUE(sys_.GlobalUnlock(mem));
  EXPECT_EQ(sys_.GlobalFree(mem), mem);
  EXPECT_FALSE(sys_.GlobalUnlock(mem));
  EXPECT_EQ(sys_.GlobalFree(mem), 0);
}

TEST_F(Win16Test, PreviousInstanceIsOneOfTheSameModuleStillRunning) {
  // Starts as 1 so that the 0 expected below must have been written by start_instance.
  HINSTANCE prev = 1;
  HINSTANCE first = sys_.start_instance("HOOK", prev);
  EXPECT_EQ(prev, 0);
  HINSTANCE other = sys_.start_instance("MONCLIENT", prev);
  EXPECT_EQ(prev, 0);
  // Module names match whatever their case, so "hook" finds the running "HOOK", while MONCLIENT in
  // between found none.
  HINSTANCE second = sys_.start_instance("hook", prev);
  EXPECT_EQ(prev, first);
  EXPECT_NE(second, first);
  EXPECT_NE(other, first);
  sys_.end_instance(first);
  sys_.end_instance(second);
  // Both HOOK instances have ended. MONCLIENT still runs but is another module, so prev is 0
  // again.
  sys_.start_instance("HOOK", prev);
  EXPECT_EQ(prev, 0);
}

TEST(Win16Exec, TaskAndWinExecAreTheConfigured) {
  std::vector<std::string> lines;
  SystemConfig c;
  c.task = 0x2345;
  c.exec = [&](const std::string& line, uint16_t show) -> uint16_t {
    lines.push_back(line);
    // Two different answers show that WinExec passes the show value on and returns the hook's
    // result unchanged.
    return show == SW_SHOW ? 33 : 11;
  };
  System sys(c);
  EXPECT_EQ(sys.GetCurrentTask(), 0x2345);
  EXPECT_EQ(sys.WinExec("prog.exe a b", SW_SHOW), 33);
  EXPECT_EQ(sys.WinExec("x", SW_HIDE), 11);
  EXPECT_EQ(lines, (std::vector<std::string>{"prog.exe a b", "x"}));
  // With no exec hook configured, WinExec answers 2, "file not found".
  EXPECT_EQ(System{}.WinExec("prog.exe", SW_SHOW), 2);
}

// A scripted user interface: each step posts one message.
class Script final : public Idle {
 public:
  explicit Script(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}
  // False means there is nothing left to do. The call is counted even then, so calls can exceed
  // the number of steps.
  bool step() override {
    ++calls;
    if (next_ == steps_.size()) return false;
    steps_[next_++]();
    return true;
  }
  int calls = 0;

 private:
  std::vector<std::function<void()>> steps_;
  size_t next_ = 0;
};

// Busy for a while without posting anything, as a PC slice may be.
class Busy final : public Idle {
 public:
  explicit Busy(int slices) : left_(slices) {}
  // Busy(3) answers true three times and false from then on.
  bool step() override { return left_-- > 0; }

 private:
  int left_;
};

TEST_F(Win16Test, EmptyQueueRunsTheIdleSourcesUntilAMessageComes) {
  register_recorder("DDEClass");
  HWND hwnd = sys_.CreateWindow("DDEClass", "DDE");
  seen_.clear();
  Busy busy(5);
  Script ui({[&] { sys_.PostMessage(hwnd, WM_DDE_POKE, 0, 1); },
                   [&] { sys_.PostMessage(hwnd, WM_DDE_POKE, 0, 2); },
                   [&] { sys_.PostQuitMessage(3); }});
  sys_.add_idle(busy);
  sys_.add_idle(ui);
  EXPECT_EQ(loop(), 3);
  EXPECT_EQ(seen_, (std::vector<Seen>{{hwnd, WM_DDE_POKE, 0, 1}, {hwnd, WM_DDE_POKE, 0, 2}}));
  // Sources are stepped while the queue is empty, and each script step fills it. A fourth call
  // would mean that the sources still ran with the quit pending.
  EXPECT_EQ(ui.calls, 3);
  EXPECT_TRUE(standstills_.empty());
}

TEST_F(Win16Test, StandstillEndsTheLoopAndIsReported) {
  register_recorder("DDEClass");
  HWND hwnd = sys_.CreateWindow("DDEClass", "DDE");
  // Busy gives out after three steps and the script after one. Once both answer false nothing can
  // post any more, so GetMessage ends the loop instead of waiting forever.
  Busy busy(3);
  Script ui({[&] { sys_.PostMessage(hwnd, WM_USER, 0, 0); }});
  sys_.add_idle(busy);
  sys_.add_idle(ui);
  EXPECT_EQ(loop(), kStandstillCode);
  ASSERT_EQ(standstills_.size(), 1u);
  EXPECT_NE(standstills_[0].find("standstill"), std::string::npos);
  EXPECT_EQ(seen_.back().message, WM_USER);
}

TEST_F(Win16Test, StandstillWithoutIdleSources) {
  // With no source registered, an empty queue is a standstill at once.
  EXPECT_EQ(loop(), kStandstillCode);
  EXPECT_EQ(standstills_.size(), 1u);
}

}  // namespace
