// hook over the native run: the scripted user interface pokes, hook
// forwards into the exchange block that dorvxchg keeps on the emulated PC,
// and the DOS-side stand-in answers through INT 61h.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/hook/hook_fixture.h"

namespace {

using hooktest::HookTest;
using hooktest::ScriptedClient;
namespace fs = std::filesystem;
using dosvm::FarPtr;
using dosvm::PcState;
using Lines = std::vector<std::string>;

constexpr const char* kNotWaiting =
    "<- error DOS program waiting on input - data query not possible";

class HookRunTest : public HookTest {
 protected:
  // One conversation from the first initiate to "terminate", as the user
  // interface sees it, over the PC in this process or over a connection.
  void golden_conversation() {
    install_exchange();
    FarPtr signal_before = pc().vector(0x60);
    hooktest::ScriptedClient& ui = client();
    ui.initiate("other", 0);
    ui.initiate("dosprog");
    ui.poke("list_classes", "");  // the stand-in runs first: hook answers
    ui.poke("load", "C:\\PROG.EXE");
    ui.poke("list_classes", "");
    ui.poke("log", "a note");
    ui.poke("meta", "x", 0);  // the DOS side's reply id names no reply
    ui.poke("run", "");
    ui.poke("terminate", "", 0);
    EXPECT_EQ(hook({"hook", "standin.com", "dosprog"}), 1);
    EXPECT_EQ(ui.transcript(), (Lines{
                                   "initiate other",
                                   "initiate dosprog",
                                   "ack monitor initialise",
                                   "-> list_classes ",
                                   kNotWaiting,
                                   "-> load C:\\PROG.EXE",
                                   "<- loaded ",
                                   "-> list_classes ",
                                   "<- class_list Circle\nSquare",
                                   "-> log a note",
                                   "<- LogAck OK",
                                   "-> meta x",
                                   "-> run ",
                                   "<- completed ",
                                   "-> terminate ",
                               }));
    EXPECT_EQ(host().violations().size(), 0u);
    // terminate gave vector 60h back before hook ended; the stand-in ends.
    finish_remote();
    EXPECT_EQ(pc().vector(0x60), signal_before);
    EXPECT_EQ(pc().run(), PcState::kExited) << pc().error();
    EXPECT_EQ(pc().dos().console().substr(console_.size()), "terminated\r\n");

    std::string hwnd = string_printf("%x", unsigned(ui.window()));
    EXPECT_EQ(file(hook_log_name()),
              "<- 21:49:09 list_classes \n"
              "->[" + hwnd + "]-> 21:49:09 error      DOS program waiting on input - data query not possible\n"
              "<- 21:49:09 load       C:\\PROG.EXE\n"
              "->[" + hwnd + "]-> 21:49:09 loaded     \n"
              "<- 21:49:09 list_classes \n"
              "->[" + hwnd + "]-> 21:49:09 class_list Circle\nSquare\n"
              "<- 21:49:09 log        a note\n"
              "->[" + hwnd + "]-> 21:49:09 LogAck     OK\n"
              "<- 21:49:09 meta       x\n"
              "<- 21:49:09 run        \n"
              "->[" + hwnd + "]-> 21:49:09 completed  \n"
              "<- 21:49:09 terminate  \n");
    EXPECT_EQ(file("error.lst"),
              record("ddecomms", 63, "topic set to dosprog") +
                  record("ddecomms", 235, "topic received [other], dde topic [dosprog]") +
                  record("ddecomms", 235, "topic received [dosprog], dde topic [dosprog]") +
                  record("ddecomms", 240, "topics matched") +
                  record("ddecomms", 170, "Unexpected xchange status of 7777(d) found"));
  }
};

TEST_F(HookRunTest, GoldenConversation) { golden_conversation(); }

TEST_F(HookRunTest, GoldenConversationOverTheConnection) {
  remote_ = true;
  golden_conversation();
}

TEST_F(HookRunTest, WithoutTheExchangeOnlyTheRecordOfNoData) {
  EXPECT_EQ(hook({"hook", "standin.com", "dosprog"}), 1);
  EXPECT_EQ(file("error.lst"),
            record("ddecomms", 63, "topic set to dosprog") + record("ddecomms", 269, "data is 0"));
  // Nothing was started and no log made.
  EXPECT_EQ(pc().state(), PcState::kIdle);
  EXPECT_FALSE(testutil::file_exists(hook_log_name()));
}

TEST_F(HookRunTest, TooFewArguments) {
  install_exchange();
  EXPECT_EQ(hook({"hook", "standin.com"}), 1);
  EXPECT_EQ(file("error.lst"), record("dorvhook", 123, "argc == 2"));
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
}

TEST_F(HookRunTest, SecondInstanceEndsAtOnce) {
  install_exchange();
  sys();
  std::string program = "hook", line = "standin.com", topic = "t";
  char* argv[] = {program.data(), line.data(), topic.data(), nullptr};
  EXPECT_EQ(hook_main(0x1010, 0x1000, 3, argv), 0);
  EXPECT_EQ(pc().state(), PcState::kExited);  // the stand-in was not started
  EXPECT_FALSE(testutil::file_exists("error.lst"));
}

// The ends of an initiate: another topic is silence, no topic a refusal.
TEST_F(HookRunTest, InitiatesOfOtherTopicsAndOfNone) {
  install_exchange();
  ScriptedClient& ui = client();
  ui.initiate("", 1);
  ui.initiate("other", 0);
  ui.initiate("dosprog");
  ui.poke("terminate", "", 0);
  EXPECT_EQ(hook({"hook", "standin.com", "dosprog"}), 1);
  EXPECT_EQ(ui.transcript(), (Lines{"initiate ", "refused", "initiate other", "initiate dosprog",
                                    "ack monitor initialise", "-> terminate "}));
  EXPECT_EQ(file("error.lst"),
            record("ddecomms", 63, "topic set to dosprog") +
                record("ddecomms", 229, "DDE initialisation error") +
                record("ddecomms", 235, "topic received [other], dde topic [dosprog]") +
                record("ddecomms", 235, "topic received [dosprog], dde topic [dosprog]") +
                record("ddecomms", 240, "topics matched"));
}

// A poke from a window that made no conversation changes nothing: its block
// is not the one replies go to and its request is not passed on.
class StrangerIdle final : public win16::Idle {
 public:
  StrangerIdle(ScriptedClient& ui, win16::HWND stranger) : ui_(ui), stranger_(stranger) {}
  bool step() override {
    if (done_ || ui_.server() == 0) return false;
    done_ = true;
    // Served, it would be answered at once: the stand-in runs first.
    ui_.post_poke("list_classes", "STRANGER", stranger_);
    return true;
  }

