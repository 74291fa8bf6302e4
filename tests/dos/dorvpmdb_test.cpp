// The resident debugger kernel dorvpmdb on the emulated PC, driven by a
// nasm client whose choices (the requests, what to do at each break) are
// the test's, made in host entries behind its INT 65h and INT 66h.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dos/dbtsr.h"
#include "dos/pexu.h"
#include "dos/pexu_gate.h"
#include "dos/z_ms_rmi.h"
#include "tests/dos/dos_fixture.h"
#include "tests/util/support.h"
#include "util/fault.h"

namespace {

using dosvm::FarPtr;
using dosvm::Reg;
using dostest::DosTest;
namespace fs = std::filesystem;
namespace ctl = pexu::control;

// Runs the resident kernel on the emulated PC and checks how it loads, stops and ends a child
// program. install() makes it resident and finds its control block through PEXU.CFG; a test then
// queues steps with load(), plant() and request(), and drive() starts the client. The client's
// interrupts arrive in next_request(), which performs queued steps, and in on_break(), which
// records the stopped child and lets the test edit it. The queue must be filled before drive(),
// since results_ and breaks_ are complete only once it returns.
constexpr const char* kInstalling = "Installing Dorv Pexumonitor\r\n";
// Offset in target.com at which the child can resume without printing its "not skipped" line.
constexpr uint16_t kAfterSkip = 0x014B;

// One stop of the child: the registers reported in the control block, and a copy of the saved
// frame. The copy stays readable after the child has ended. Slot constants are byte offsets, so
// slots is indexed with them halved, as in slots[kBX / 2].
struct Break {
  uint16_t cs, ip, ss, sp, bp;
  FarPtr frame;
  std::array<uint16_t, saved_frame::kSize / 2> slots;
};

class KernelTest : public DosTest {
 protected:
  void SetUp() override {
    directory_.enter();
    DosTest::SetUp();
    // A fixed clock gives error.lst entries a known time, which record() builds into the expected
    // text.
    set_fault_clock(testutil::fixed_time);
  }

  void TearDown() override {
    set_fault_clock(nullptr);
    directory_.leave();
  }

  // The gate, the test's two entries, and the kernel resident.
  void install() {
    pexu::attach_gate(pc());
    // Noted before the kernel runs, so tests can check that vectors 1 and 3 come back exactly.
    original_1_ = pc().vector(1);
    original_3_ = pc().vector(3);
    pc().set_vector(0x65, pc().add_host_entry([this] { next_request(); }));
    pc().set_vector(0x66, pc().add_host_entry([this] { on_break(); }));
    run("dorvpmdb.com");
    ASSERT_EQ(console_, kInstalling);
    ASSERT_EQ(exit_code(), 0x300);
    std::string cfg = host_file("PEXU.CFG");
    size_t at = cfg.find("Pexudata = ");
    ASSERT_NE(at, std::string::npos) << cfg;
    // The 11 skipped characters are the label itself. Eight hex digits follow, segment first:
    // 12340010 means 1234:0010.
    uint32_t data = uint32_t(std::stoul(cfg.substr(at + 11, 8), nullptr, 16));
    control_ = FarPtr{uint16_t(data >> 16), uint16_t(data)};
  }

  uint16_t word(uint16_t at) { return pc().memory().word(control_.seg, uint16_t(control_.off + at)); }
  void set_word(uint16_t at, uint16_t v) {
    pc().memory().set_word(control_.seg, uint16_t(control_.off + at), v);
  }
  void set_bytes(uint16_t at, const std::string& bytes) {
    pc().memory().write(control_.seg, uint16_t(control_.off + at), bytes.data(), bytes.size());
  }

  // A request as the client makes it; a load takes a path and a tail.
  void request(uint16_t r, std::function<void()> then = nullptr) {
    // The word is written when the client asks for its next request, not when the test queues it.
    requests_.push_back([this, r, then] {
      set_word(ctl::kRequest, r);
      if (then) then();
    });
  }
  void load(const std::string& path, const std::string& tail = "") {
    request(1, [this, path, tail] {
      set_bytes(ctl::kPath, path + '\0');
      // The layout is that of a DOS command tail: a length byte, the text, then a carriage return
      // that the length does not count. An empty tail becomes 0 and CR.
      set_bytes(ctl::kTail, std::string(1, char(tail.size())) + tail + '\r');
    });
  }
  // Breakpoints of the loaded child, planted when the next request is made.
  void plant(std::vector<uint16_t> offsets) {
    requests_.push_back([this, offsets] {
      for (uint16_t off : offsets) {
        // Read only when the step runs, because the child's segment is not known until the load
        // before it has finished.
        uint16_t cs = word(ctl::kCS);
        // The original byte is kept under its linear address, where on_break() looks for it.
        // Planting the same offset twice would keep 0xCC as the original.
        planted_[dosvm::linear(cs, off)] = pc().memory().byte(cs, off);
        pc().memory().set_byte(cs, off, 0xCC);
      }
    });
  }

