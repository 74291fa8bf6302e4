// The DPMI host over the emulated PC: real-mode vectors, calls into real
// mode, callbacks entered from it, and the exchange block that dorvxchg
// keeps, mapped through a selector. Every access through a selector that
// the host refuses fails the test unless the test expects it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dpmi/host.h"
#include "platform/dpmi/pc_real_mode.h"
#include "tests/dos/dos_fixture.h"

namespace {

using dosvm::FarPtr;
using dosvm::PcState;
using dpmi::CallbackEntry;
using dpmi::Host;
using dpmi::RealAddress;
using dpmi::RealModeCall;
using dostest::DosTest;

// Carry is bit 0 of the x86 FLAGS word, so masking with this gives 0 or 1.
constexpr uint16_t kCarry = 0x0001;

class DpmiTest : public DosTest {
 protected:
  // The host is made on the first call and kept, so the callback count only matters there. A test
  // that needs another bound must pass it in its first call, as host(2) does, since a later
  // argument is ignored.
  Host& host(uint16_t callbacks = 16) {
    if (!host_) {
      real_ = std::make_unique<dpmi::PcRealMode>(pc());
      dpmi::HostConfig config;
      config.callbacks = callbacks;
      // The flag is read when the violation happens, not when the host is made, so a test can turn
      // tolerance on just before the access it expects to be refused.
      config.on_violation = [this](const std::string& text) {
        if (expect_violations_) return;
        ADD_FAILURE() << "access violation: " << text;
      };
      host_ = std::make_unique<Host>(*real_, config);
    }
    return *host_;
  }

  // A selector over real-mode memory from seg:off, as hook maps the block.
  uint16_t map(RealAddress at, uint8_t rights = 0xB2) {
    uint16_t sel = 0;
    EXPECT_TRUE(host().allocate_descriptors(1, sel));
    // Real-mode addresses become linear as segment * 16 + offset: 1234:0010 gives 0x12340 + 0x10 =
    // 0x12350. The limit set next is the last valid offset, so 0xFFFF covers 64 KiB from that
    // base.
    EXPECT_TRUE(host().set_segment_base(sel, uint32_t(at.seg) * 16 + at.off));
    EXPECT_TRUE(host().set_segment_limit(sel, 0xFFFF));
    EXPECT_TRUE(host().set_access_rights(sel, rights, 0));
    return sel;
  }

  // Reads through the host, so it tests the DPMI call as well; pc().vector() looks at the PC
  // directly and serves as the independent check.
  RealAddress vector(uint8_t n) {
    RealAddress to;
    EXPECT_TRUE(host().get_real_mode_vector(n, to));
    return to;
  }

  // Starts a program that runs up to its end; the PC is left as it ended.
  void resident(const std::string& program) {
    // DOS puts the way a program ended in the high byte of its exit word, and 3 there means it
    // stayed resident with its vectors in place. A failed ASSERT leaves only this helper, so the
    // calling test still goes on.
    run(program);
    ASSERT_EQ(exit_code() >> 8, 3) << program << " did not stay resident";
  }

  // What hook's routine does: the real-mode side reached the callback
  // through INT n, so it resumes past it as after an IRET.
  static void return_from_interrupt(Host& host, CallbackEntry& e) {
    // INT pushes FLAGS, CS and IP, so from the stack pointer upwards lie IP, CS and FLAGS, each a
    // little-endian word. Dropping those 6 bytes from SP completes the IRET; the cast keeps SP
    // within 16 bits.
    uint8_t frame[6] = {};
    EXPECT_TRUE(host.read(e.stack_selector, e.stack_offset, frame, sizeof frame));
    e.regs.ip = uint16_t(frame[0] | frame[1] << 8);
    e.regs.cs = uint16_t(frame[2] | frame[3] << 8);
    e.regs.flags = uint16_t(frame[4] | frame[5] << 8);
    e.regs.sp = uint16_t(e.regs.sp + 6);
  }