 private:
  ScriptedClient& ui_;
  win16::HWND stranger_;
  bool done_ = false;
};

TEST_F(HookRunTest, PokesOfAnotherWindowAreIgnored) {
  install_exchange();
  ScriptedClient& ui = client();
  win16::WNDCLASS wc{"Stranger", [this](win16::HWND h, win16::UINT m, win16::WPARAM w,
                                        win16::LPARAM l) { return sys().DefWindowProc(h, m, w, l); }};
  ASSERT_NE(sys().RegisterClass(wc), 0);
  win16::HWND stranger = sys().CreateWindow("Stranger", "");
  StrangerIdle idle(ui, stranger);
  sys().add_idle(idle);
  ui.initiate("dosprog");
  ui.poke("load", "mine");
  ui.poke("terminate", "", 0);
  EXPECT_EQ(hook({"hook", "standin.com", "dosprog"}), 1);
  EXPECT_EQ(ui.transcript(), (Lines{"initiate dosprog", "ack monitor initialise",
                                    "-> list_classes STRANGER", "-> load mine", "<- loaded ",
                                    "-> terminate "}));
  EXPECT_EQ(file(hook_log_name()).find("STRANGER"), std::string::npos);
}

// A reply goes into the block of the last poke, cut to it.
TEST_F(HookRunTest, ReplyIsCutToThePokesBlock) {
  install_exchange();
  win16::HWND ui = client().window();
  open_hook("dosprog");
  ASSERT_EQ(hook_initiate(ui, 0, sys().GlobalAddAtom("dosprog")), 1);
  win16::HGLOBAL mem = sys().GlobalAlloc(win16::GMEM_MOVEABLE, 10);
  uint8_t* p = sys().GlobalLock(mem);
  std::memcpy(p + 4, "x", 2);
  sys().GlobalUnlock(mem);
  hook_poke(ui, mem, sys().GlobalAddAtom("list_globals"));
  dispatch_queued();
  p = sys().GlobalLock(mem);
  EXPECT_EQ(p[2] | p[3] << 8, 1);  // CF_TEXT
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 4)), "DOS p");
  sys().GlobalUnlock(mem);
}