  // The client's driver: runs the client, results_ holds the request word
  // as each request left it.
  void drive() {
    fs::copy_file(fs::path(DOS_TEST_PROGRAMS) / "target.com", drive_ / "target.com",
                  fs::copy_options::skip_existing);
    run("driver.com");
  }

  void next_request() {
    // The first call comes before any request, so there is no result to keep yet.
    if (started_) results_.push_back(word(ctl::kRequest));
    started_ = true;
    // A plant is no request: it goes with the one after it.
    while (!requests_.empty()) {
      auto step = requests_.front();
      requests_.pop_front();
      uint16_t before = word(ctl::kRequest);
      // A marker no queued request uses: if it is still there after the step, the step made no
      // request and the loop goes on to the next one.
      set_word(ctl::kRequest, 0xFFFF);
      step();
      if (word(ctl::kRequest) != 0xFFFF) {
        // AX tells the client whether a request is waiting: 1 to issue it, 0 when the queue is
        // empty.
        pc().set_reg(Reg::kAX, 1);
        return pc().interrupt_return(-1);
      }
      // Puts the previous result back, so a plant or a measuring step leaves the request word as
      // the kernel left it.
      set_word(ctl::kRequest, before);
    }
    pc().set_reg(Reg::kAX, 0);
    pc().interrupt_return(-1);
  }

  void on_break() {
    // The far pointer to the frame is stored offset first, with the segment in the following word.
    Break b{word(ctl::kEventCS), word(ctl::kEventIP), word(ctl::kEventSS), word(ctl::kEventSP),
            word(ctl::kEventBP), FarPtr{word(ctl::kEventFrame + 2), word(ctl::kEventFrame)}, {}};
    for (size_t i = 0; i < b.slots.size(); ++i) {
      b.slots[i] = pc().memory().word(b.frame.seg, uint16_t(b.frame.off + 2 * i));
    }
    // The client's part: the replaced byte back, so the instruction runs.
    auto kept = planted_.find(dosvm::linear(b.cs, b.ip));
    if (kept != planted_.end()) pc().memory().set_byte(b.cs, b.ip, kept->second);
    // Recorded before the test's callback, so breaks_ shows the frame as it was before any edit.
    breaks_.push_back(b);
    bool reenter = on_break_ ? on_break_(b) : false;
    // AX 1 makes the client issue a request from inside the break; 0 lets the kernel carry on.
    pc().set_reg(Reg::kAX, reenter ? 1 : 0);
    pc().interrupt_return(-1);
  }

  // Writes to the frame in the child's memory, not to the recorded copy, so the child resumes with
  // the new value. Here slot is a byte offset and is not halved.
  void set_slot(const Break& b, uint16_t slot, uint16_t value) {
    pc().memory().set_word(b.frame.seg, uint16_t(b.frame.off + slot), value);
  }

  std::vector<dosvm::Block> children() {
    std::vector<dosvm::Block> out;
    for (const dosvm::Block& b : owned()) {
      // Leaves out the blocks of the kernel and of the current program; what remains is counted as
      // the child's. control_ must already be set by install().
      if (b.owner != control_.seg && b.owner != pc().dos().current_psp()) out.push_back(b);
    }
    return out;
  }

  static std::string record(const std::string& source, int line, const std::string& message) {
    return "\n" + std::string(testutil::kFixedTimeText) + "\n\t" + source + "\t" +
           std::to_string(line) + "\n\n\t" + message;
  }