  bool expect_violations_ = false;
  // Declared before host_, because the host works on this object by reference and members are
  // destroyed in reverse order. Resetting them by hand must also take host_ first.
  std::unique_ptr<dpmi::PcRealMode> real_;
  std::unique_ptr<Host> host_;
};

TEST_F(DpmiTest, VectorsAreTheRealModeTable) {
  for (uint8_t n : {0x00, 0x21, 0x60, 0x62, 0xFF}) {
    SCOPED_TRACE(int(n));
    // The address differs for each n, so a write to the wrong slot shows. Vector 21h gets
    // 1021:0031, with the offset at 0:0084 and the segment at 0:0086.
    RealAddress to{uint16_t(0x1000 + n), uint16_t(0x0010 + n)};
    ASSERT_TRUE(host().set_real_mode_vector(n, to));
    EXPECT_EQ(pc().memory().word(0, uint16_t(n * 4)), to.off);
    EXPECT_EQ(pc().memory().word(0, uint16_t(n * 4 + 2)), to.seg);
    // Now the other direction: a vector changed on the PC itself must be seen by the host, which a
    // copy remembered from the earlier set would get wrong.
    pc().set_vector(n, FarPtr{0x2222, uint16_t(n)});
    EXPECT_EQ(vector(n), (RealAddress{0x2222, n}));
  }
}

TEST_F(DpmiTest, VectorOfAProgramIsRead) {
  resident("regs.com");
  RealAddress report = vector(0x66);
  EXPECT_NE(report.seg, 0);
  EXPECT_EQ(pc().memory().byte(report.seg, report.off), 0xE8);  // its CALL
}

struct CallCase {
  const char* name;
  bool interrupt;
  bool own_stack;
  // The carry expected after the call, whatever it was on entry.
  uint16_t carry;
  // An INT pushes FLAGS, CS and IP, 6 bytes; a far call pushes only CS and IP, 4 bytes. The
  // difference shows in the stack pointer that the procedure reports.
  uint16_t frame;  // what the call pushed before the procedure ran
};

const CallCase kCalls[] = {
    {"InterruptOnTheHostsStack", true, false, kCarry, 6},
    {"InterruptOnAGivenStack", true, true, kCarry, 6},
    {"FarCallOnTheHostsStack", false, false, 0, 4},
    {"FarCallOnAGivenStack", false, true, 0, 4},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the structure.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class CallTest : public DpmiTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallTest, ReturnsTheRegistersOfRealMode) {
  const CallCase& c = GetParam();
  resident("regs.com");
  RealAddress procedure = vector(0x67);
  // A program's own registers, which the call must leave as they were.
  pc().set_reg(dosvm::Reg::kAX, 0xA5A5);
  // The PC gets a stack of its own here, so a call that switches stacks and forgets to switch back
  // is caught by the checks at the end.
  pc().set_reg(dosvm::Reg::kSS, 0x0999);
  pc().set_reg(dosvm::Reg::kSP, 0x0100);
  PcState before = pc().state();

  // The procedure reports what it saw: the sum of BX and CX in AX, DS in DX, ES in SI, SS in BP
  // and SP in DI. Here 0x1000 + 0x0234 must come back as 0x1234.
  RealModeCall regs;
  regs.ebx = 0x1000;
  regs.ecx = 0x0234;
  regs.ds = 0x1357;
  regs.es = 0x2468;
  // Carry goes in as the opposite of what is expected back, so returning the caller's flags
  // unchanged cannot pass.
  regs.flags = c.carry ? 0 : kCarry;
  // With SS and SP left at zero the host supplies its own stack, which starts at
  // kCallStackSeg:kCallStackTop.
  if (c.own_stack) {
    regs.ss = 0x9000;
    regs.sp = 0x0400;
  }
  if (!c.interrupt) {
    regs.cs = procedure.seg;
    regs.ip = procedure.off;
  }
  // A copy of the request, because the call overwrites regs. CS, IP, SS and SP must come back as
  // they were given, not as the procedure left them.
  RealModeCall given = regs;
  ASSERT_TRUE(c.interrupt ? host().simulate_interrupt(0x66, regs) : host().call_real_mode(regs));
  EXPECT_EQ(regs.eax, 0x1234u);
  EXPECT_EQ(regs.ebx, 0x1000u);
  EXPECT_EQ(regs.edx, 0x1357u);
  EXPECT_EQ(regs.esi, 0x2468u);
  if (c.own_stack) {
    EXPECT_EQ(regs.ebp, 0x9000u);
    // SP as seen inside the procedure: 0x0400 less the frame, so 0x03FA for an interrupt and
    // 0x03FC for a far call.
    EXPECT_EQ(regs.edi, 0x0400u - c.frame);
  } else {
    EXPECT_EQ(regs.ebp, dpmi::kCallStackSeg);
    EXPECT_EQ(regs.edi, uint32_t(dpmi::kCallStackTop - c.frame));
  }
  EXPECT_EQ(regs.flags & kCarry, c.carry);
  EXPECT_EQ(regs.cs, given.cs);
  EXPECT_EQ(regs.ip, given.ip);
  EXPECT_EQ(regs.ss, given.ss);
  EXPECT_EQ(regs.sp, given.sp);

  EXPECT_EQ(pc().reg(dosvm::Reg::kAX), 0xA5A5);
  EXPECT_EQ(pc().reg(dosvm::Reg::kSS), 0x0999);
  EXPECT_EQ(pc().reg(dosvm::Reg::kSP), 0x0100);
  EXPECT_EQ(pc().state(), before);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallTest, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DpmiTest, InterruptReachesDosInHostCode) {
  pc().set_vector(0x60, FarPtr{0x1234, 0x5678});
  RealModeCall regs;
  // DOS function 35h with AL = 60h asks for vector 60h, which comes back in ES:BX. The vector set
  // above therefore has to appear as ES = 0x1234 and BX = 0x5678.
  regs.eax = 0x3560;
  ASSERT_TRUE(host().simulate_interrupt(0x21, regs));
  EXPECT_EQ(regs.es, 0x1234);
  EXPECT_EQ(regs.ebx, 0x5678u);
  EXPECT_EQ(regs.flags & kCarry, 0);

  regs = RealModeCall{};
  regs.eax = 0xFF00;  // no such function
  ASSERT_TRUE(host().simulate_interrupt(0x21, regs));
  EXPECT_EQ(regs.flags & kCarry, kCarry);
  // DOS reports failure with carry set and the error code in AX; 1 is its code for an invalid
  // function.
  EXPECT_EQ(regs.eax, 1u);
}

TEST_F(DpmiTest, CallThatNeverReturnsFails) {
  resident("regs.com");
  RealModeCall regs;
  RealAddress forever = vector(0x68);
  regs.cs = forever.seg;
  regs.ip = forever.off;
  // The procedure behind vector 68h does not return, so the call can end only because the PC gives
  // up. That is reported as false, and the PC keeps the stopped state and the error text.
  EXPECT_FALSE(host().call_real_mode(regs));
  EXPECT_EQ(pc().state(), PcState::kStopped);
  EXPECT_NE(pc().error().find("runaway"), std::string::npos) << pc().error();
  // A stopped PC takes no more calls.
  RealModeCall again;
  again.eax = 0x3521;
  EXPECT_FALSE(host().simulate_interrupt(0x21, again));
}

// One INT 2Fh request and its expected answer. On success the low byte of AX is cleared for 1680h,
// while 1685h leaves AX alone; on failure carry is set and AX holds an error code.
struct MultiplexCase {
  const char* name;
  uint16_t ax, bx, cx;
  bool carry;
  uint16_t result_ax;
  uint16_t calls;  // of the procedure at ES:DI
};

// For 1685h, BX names the machine and CX carries flags. Machine 1 is accepted with flags 0 or 3,
// and the procedure runs once; machine 2 gives error 1 and flags of 4 give error 3, both without
// running it.
const MultiplexCase kMultiplex[] = {
    {"ReleaseTimeSlice", 0x1680, 0, 0, false, 0x1600, 0},
    {"SwitchToMachineOne", 0x1685, 1, 0, false, 0x1685, 1},
    {"SwitchWaitingForInterrupts", 0x1685, 1, 3, false, 0x1685, 1},
    {"SwitchToAnotherMachine", 0x1685, 2, 0, true, 1, 0},
    {"SwitchWithBadFlags", 0x1685, 1, 4, true, 3, 0},
};

void PrintTo(const MultiplexCase& c, std::ostream* os) { *os << c.name; }

class MultiplexTest : public DpmiTest, public ::testing::WithParamInterface<MultiplexCase> {};

TEST_P(MultiplexTest, IsAnsweredInRealMode) {
  const MultiplexCase& c = GetParam();
  resident("regs.com");
  // Vector 69h leads to the procedure that is handed over in ES:DI. Vector 6Ah is used as a plain
  // pointer to the word that counts its runs, not as code.
  RealAddress counter = vector(0x69), count = vector(0x6A);
  RealModeCall regs;
  regs.eax = c.ax;
  regs.ebx = c.bx;
  regs.ecx = c.cx;
  regs.es = counter.seg;
  regs.edi = counter.off;
  // A carry that a successful switch must clear.
  regs.flags = c.ax == 0x1685 && !c.carry ? kCarry : 0;
  ASSERT_TRUE(host().simulate_interrupt(0x2F, regs));
  EXPECT_EQ(regs.flags & kCarry, c.carry ? kCarry : 0);
  EXPECT_EQ(regs.eax, c.result_ax);
  EXPECT_EQ(pc().memory().word(count.seg, count.off), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Multiplex, MultiplexTest, ::testing::ValuesIn(kMultiplex),
                         [](const auto& info) { return std::string(info.param.name); });

// The resident-program support of DOS answers behind the host.
TEST_F(DpmiTest, OtherMultiplexFunctionsReachWhatWasThere) {
  // The host must exist before the program runs, so that its INT 2Fh handling is already in place.
  // The second run recognises the first only if requests that the host does not answer are passed
  // on.
  host();
  run("dorvxchg.com");
  EXPECT_EQ(console_, "Installing Dorv Monitor\r\n");
  EXPECT_EQ(exit_code(), 0x300);
  run("dorvxchg.com");
  EXPECT_EQ(console_, "Installing Dorv Monitor\r\nDorv Monitor is already loaded!\r\n");
}

TEST_F(DpmiTest, HostGoneGivesTheMultiplexBack) {
  FarPtr before = pc().vector(0x2F);
  host();
  EXPECT_NE(pc().vector(0x2F), before);
  // The host goes first because it still refers to the real-mode side. Once both are gone, vector
  // 2Fh must hold its earlier value again, or the PC would keep calling into destroyed objects.
  host_.reset();
  real_.reset();
  EXPECT_EQ(pc().vector(0x2F), before);
}

TEST_F(DpmiTest, PresenceAndVersion) {
  dpmi::Presence p = host().presence();
  EXPECT_EQ(p.major, 0);
  EXPECT_EQ(p.minor, 90);
  dpmi::Version v = host().version();
  EXPECT_EQ(v.major, 0);
  EXPECT_EQ(v.minor, 90);
  // In DPMI's numbering 3 stands for an 80386.
  EXPECT_EQ(v.processor, 3);
}

// Points vector 60h at a callback whose routine records the registers and the INT's frame of each
// entry, then returns as an IRET would. Tests run a program that issues INT 60h and examine the
// records afterwards.
class CallbackTest : public DpmiTest {
 protected:
  void SetUp() override {
    DpmiTest::SetUp();
    ASSERT_TRUE(host().allocate_callback(
        [this](CallbackEntry& e) {
          // Copied before return_from_interrupt changes IP, CS, FLAGS and SP, so the record shows
          // the state on entry.
          entries_.push_back(e.regs);
          uint8_t frame[6] = {};
          host().read(e.stack_selector, e.stack_offset, frame, sizeof frame);
          frames_.push_back({uint16_t(frame[0] | frame[1] << 8),
                             uint16_t(frame[2] | frame[3] << 8),
                             uint16_t(frame[4] | frame[5] << 8)});
          return_from_interrupt(host(), e);
          // The value that signal.com looks for in AX; it prints "ax from the routine ok" when it
          // arrives.
          e.regs.eax = 0xBEEF;
        },
        regs_, at_));
    ASSERT_TRUE(host().set_real_mode_vector(0x60, at_));
  }

  // The structure handed over at allocation. The host fills it at each entry and resumes real mode
  // from it, so it has to stay alive as long as the callback can be entered.
  RealModeCall regs_;
  RealAddress at_;
  std::vector<RealModeCall> entries_;
  std::vector<std::vector<uint16_t>> frames_;
};

TEST_F(CallbackTest, EnteredFromInt60WithTheStructureFilledAndReloaded) {
  run("signal.com");
  EXPECT_EQ(console_,
            "ax from the routine ok\r\nbx ok\r\ncx ok\r\ndx ok\r\nsi ok\r\ndi ok\r\nbp ok\r\n"
            "es ok\r\nsp ok\r\n");
  ASSERT_EQ(entries_.size(), 1u);
  const RealModeCall& in = entries_[0];
  EXPECT_EQ(in.eax, 0x1111u);
  EXPECT_EQ(in.ebx, 0x2222u);
  EXPECT_EQ(in.ecx, 0x3333u);
  EXPECT_EQ(in.edx, 0x4444u);
  EXPECT_EQ(in.esi, 0x5555u);
  EXPECT_EQ(in.ebp, 0x7777u);
  EXPECT_EQ(in.es, 0x4321);
  EXPECT_EQ(in.cs, at_.seg);
  EXPECT_EQ(in.ip, at_.off);
  // A .COM program starts with CS, DS and SS all equal to its one segment, so DS on entry tells
  // which CS the INT's frame must hold.
  uint16_t program = in.ds;
  EXPECT_EQ(in.ss, program);
  // The INT's frame: where the program resumes, its segment, its flags.
  ASSERT_EQ(frames_[0].size(), 3u);
  // The program passes its own resume offset in DI, which lets the test check the pushed IP
  // without knowing the layout of the program.
  EXPECT_EQ(frames_[0][0], in.edi);
  EXPECT_EQ(frames_[0][1], program);
  EXPECT_EQ(in.flags & 0x0200, 0);  // the INT cleared IF
  EXPECT_EQ(frames_[0][2] & 0x0200, 0x0200);
  // The structure is the one given at allocation, as the routine left it.
  EXPECT_EQ(regs_.eax, 0xBEEFu);
  // The routine dropped the 6 bytes of the INT's frame, and the host left that SP in the
  // structure.
  EXPECT_EQ(regs_.sp, in.sp + 6);
}

TEST_F(CallbackTest, EnteredThroughTheResidentExchange) {
  run("dorvxchg.com");
  ASSERT_EQ(exit_code(), 0x300);
  // dorvxchg installs 60h as 0:0; hook claims it afterwards.
  ASSERT_TRUE(host().set_real_mode_vector(0x60, at_));
  run("relay.com");
  EXPECT_EQ(console_, "first\r\nsecond\r\n");
  EXPECT_EQ(entries_.size(), 2u);
}

TEST_F(CallbackTest, FreedCallbackStopsThePc) {
  // Freeing succeeds once, and a second free of the same address is refused. Vector 60h still
  // holds the address, so the INT in signal.com runs into the freed callback and must stop the PC
  // without entering the old routine.
  ASSERT_TRUE(host().free_callback(at_));
  EXPECT_FALSE(host().free_callback(at_));
  ASSERT_EQ(pc().start("signal.com", ""), 0);
  EXPECT_EQ(pc().run(), PcState::kStopped);
  EXPECT_NE(pc().error().find("freed DPMI callback"), std::string::npos) << pc().error();
  EXPECT_TRUE(entries_.empty());
}

TEST_F(CallbackTest, FreedAddressIsGivenOutAgain) {
  ASSERT_TRUE(host().free_callback(at_));
  RealModeCall other;
  RealAddress again;
  int calls = 0;
  ASSERT_TRUE(host().allocate_callback(
      [&](CallbackEntry& e) {
        ++calls;
        return_from_interrupt(host(), e);
        e.regs.eax = 0xBEEF;
      },
      other, again));
  // Because the same address comes back, the vector set in SetUp reaches the new routine without
  // being changed.
  EXPECT_EQ(again, at_);
  run("signal.com");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(entries_.empty());
}

TEST_F(DpmiTest, CallbacksAreBounded) {
  // Room for two callbacks: a and b fill it and c is refused. An address that was not given out
  // cannot be freed; freeing a makes room for one more.
  Host& h = host(2);
  RealModeCall regs;
  RealAddress a, b, c;
  auto nothing = [](CallbackEntry&) {};
  ASSERT_TRUE(h.allocate_callback(nothing, regs, a));
  ASSERT_TRUE(h.allocate_callback(nothing, regs, b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(h.allocate_callback(nothing, regs, c));
  EXPECT_FALSE(h.free_callback(RealAddress{0x1234, 0x0000}));
  ASSERT_TRUE(h.free_callback(a));
  EXPECT_TRUE(h.allocate_callback(nothing, regs, c));
}

TEST_F(DpmiTest, CallbackStackSelectorIsTheHosts) {
  RealModeCall regs;
  RealAddress at;
  // Stays 0 if the routine is never entered, which the last check would notice.
  uint16_t stack = 0;
  ASSERT_TRUE(host().allocate_callback(
      [&](CallbackEntry& e) {
        stack = e.stack_selector;
        // The stack selector belongs to the host, so a routine may read its base but can neither
        // free it nor change its limit. The base is SS * 16, which makes offsets through it agree
        // with real-mode SP.
        EXPECT_FALSE(host().free_descriptor(e.stack_selector));
        EXPECT_FALSE(host().set_segment_limit(e.stack_selector, 0xFFFFF));
        uint32_t base = 0;
        EXPECT_TRUE(host().get_segment_base(e.stack_selector, base));
        EXPECT_EQ(base, uint32_t(e.regs.ss) * 16);
        return_from_interrupt(host(), e);
        e.regs.eax = 0xBEEF;
      },
      regs, at));
  ASSERT_TRUE(host().set_real_mode_vector(0x60, at));
  run("signal.com");
  EXPECT_NE(stack, 0);
}

// A routine that calls real mode again, as a routine may.
TEST_F(DpmiTest, CallbackRoutineCallsRealMode) {
  resident("regs.com");
  RealModeCall regs, inner;
  RealAddress at;
  ASSERT_TRUE(host().allocate_callback(
      [&](CallbackEntry& e) {
        inner.ebx = 2;
        inner.ecx = 3;
        // This runs while signal.com is still suspended in its INT 60h. The inner call has its own
        // structure, so the registers waiting in e.regs must not be disturbed by it.
        EXPECT_TRUE(host().simulate_interrupt(0x66, inner));
        return_from_interrupt(host(), e);
        e.regs.eax = 0xBEEF;
      },
      regs, at));
  ASSERT_TRUE(host().set_real_mode_vector(0x60, at));
  run("signal.com");
  EXPECT_EQ(inner.eax, 5u);
  // The first 23 characters are the whole first message and its carriage return. The absence of
  // "bad" then shows that the other registers also survived the inner call.
  EXPECT_EQ(console_.substr(0, 23), "ax from the routine ok\r");
  EXPECT_EQ(console_.find("bad"), std::string::npos) << console_;
}

// A callback reached from a call on the host's stack calls again: the inner
// call's stack lies below the outer call's frame, which survives it.
TEST_F(DpmiTest, CallInsideACallOnTheHostsStackGoesBelowIt) {
  resident("regs.com");
  RealModeCall regs, inner;
  RealAddress at;
  uint16_t entered_sp = 0;
  ASSERT_TRUE(host().allocate_callback(
      [&](CallbackEntry& e) {
        entered_sp = e.regs.sp;
        inner.ebx = 2;
        inner.ecx = 3;
        EXPECT_TRUE(host().simulate_interrupt(0x66, inner));
        // Reads the outer frame only after the inner call has finished, so an inner stack laid
        // over it would send the outer call to a wrong address.
        return_from_interrupt(host(), e);
      },
      regs, at));
  ASSERT_TRUE(host().set_real_mode_vector(0x60, at));
  RealModeCall outer;
  outer.ebx = 0x1234;
  ASSERT_TRUE(host().simulate_interrupt(0x60, outer));
  EXPECT_EQ(entered_sp, dpmi::kCallStackTop - 6);
  EXPECT_EQ(inner.ebp, dpmi::kCallStackSeg);
  // The outer INT leaves SP at kCallStackTop - 6, and the inner one starts there and pushes 6
  // more, so its procedure sees kCallStackTop - 12.
  EXPECT_EQ(inner.edi, entered_sp - 6u);
  EXPECT_EQ(inner.eax, 5u);
  EXPECT_EQ(outer.ebx, 0x1234u);
}

TEST_F(DpmiTest, ExchangeBlockFoundThroughVector62AndMapped) {
  run("dorvxchg.com");
  ASSERT_EQ(exit_code(), 0x300);
  RealAddress at = vector(0x62);
  ASSERT_NE(at, (RealAddress{0, 0}));
  uint16_t block = map(at);
  uint32_t base = 0;
  ASSERT_TRUE(host().get_segment_base(block, base));
  EXPECT_EQ(base, uint32_t(at.seg) * 16 + at.off);

  uint8_t installed[2] = {};
  ASSERT_TRUE(host().read(block, 4, installed, 2));
  EXPECT_EQ(installed[0] | installed[1] << 8, 1);
  // hook's connect: id 2, wait level 0.
  const uint8_t connect[4] = {2, 0, 0, 0};
  ASSERT_TRUE(host().write(block, 8, connect, sizeof connect));
  EXPECT_EQ(pc().memory().word(at.seg, uint16_t(at.off + 8)), 2);
  EXPECT_EQ(pc().memory().word(at.seg, uint16_t(at.off + 10)), 0);

  // The whole 64 KiB is there, and not a byte more.
  const char request[] = "load";
  // Five bytes, counting the terminating zero, at 0xFFFB to 0xFFFF: the last one lies exactly on
  // the limit. Offset 0x10000 is the first one beyond it.
  EXPECT_TRUE(host().write(block, 0xFFFF - 4, request, 5));
  expect_violations_ = true;
  uint8_t b = 0;
  EXPECT_FALSE(host().read(block, 0x10000, &b, 1));
  // A count of exactly one also shows that the accesses before it were recorded as valid.
  EXPECT_EQ(host().violations().size(), 1u);
}

TEST_F(DpmiTest, BlockAtAnOffsetIsMappedAtItsLinearAddress) {
  uint16_t sel = map(RealAddress{0x1234, 0x0010});
  uint32_t base = 0;
  ASSERT_TRUE(host().get_segment_base(sel, base));
  EXPECT_EQ(base, 0x12350u);
  // 1235:0004 is linear 0x12354, the same byte as offset 4 from the base 0x12350, although segment
  // and offset differ from those that were mapped.
  pc().memory().set_word(0x1235, 0x0004, 0xCAFE);
  uint8_t w[2] = {};
  ASSERT_TRUE(host().read(sel, 4, w, 2));
  EXPECT_EQ(w[0] | w[1] << 8, 0xCAFE);
}

TEST_F(DpmiTest, AccessLargerThanASegmentReachesEveryByte) {
  uint16_t sel = 0;
  ASSERT_TRUE(host().allocate_descriptors(1, sel));
  ASSERT_TRUE(host().set_segment_base(sel, 0x10008));
  ASSERT_TRUE(host().set_segment_limit(sel, 0x2FFFF));
  std::vector<uint8_t> data(0x28000);
  // The term i * 7 alone repeats every 256 bytes; adding i >> 8 makes neighbouring blocks differ,
  // so data that lands one block off is noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
  ASSERT_TRUE(host().write(sel, 0x10, data.data(), data.size()));
  // Looks at the PC's memory directly, at both ends and at points between. The write starts at
  // 0x10008 + 0x10 = 0x10018. Reading back through the selector alone would miss an error that
  // both directions share.
  for (uint32_t i : {0u, 0xEFFFu, 0xF000u, 0xFFF7u, 0x1E000u, 0x27FFFu}) {
    EXPECT_EQ(pc().memory().byte(0x10018 + i), data[i]) << std::hex << i;
  }
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(host().read(sel, 0x10, back.data(), back.size()));
  EXPECT_TRUE(back == data);
}

TEST_F(DpmiTest, UnexpectedViolationFailsTheTest) {
  uint16_t sel = map(RealAddress{0x1000, 0});
  uint8_t b = 0;
  // Passes only if the statement produces exactly one non-fatal failure containing this text,
  // which proves that the fixture's violation handler really fails a test.
  EXPECT_NONFATAL_FAILURE(host().read(sel, 0x10000, &b, 1), "access violation: read of 1 bytes");
}

}  // namespace