// Each signal sends the reply the block holds when its message is handled,
// named after the send rule.
TEST_F(HookRunTest, TwoSignalsSendTheBlockAsItIsWhenHandled) {
  install_exchange();
  ScriptedClient& ui = client();
  open_hook("dosprog");
  ASSERT_EQ(hook_initiate(ui.window(), 0, sys().GlobalAddAtom("dosprog")), 1);
  ui.post_poke("load", "p");
  dispatch_queued();
  FarPtr b = pc().vector(0x62);
  auto reply = [&](uint16_t id, const std::string& text) {
    pc().memory().set_word(b.seg, uint16_t(b.off + exchange_block::kMessageId), id);
    pc().memory().write(b.seg, uint16_t(b.off + exchange_block::kReplyText), text.c_str(),
                        text.size() + 1);
  };
  reply(4210, "first");
  post_exchange_signal();
  post_exchange_signal();
  reply(4255, "second");
  dispatch_queued();
  // A DOS side that names its own reply (id 128), and one with no NUL in
  // the whole reply text: cut there.
  pc().memory().write(b.seg, uint16_t(b.off + exchange_block::kReplyName), "own_name", 9);
  reply(128, "third");
  post_exchange_signal();
  dispatch_queued();
  pc().memory().fill(b.seg, uint16_t(b.off + exchange_block::kReplyText), 'z',
                     exchange_block::kReplyTextSize + 100);
  pc().memory().set_word(b.seg, uint16_t(b.off + exchange_block::kMessageId), 4210);
  post_exchange_signal();
  dispatch_queued();
  ASSERT_EQ(ui.transcript().size(), 6u);
  EXPECT_EQ(ui.transcript()[2], "<- modules_list second");
  EXPECT_EQ(ui.transcript()[3], "<- modules_list second");
  EXPECT_EQ(ui.transcript()[4], "<- own_name third");
  EXPECT_EQ(ui.transcript()[5], "<- class_list " + std::string(exchange_block::kReplyTextSize, 'z'));
}

// The copies are bounded by what holds them: a reply name without its NUL
// in its 32 bytes, a poke block without a NUL after its text.
TEST_F(HookRunTest, NamesAndPokeTextsWithoutTheirNul) {
  install_exchange();
  ScriptedClient& ui = client();
  open_hook("dosprog");
  ASSERT_EQ(hook_initiate(ui.window(), 0, sys().GlobalAddAtom("dosprog")), 1);
  win16::HGLOBAL mem = sys().GlobalAlloc(win16::GMEM_MOVEABLE, 4 + 6);
  uint8_t* p = sys().GlobalLock(mem);
  std::memcpy(p + 4, "PROG.X", 6);
  sys().GlobalUnlock(mem);
  hook_poke(ui.window(), mem, sys().GlobalAddAtom("load"));
  FarPtr b = pc().vector(0x62);
  std::string request;
  pc().memory().text(b.seg, uint16_t(b.off + exchange_block::kRequestText), 100, request);
  EXPECT_EQ(request, "PROG.X");

  std::string name(exchange_block::kReplyNameSize, 'n');
  pc().memory().write(b.seg, uint16_t(b.off + exchange_block::kReplyName), name.data(), name.size());
  pc().memory().set_word(b.seg, uint16_t(b.off + exchange_block::kMessageId), 128);
  pc().memory().write(b.seg, uint16_t(b.off + exchange_block::kReplyText), "t", 2);
  post_exchange_signal();
  dispatch_queued();
  EXPECT_EQ(ui.transcript(), (Lines{"ack monitor initialise", "<- " + name + " t"}));
}

TEST_F(HookRunTest, AfterTheExchangeIsRemovedHookFindsNone) {
  install_exchange();
  run("dorvxchg.com", "/r");
  ASSERT_EQ(console_, "Dorv Monitor has been removed\r\n");
  EXPECT_EQ(hook({"hook", "standin.com", "dosprog"}), 1);
  EXPECT_EQ(file("error.lst"),
            record("ddecomms", 63, "topic set to dosprog") + record("ddecomms", 269, "data is 0"));
}

// The machine's end of the connection goes while the conversation runs:
// hook writes its record and ends with exit code 1, and the machine gives
// vector 60h back.
TEST_F(HookRunTest, DroppedConnectionEndsHook) {
  remote_ = true;
  drop_expected_ = true;
  install_exchange();
  ScriptedClient& ui = client();
  ui.initiate("dosprog");
  ui.poke("load", "p");
  ui.then([this] { ::shutdown(server_fd_, SHUT_RDWR); });
  ui.poke("log", "never answered", 0);
  EXPECT_EQ(hook({"hook", "standin.com", "dosprog"}), 1);
  finish_remote();
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
  std::string log = file("error.lst");
  EXPECT_NE(log.find(record("dorvhook", 140, "the connection to the DOS machine is lost")),
            std::string::npos)
      << log;
}

}  // namespace