  dostest::TestDirectory directory_;
  FarPtr control_, original_1_, original_3_;
  std::deque<std::function<void()>> requests_;
  std::map<uint32_t, uint8_t> planted_;
  std::vector<uint16_t> results_;
  std::vector<Break> breaks_;
  std::function<bool(const Break&)> on_break_;
  bool started_ = false;
};

using namespace saved_frame;

TEST_F(KernelTest, MissingProgramIsErrorTwoAndNoChild) {
  install();
  // An equal block count afterwards shows that the failed load left no memory allocated.
  size_t before = owned().size();
  load("missing.com");
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{2}));
  EXPECT_EQ(owned().size(), before);
  EXPECT_EQ(pc().vector(1), original_1_);
  EXPECT_EQ(pc().vector(3), original_3_);
}

TEST_F(KernelTest, LoadGivesTheEntryAndClaimsTheDebugVectors) {
  install();
  load("target.com");
  request(3);
  FarPtr v1, v3;
  uint16_t cs = 0, ip = 0;
  // Placed between the load and request 3. It runs in the same client call as request 3 but before
  // the kernel sees it, so the child is still loaded and the vectors are still claimed.
  requests_.insert(requests_.begin() + 1, [&] {
    cs = word(ctl::kCS);
    ip = word(ctl::kIP);
    v1 = pc().vector(1);
    v3 = pc().vector(3);
  });
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(ip, 0x0100);
  EXPECT_NE(cs, 0);
  EXPECT_EQ(v1.seg, control_.seg);
  EXPECT_EQ(v3.seg, control_.seg);
  // request 3 ended the child and gave the vectors back.
  EXPECT_EQ(pc().vector(1), original_1_);
  EXPECT_EQ(pc().vector(3), original_3_);
  EXPECT_TRUE(children().empty());
  EXPECT_EQ(console_, "");
}

TEST_F(KernelTest, BreakpointsInOrderWithTheRegistersTheChildSet) {
  install();
  load("target.com");
  plant({0x110, 0x120, 0x130});
  request(2);
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{0, 0}));
  ASSERT_EQ(breaks_.size(), 5u);
  std::vector<uint16_t> ips, bxs;
  for (const Break& b : breaks_) {
    ips.push_back(b.ip);
    bxs.push_back(b.slots[kBX / 2]);
  }
  // The loop's breakpoint every pass: one step after each, the byte is back.
  EXPECT_EQ(ips, (std::vector<uint16_t>{0x110, 0x120, 0x120, 0x120, 0x130}));
  // BX goes up by one on each pass through 0x120, which shows that the child really ran on between
  // the stops.
  EXPECT_EQ(bxs, (std::vector<uint16_t>{0x2222, 0x2222, 0x2223, 0x2224, 0x2225}));
  const Break& first = breaks_[0];
  uint16_t psp = first.cs;  // a COM program: every segment its PSP
  EXPECT_EQ(first.ss, psp);
  EXPECT_EQ(first.bp, 0x7777);
  EXPECT_EQ(first.frame.seg, psp);
  EXPECT_EQ(first.sp, first.frame.off + kSize - 6);  // PUSHA's SP: below the interrupt's frame
  EXPECT_EQ(first.sp, first.slots[kSP / 2]);
  EXPECT_EQ(first.slots[kAX / 2], 0x1111);
  EXPECT_EQ(first.slots[kBP / 2], 0x7777);
  EXPECT_EQ(first.slots[kDS / 2], psp);
  EXPECT_EQ(first.slots[kES / 2], psp);
  EXPECT_EQ(first.slots[kIP / 2], 0x110);
  EXPECT_EQ(first.slots[kCS / 2], psp);
  // The child's own flags: the trap flag was cleared after each step.
  for (const Break& b : breaks_) EXPECT_EQ(b.slots[kFlags / 2] & dosvm::kTrapFlag, 0) << b.ip;
  // console() holds all output since the start, so the installer's line is cut off first. The word
  // 20CD is the INT 20h instruction, bytes CD 20, that opens every PSP.
  EXPECT_EQ(pc().dos().console().substr(std::string(kInstalling).size()),
            "not skipped\r\nax 1111 bx 2225 bp 7777 ds:0 20CD\r\n");
  EXPECT_EQ(pc().vector(1), original_1_);
  EXPECT_EQ(pc().vector(3), original_3_);
  EXPECT_TRUE(children().empty());
}

