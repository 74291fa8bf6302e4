// hook's exchange connection over the emulated PC: the block found through
// vector 62h and mapped through a selector, requests written into it or
// answered at once, and the DOS side's signal reaching hook's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hook/hook_fixture.h"
#include "util/trace.h"

namespace {

using hooktest::HookTest;
using hooktest::ScriptedClient;
namespace fs = std::filesystem;
using dosvm::FarPtr;
using dosvm::PcState;
namespace block = exchange_block;

// Calls hook's connect, send and disconnect functions directly and checks what they leave on the
// emulated PC. The helpers read the block through vector 62h from the real-mode side, so a write
// hook made through its selector is confirmed by a second route. A connect needs vector 62h set
// first, by install_exchange() or by hand. Signals pass through the message queue to a counting
// window, so signals_ moves only when a test dispatches.
class ExchangeTest : public HookTest {
 protected:
  // A window that counts the signals it gets.
  win16::HWND signal_window() {
    // Later calls return the same window, so a test may connect several times and keep one count.
    // The first call also builds the DPMI host through sys(), before the connect it is an argument
    // to runs.
    if (signals_window_) return signals_window_;
    win16::WNDCLASS wc{"Signals", [this](win16::HWND h, win16::UINT m, win16::WPARAM w,
                                         win16::LPARAM l) -> win16::LRESULT {
                         if (m == win16::WM_USER) ++signals_;
                         return sys().DefWindowProc(h, m, w, l);
                       }};
    EXPECT_NE(sys().RegisterClass(wc), 0);
    signals_window_ = sys().CreateWindow("Signals", "");
    return signals_window_;
  }

  FarPtr block_at() { return pc().vector(0x62); }
  // The sum is cut to 16 bits, so an offset past FFFFh wraps within the segment as a real-mode
  // address does.
  uint16_t word(uint16_t off) { return pc().memory().word(block_at().seg, uint16_t(block_at().off + off)); }
  std::string text(uint16_t off, size_t max = 0x10000) {
    std::string out;
    pc().memory().text(block_at().seg, uint16_t(block_at().off + off), max, out);
    return out;
  }