TEST_F(KernelTest, RegistersEditedInTheFrameTakeEffect) {
  install();
  load("target.com");
  plant({0x110, 0x130});
  request(2);
  on_break_ = [this](const Break& b) {
    if (b.ip == 0x110) set_slot(b, kAX, 0xABCD);
    if (b.ip == 0x130) {
      // Resuming here jumps over the message, which is why "not skipped" is absent from the
      // expected output.
      set_slot(b, kIP, kAfterSkip);
      set_slot(b, kDS, uint16_t(b.cs + 0x10));  // DS:0 is the program's first bytes
    }
    return false;
  };
  drive();
  // DS moved up by 0x10 paragraphs, or 0x100 bytes, so DS:0 reads the bytes B8 11 at the program's
  // start as 11B8.
  EXPECT_EQ(pc().dos().console().substr(std::string(kInstalling).size()),
            "ax ABCD bx 2225 bp 7777 ds:0 11B8\r\n");
}

TEST_F(KernelTest, RequestWordFourInsideTheBreakEndsTheChild) {
  install();
  load("target.com");
  plant({0x120});
  request(2);
  on_break_ = [this](const Break&) {
    // The callback returns false, so no new request is issued; the kernel finds the word when the
    // break returns.
    set_word(ctl::kRequest, pexu::kRequestKill);
    return false;
  };
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{0, 0}));
  // The loop would reach 0x120 three times; a single stop shows the child did not go on.
  EXPECT_EQ(breaks_.size(), 1u);
  EXPECT_EQ(pc().dos().console(), kInstalling);
  EXPECT_TRUE(children().empty());
  EXPECT_EQ(pc().vector(1), original_1_);
  EXPECT_EQ(pc().vector(3), original_3_);
}

TEST_F(KernelTest, RequestInsideTheBreakIsRefusedAndChangesNothing) {
  install();
  load("target.com");
  plant({0x110});
  request(2);
  on_break_ = [this](const Break&) {
    set_word(ctl::kRequest, 1);
    // Returning true makes the client issue the load while the child is still stopped.
    return true;
  };
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(breaks_.size(), 1u);
  EXPECT_EQ(pc().dos().console().substr(std::string(kInstalling).size()),
            "not skipped\r\nax 1111 bx 2225 bp 7777 ds:0 20CD\r\n");
  EXPECT_EQ(testutil::read_file("error.lst"), record("dbtsr", 166, "Request 1 inside a break refused"));
}

TEST_F(KernelTest, UnexpectedRequestIsAFaultAndTheWordTheLastLoad) {
  install();
  load("missing.com");
  request(5);
  load("target.com");
  request(5);
  request(3);
  drive();
  // Request 5 leaves the last load's result in place: 2 after the missing file, 0 after
  // target.com.
  EXPECT_EQ(results_, (std::vector<uint16_t>{2, 2, 0, 0, 0}));
  EXPECT_EQ(testutil::read_file("error.lst"),
            record("dbtsr", 158, "Unexpected pexu status of 5") +
                record("dbtsr", 158, "Unexpected pexu status of 5"));
}

TEST_F(KernelTest, SecondLoadFreesTheFirstChildAndKeepsTheOriginalVectors) {
  install();
  load("target.com");
  size_t first = 0;
  // Counts blocks after the first load and just before the second one is issued, as both happen in
  // one client call.
  requests_.push_back([&] { first = children().size(); });
  load("target.com");
  size_t second = 0;
  requests_.push_back([&] { second = children().size(); });
  plant({0x110});
  request(2);
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_GT(first, 0u);
  // If the first child were still in memory, the second count would be larger.
  EXPECT_EQ(second, first);
  EXPECT_EQ(breaks_.size(), 1u);
  EXPECT_TRUE(children().empty());
  // The second load must not save the kernel's own handlers as the originals, or these would not
  // match.
  EXPECT_EQ(pc().vector(1), original_1_);
  EXPECT_EQ(pc().vector(3), original_3_);
}

TEST_F(KernelTest, RunOrEndWithoutALoadTouchesNoVector) {
  install();
  // Recognisable values: without a load nothing has been saved, so a restore would overwrite them.
  pc().set_vector(1, FarPtr{0x1234, 0x0001});
  pc().set_vector(3, FarPtr{0x1234, 0x0003});
  request(2);
  request(3);
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(pc().vector(1), (FarPtr{0x1234, 0x0001}));
  EXPECT_EQ(pc().vector(3), (FarPtr{0x1234, 0x0003}));
}

// Raw block contents, written without load(), which adds the NUL, length and CR by itself.
struct BadLoad {
  const char* name;
  std::string path, tail;  // tail: the bytes as the block holds them
  uint16_t error;
};

TEST_F(KernelTest, LoadsThatCannotBeMadeLoadNothing) {
  install();
  // The explicit lengths keep the embedded NULs, as in the 11 bytes of "target.com" and its end.
  // In the last row the length byte is 3, so the CR belongs after abc, where d stands.
  const BadLoad kBad[] = {
      {"path without NUL", std::string(128, 'A'), std::string("\0\r", 2), 3},
      {"tail over 126", std::string("target.com\0", 11), std::string(1, char(127)) + std::string(127, 'x'), 11},
      {"tail without CR", std::string("target.com\0", 11), std::string("\3abcd", 5), 11},
  };
  for (const BadLoad& b : kBad) {
    request(1, [this, b] {
      set_bytes(ctl::kPath, b.path);
      set_bytes(ctl::kTail, b.tail);
    });
  }
  size_t before = owned().size();
  drive();
  EXPECT_EQ(results_, (std::vector<uint16_t>{3, 11, 11}));
  EXPECT_EQ(owned().size(), before);
  EXPECT_EQ(pc().vector(1), original_1_);
  EXPECT_EQ(pc().vector(3), original_3_);
}

TEST_F(KernelTest, ConfigFileNamesTheVectorTheBlockAndTheStack) {
  install();
  FarPtr handler = pc().vector(0x63);
  EXPECT_EQ(handler.seg, control_.seg);
  std::string cfg = host_file("PEXU.CFG");
  size_t at = cfg.find("Pexustack = ");
  ASSERT_NE(at, std::string::npos);
  // stoul stops at the first character that is not a hex digit, so the value needs no cut at its
  // end.
  uint32_t stack = uint32_t(std::stoul(cfg.substr(at + 12), nullptr, 16));
  EXPECT_EQ(stack >> 16, control_.seg);
  EXPECT_EQ(cfg, pexu_config_text(pexu_far(handler.seg, handler.off),
                                  pexu_far(control_.seg, control_.off), stack));
  // The first line feed directly follows a carriage return, and the next check shows the file does
  // not end in a line break.
  EXPECT_EQ(cfg.find('\n'), cfg.find("\r\n") + 1);
  EXPECT_NE(cfg.back(), '\n');
}

TEST_F(KernelTest, SecondInstallLeavesTheResidentCopyAndItsFile) {
  install();
  FarPtr handler = pc().vector(0x63);
  std::string cfg = host_file("PEXU.CFG");
  run("dorvpmdb.com");
  EXPECT_EQ(console_, std::string(kInstalling) + "Dorv Pexu is already loaded!\r\n");
  EXPECT_EQ(exit_code(), 1);
  // Clients of the resident copy depend on both the vector and the file, so a second start must
  // change neither.
  EXPECT_EQ(pc().vector(0x63), handler);
  EXPECT_EQ(host_file("PEXU.CFG"), cfg);
}

TEST_F(KernelTest, UncreatableConfigFileGivesTheVectorBack) {
  pexu::attach_gate(pc());
  // A directory of the same name makes creating the file fail.
  fs::create_directory(drive_ / "PEXU.CFG");
  FarPtr before = pc().vector(0x63);
  size_t kept = owned().size();
  run("dorvpmdb.com");
  EXPECT_EQ(console_, std::string(kInstalling) + "\r\nFailed to open pexu.cfg");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(pc().vector(0x63), before);
  EXPECT_EQ(owned().size(), kept);
}

TEST_F(KernelTest, Removal) {
  run("dorvpmdb.com", "/R");
  EXPECT_EQ(console_, "Dorv Pexu is not loaded!\r\n");
  EXPECT_EQ(exit_code(), 1);
  install();
  // Another program that stays resident above the kernel blocks its removal.
  run("keep.com");
  run("dorvpmdb.com", "/r");
  EXPECT_EQ(console_, "Cannot remove Dorv Pexu, another program is loaded above it\r\n");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(pc().vector(0x63).seg, control_.seg);
}

TEST_F(KernelTest, RemovalGivesTheVectorBack) {
  FarPtr before = pc().vector(0x63);
  install();
  // The option is still recognised after a leading blank and with a further letter behind it.
  run("dorvpmdb.com", " /rx");
  EXPECT_EQ(console_, "Dorv Pexu has been removed\r\n");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(pc().vector(0x63), before);
  EXPECT_TRUE(children().empty());
}

}  // namespace