  int signals_ = 0;
  win16::HWND signals_window_ = 0;
};

TEST_F(ExchangeTest, NoExchangeInstalled) {
  // A recognisable value, to show that a failed connect leaves the caller's pointer alone.
  FarPointer xdp = 0x12345678;
  win16::HWND w = signal_window();
  FarPtr signal = pc().vector(0x60);
  // Connect returns 0 for success and 1 for failure; disconnect returns 1 when it succeeds.
  EXPECT_EQ(xchange_dorv_connect(&xdp, w), 1);
  EXPECT_EQ(xdp, 0x12345678u);
  EXPECT_EQ(pc().vector(0x60), signal);
  uint16_t first = 0;  // no selector was left taken: the first is free
  ASSERT_TRUE(host().allocate_descriptors(1, first));
  // 000Fh is descriptor 1 of the local table at privilege 3: 1 * 8 + 4 + 3.
  EXPECT_EQ(first, 0x000F);
  EXPECT_FALSE(testutil::file_exists("error.lst"));
}

TEST_F(ExchangeTest, BlockIsMappedFromTheVectorsSegmentAndOffset) {
  // 1234:0010 is linear 12340h + 10h = 12350h, the same byte as 1235:0000, so the block's words 8
  // and 10 can be seeded through segment 1235h.
  pc().set_vector(0x62, FarPtr{0x1234, 0x0010});
  pc().memory().set_word(0x1235, 8, 0x7777);
  pc().memory().set_word(0x1235, 10, 0x0003);
  FarPointer xdp = 0;
  ASSERT_EQ(xchange_dorv_connect(&xdp, signal_window()), 0);
  // The vector's offset is already in the selector's base, so the far pointer starts at 0.
  EXPECT_EQ(far_offset(xdp), 0);
  EXPECT_EQ(pm_get_selector_address(far_selector(xdp)), 0x12350u);
  EXPECT_EQ(pm_selector_limit(far_selector(xdp)), 0xFFFFu);
  // Access b2 is 1011 0010 in binary: present, privilege 1, a code or data segment, and of those
  // writable data.
  EXPECT_EQ(pm_print_selector(far_selector(xdp)), "ADDR=012350 LIMIT=ffff ACCESS=b2:1PSD-W-");
  EXPECT_EQ(pc().memory().word(0x1235, 8), 2);   // connected
  EXPECT_EQ(pc().memory().word(0x1235, 10), 0);  // the DOS program runs
  EXPECT_NE(pc().vector(0x60), (FarPtr{0, 0}));
  EXPECT_EQ(xchange_dorv_disconnect(xdp), 1);
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
  EXPECT_EQ(pm_get_selector_address(far_selector(xdp)), 0u);  // freed
}

TEST_F(ExchangeTest, ConnectThatGetsNoSelectorOrCallbackFails) {
  install_exchange();
  // Every descriptor taken.
  uint16_t sel = 0;
  // Kept so that exactly one descriptor can be handed back below.
  std::vector<uint16_t> taken;
  while (host().allocate_descriptors(1, sel)) taken.push_back(sel);
  FarPointer xdp = 0;
  EXPECT_EQ(xchange_dorv_connect(&xdp, signal_window()), 1);
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
  // One descriptor left, for the block: the callback's stack has none.
  host().free_descriptor(taken.back());
  EXPECT_EQ(xchange_dorv_connect(&xdp, signal_window()), 1);
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
  ASSERT_TRUE(host().allocate_descriptors(1, sel));  // the block's was given back
  // One record for each failed connect, in order: the first stops at mapping the block, the second
  // gets that far and fails at the callback.
  EXPECT_EQ(file("error.lst"),
            record("..\\monitor\\xdata", 1010, "Unable to map the exchange block at " +
                                                   string_printf("%x:0", block_at().seg)) +
                record("..\\monitor\\xdata", 1020, "Unable to claim vector 60 for the exchange signal"));
}

struct SendCase {
  const char* name;
  int id;
  uint16_t wait_level;
  // True when the request is written into the block for the DOS side, false when hook answers it
  // itself. At wait level 0 the id decides; in the cases with a nonzero level even 4200 and the
  // unknown id 0 are passed on.
  bool passed_on;
};

// What reaches the DOS side, by id and wait level.
const SendCase kSends[] = {
    {"load", 24, 0, true},          {"run", 48, 0, true},       {"continue", 54, 0, true},
    {"list_classes", 4200, 0, false}, {"terminate", 512, 0, false}, {"unknown", 0, 0, false},
    {"load_waiting", 24, 1, true},  {"list_classes_waiting", 4200, 1, true},
    {"unknown_waiting", 0, 2, true},
};

TEST_F(ExchangeTest, RequestsByIdAndWaitLevel) {
  install_exchange();
  FarPointer xdp = 0;
  ASSERT_EQ(xchange_dorv_connect(&xdp, signal_window()), 0);
  // Nothing is dispatched in the loop, so the queue holds one message for each request answered so
  // far: 0 after the first three cases, then 1, 2, 3, and still 3 to the end.
  int signals = 0;
  for (const SendCase& c : kSends) {
    pm_write(xdp + block::kWaitLevel, &c.wait_level, 2);
    // A marker of four letters and its NUL: a request passed on must leave it, an immediate answer
    // replaces it with "error".
    pm_write(xdp + block::kReplyName, "none", 5);
    std::string request = std::string("text of ") + c.name;
    EXPECT_EQ(xdata_send_dorv_message(xdp, c.id, request.c_str()), 0);
    if (c.passed_on) {
      EXPECT_EQ(word(block::kMessageId), c.id) << c.name;
      EXPECT_EQ(text(block::kRequestText), request) << c.name;
      EXPECT_EQ(text(block::kReplyName), "none") << c.name;
    } else {
      ++signals;
      EXPECT_EQ(word(block::kMessageId), 1024) << c.name;
      EXPECT_EQ(text(block::kReplyText), "DOS program waiting on input - data query not possible");
      EXPECT_EQ(text(block::kReplyName), "error") << c.name;
      // The refused request never reaches the block; an earlier case's text is still there.
      EXPECT_NE(text(block::kRequestText), request) << c.name;
    }
    EXPECT_EQ(sys().queued(), size_t(signals)) << c.name;
  }
  EXPECT_EQ(word(block::kWaitLevel), 2);  // hook changes no wait level
}

TEST_F(ExchangeTest, RequestTextIsCutToTheBlocksEnd) {
  install_exchange();
  FarPointer xdp = 0;
  ASSERT_EQ(xchange_dorv_connect(&xdp, signal_window()), 0);
  std::string huge(70000, 'r');
  EXPECT_EQ(xdata_send_dorv_message(xdp, 24, huge.c_str()), 0);
  // One byte less than the room from the request text to the segment's end, which leaves the last
  // byte for the NUL.
  EXPECT_EQ(text(block::kRequestText), huge.substr(0, 0x10000 - block::kRequestText - 1));
}

TEST_F(ExchangeTest, SignalOfTheDosSideIsAMessageAndTheProgramGoesOn) {
  install_exchange();
  FarPointer xdp = 0;
  win16::HWND w = signal_window();
  ASSERT_EQ(xchange_dorv_connect(&xdp, w), 0);
  fs::copy_file(fs::path(DPMI_TEST_PROGRAMS) / "relay.com", drive_ / "relay.com");
  run("relay.com");
  // After each INT 60h the program went on after it, as after an IRET.
  EXPECT_EQ(console_, "first\r\nsecond\r\n");
  // The program has already finished by now: its signals were only queued, and the window counts
  // them here.
  dispatch_queued();
  EXPECT_EQ(signals_, 2);
  xchange_dorv_disconnect(xdp);
  run("relay.com");
  dispatch_queued();
  EXPECT_EQ(signals_, 2);  // vector 60h is dorvxchg's 0:0 again
}

TEST_F(ExchangeTest, ConnectIsTraced) {
  install_exchange();
  testutil::write_file("tra", "");
  trace_init("hoo");
  FarPointer xdp = 0;
  win16::HWND w = signal_window();
  ASSERT_EQ(xchange_dorv_connect(&xdp, w), 0);
  trace_reset();
  FarPtr b = block_at();
  // The trace shows the base as two 16-bit halves: a block at 1234:0010 would be linear 12350h, so
  // ahi 1 and alo 2350.
  uint32_t linear = uint32_t(b.seg) * 16 + b.off;
  std::string trace = file("hoo_0_0.trc");
  for (const std::string& line :
       {std::string("xchange_dorv_connect"), string_printf("hWnd %x", unsigned(w)),
        std::string("set_signal_window"),
        string_printf("inum 62 seg %x off %x", unsigned(b.seg), unsigned(b.off)),
        string_printf("selector %x ahi %x alo %x", unsigned(far_selector(xdp)), unsigned(linear >> 16),
                      unsigned(linear & 0xFFFF)),
        string_printf("selector %x limit ffff", unsigned(far_selector(xdp))),
        string_printf("selector %x access b2", unsigned(far_selector(xdp))), std::string("pm_ihook"),
        std::string("callback f000:")}) {
    // Each line is looked for on its own, so their order in the trace is not checked.
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  }
}

}  // namespace
