// The start loop, the debug-event loop, stepping over a breakpoint and the
// two-phase stop, over a scripted debug port.
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/inferior/ntinfer.h"
#include "monitor/inferior/pump.h"
#include "tests/inferior/image_fixture.h"
#include "tests/inferior/scripted_port.h"
#include "tests/inferior/temp_dir.h"

namespace {

// The addresses match the image: .text at RVA 0x1000 of a program loaded at 0x400000. kFunction is
// 0x401010, index 0x10 of the code region that SetUp() maps.
constexpr std::uint32_t kCode = 0x401000;
constexpr std::uint32_t kFunction = kCode + 0x10;
constexpr std::uint32_t kStack = 0x120000;

// There is no .bss section, which an image record reports as a fault. Tests here therefore look
// for particular faults and do not expect a count of zero.
Bytes exe_image() {
  PeSpec spec;
  spec.sections = {{".text", 0x1000, 0x100, Bytes(16, 0x90)}, {".data", 0x2000, 0x100, Bytes(16, 0)}};
  return make_pe(spec);
}

// The scripted load event gets a base and the bytes but no name, so the export table is where the
// module name comes from.
Bytes dll_image(const std::string& name) {
  PeSpec spec;
  spec.image_base = 0x10000000;
  spec.sections = {{".text", 0x1000, 0x100, Bytes(16, 0x90)}};
  spec.export_name = name;
  return make_pe(spec);
}

// Counts how often the loop serves the user interface. The hook runs inside the call, which lets a
// test act between two waits as the interface would.
class CountingPump : public MessagePump {
 public:
  bool pump_dde_messages() override {
    ++calls;
    if (on_pump) on_pump();
    return false;
  }
  int calls = 0;
  std::function<void()> on_pump;
};

class NTInferiorTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    port_.memory.map(kCode, 0x100)[0x10] = 0x55;  // push ebp
    port_.memory.map(kStack, 0x1000);
    // Both registers point into the mapped stack. EBP must not be 0 here, because the loop skips
    // events other than its own breakpoints when it is.
    port_.regs().esp = kStack + 0x800;
    port_.regs().ebp = kStack + 0x810;
    set_message_pump(&pump_);
    set_breakpoint_callback(nullptr);
    clear_exception_callback();
  }
  void TearDown() override {
    // The pump and the callbacks are global, while the pump belongs to this fixture and the
    // callbacks capture locals of a test. They must be cleared before either can be used again by
    // the next test.
    set_message_pump(nullptr);
    set_breakpoint_callback(nullptr);
    clear_exception_callback();
    InTempDir::TearDown();
  }
  // The usual start: the EXE, one DLL, the system's breakpoint.
  std::unique_ptr<NTInferior> started() {
    // After this start two continues are on record and the system's breakpoint is still pending.
    // The run continues it as index 2, so the first event a test adds is found at continues[3].
    port_.create_process(0x400000, exe_image())
        .load_dll(0x10000000, dll_image("shapes.dll"))
        .exception(kExceptionBreakpoint, 0x7BC00000);
    auto inferior = NTInferior::start(port_, "c:\\apps\\prog.exe", "-x 1");
    EXPECT_NE(inferior, nullptr);
    return inferior;
  }
  std::vector<std::uint32_t> statuses() const {
    std::vector<std::uint32_t> s;
    for (const auto& c : port_.continues) s.push_back(c.status);
    return s;
  }

  // The inferior works on this port by reference. Being a local of the test body it goes away
  // first, before the fixture's members.
  ScriptedPort port_;
  CountingPump pump_;
};

// The start keeps what the create event showed, such as the stack top, adds each loaded image at
// the front of the list and returns at the first breakpoint. The command line quotes the path, the
// window title has the file name alone.
TEST_F(NTInferiorTest, StartCollectsImagesUntilTheFirstBreakpoint) {
  auto inferior = started();
  ASSERT_NE(inferior, nullptr);
  EXPECT_EQ(port_.created_path, "c:\\apps\\prog.exe");
  EXPECT_EQ(port_.created_command_line, "\"c:\\apps\\prog.exe\" -x 1");
  EXPECT_EQ(port_.created_title, "Dorv! Debugged App : prog.exe");
  ASSERT_EQ(inferior->images().size(), 2u);
  EXPECT_EQ(inferior->images()[0]->module_name(), "shapes.dll") << "the newest image first";
  EXPECT_EQ(inferior->images()[1]->module_name(), "prog.exe");
  EXPECT_EQ(inferior->images()[1]->load_base(), 0x400000u);
  EXPECT_EQ(inferior->image_base(), 0x400000u);
  EXPECT_EQ(inferior->stack_top(), kStack + 0x800);
  EXPECT_EQ(port_.files_taken, 2);
  EXPECT_EQ(statuses(), (std::vector<std::uint32_t>{kDbgContinue, kDbgContinue}))
      << "the system's breakpoint stays pending";
  EXPECT_EQ(&current_target(), inferior.get());
  for (std::uint32_t t : port_.timeouts_asked) EXPECT_EQ(t, 1000u);
}

TEST_F(NTInferiorTest, StartFailures) {
  port_.create_result = false;
  EXPECT_EQ(NTInferior::start(port_, "prog.exe", ""), nullptr);
  EXPECT_TRUE(has_fault("ntinfer", 161, "Error starting debug process"));
}

TEST_F(NTInferiorTest, AProcessThatEndsWhileStartingEndsTheStart) {
  // Both events are continued, the exit included, before the start returns null and closes the
  // process handle.
  port_.create_process(0x400000, exe_image()).exit_process(1);
  EXPECT_EQ(NTInferior::start(port_, "prog.exe", ""), nullptr);
  EXPECT_EQ(port_.continues.size(), 2u);
  EXPECT_EQ(port_.close_process_calls, 1);
}

TEST_F(NTInferiorTest, AProcessThatNeverReachesItsBreakpointIsGivenUp) {
  // Nothing follows the create event, so only the limit on waits can end the start. The bound
  // leaves two waits beyond that limit, and a process given up has to be terminated.
  port_.create_process(0x400000, exe_image());
  EXPECT_EQ(NTInferior::start(port_, "prog.exe", ""), nullptr);
  EXPECT_LE(port_.waits, NTInferior::kStartWaits + 2);
  EXPECT_EQ(port_.terminate_calls, 1);
}

TEST_F(NTInferiorTest, ABreakpointStopsOnItsAddressAndIsSteppedOver) {
  auto inferior = started();
  std::uint8_t saved = 0;
  ASSERT_TRUE(insert_breakpoint(kFunction, saved));
  EXPECT_EQ(saved, 0x55);
  port_.trap_hit(kFunction).single_step(kFunction + 1).trap_hit(kFunction).single_step(kFunction + 1).exit_process();
  std::vector<std::uint32_t> eips;
  std::vector<std::uint8_t> byte_during_step;
  // When the callback runs, the hit has left the script, so the front entry is the single step.
  // Its action runs as that event is delivered, after step_over_breakpoint() has restored the byte
  // and let the thread go.
  set_breakpoint_callback([&](NTFrame& frame) {
    eips.push_back(frame.eip());
    // What the program runs during the step is its own byte, with the trap
    // flag set.
    port_.script.front().action = [&](ScriptedPort& p) {
      byte_during_step.push_back(p.memory.byte_at(kFunction));
      EXPECT_TRUE(p.regs().eflags & kTrapFlag);
      EXPECT_EQ(p.regs().eip, kFunction);
      // This action takes the place of the scripted one, so it has to do the processor's part
      // itself: move EIP on and clear the trap flag.
      p.regs().eip = kFunction + 1;
      p.regs().eflags &= ~kTrapFlag;
    };
    inferior->step_over_breakpoint(saved);
    EXPECT_EQ(port_.memory.byte_at(kFunction), 0xCC) << "planted again";
  });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(eips, (std::vector<std::uint32_t>{kFunction, kFunction}));
  EXPECT_EQ(byte_during_step, (std::vector<std::uint8_t>{0x55, 0x55}));
  EXPECT_EQ(port_.regs().eflags & kTrapFlag, 0u);
  EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
  EXPECT_FALSE(port_.waited_with_event_pending);
  for (std::uint32_t s : statuses()) EXPECT_EQ(s, kDbgContinue);
  EXPECT_EQ(port_.terminate_calls, 0) << "the process ended by itself";
}

// The program changes its memory only while it runs: what a stop read is
// kept for the stop and read again at the next.
TEST_F(NTInferiorTest, AStopsReadsLastUntilTheProgramRunsAgain) {
  auto inferior = started();
  std::uint8_t saved = 0;
  ASSERT_TRUE(insert_breakpoint(kFunction, saved));
  port_.trap_hit(kFunction).single_step(kFunction + 1).trap_hit(kFunction).single_step(kFunction + 1).exit_process();
  port_.memory.put_word(kStack + 0x100, 1);
  std::vector<std::uint32_t> seen;
  set_breakpoint_callback([&](NTFrame&) {
    seen.push_back(inferior->read_word(kStack + 0x100));
    // The counter is taken after the first read, so the neighbouring word must come from the bytes
    // already fetched for it.
    const int reads = port_.memory.reads();
    seen.push_back(inferior->read_word(kStack + 0x104));
    EXPECT_EQ(port_.memory.reads(), reads) << "the page was read";
    // The program's step changes the word.
    port_.script.front().action = [&](ScriptedPort& p) {
      p.memory.put_word(kStack + 0x100, p.memory.word_at(kStack + 0x100) + 1);
      p.regs().eip = kFunction + 1;
      p.regs().eflags &= ~kTrapFlag;
    };
    inferior->step_over_breakpoint(saved);
    seen.push_back(inferior->read_word(kStack + 0x100));
  });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 0, 2, 2, 0, 3}));
}

// Registers are written back at two moments. EAX is changed before the step and must reach the
// thread before it runs; EBX is changed after the step and must reach it when the callback has
// returned.
TEST_F(NTInferiorTest, RegistersChangedAtABreakpointReachTheThread) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction).single_step(kFunction + 1).exit_process();
  set_breakpoint_callback([&](NTFrame& frame) {
    *frame.register_address(kCvEax) = 0xABCD;
    port_.script.front().action = [&](ScriptedPort& p) {
      EXPECT_EQ(p.regs().eax, 0xABCDu) << "the change goes with the step";
      p.regs().eip = kFunction + 1;
    };
    inferior->step_over_breakpoint(saved);
    *frame.register_address(kCvEbx) = 0x1234;
  });
  inferior->run();
  EXPECT_EQ(port_.regs().eax, 0xABCDu);
  EXPECT_EQ(port_.regs().ebx, 0x1234u) << "written back as the callback left it";
}

// Registers asked for after a step are those after it; a trap flag that the
// system left set is cleared then.
TEST_F(NTInferiorTest, RegistersAfterAStepAreCurrent) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction)
      .exception(kExceptionSingleStep, kFunction + 1, true, [](ScriptedPort& p) {
        p.regs().eip = kFunction + 1;
        p.regs().esp -= 4;
      })
      .exit_process();
  std::uint32_t esp_before = 0, esp_after = 0, eip_after = 0;
  // The scripted step moves ESP down by 4 and leaves the trap flag set. The frame held from before
  // the step is out of date by then, so refresh() comes before the second look at ESP and EIP.
  set_breakpoint_callback([&](NTFrame& frame) {
    esp_before = frame.esp();
    inferior->step_over_breakpoint(saved);
    esp_after = frame.refresh().esp();
    eip_after = frame.eip();
  });
  inferior->run();
  EXPECT_EQ(esp_after, esp_before - 4);
  EXPECT_EQ(eip_after, kFunction + 1);
  EXPECT_EQ(port_.regs().eflags & kTrapFlag, 0u);
}

// The thread ran during the start loop: what is read afterwards is its state
// at the system's breakpoint, not the one at its creation.
TEST_F(NTInferiorTest, RegistersAfterTheStartAreThoseAtTheSystemBreakpoint) {
  port_.create_process(0x400000, exe_image())
      .exception(kExceptionBreakpoint, 0x7BC00000, true, [](ScriptedPort& p) {
        p.regs().eip = 0x7BC00001;
        p.regs().esp = kStack + 0x400;
      });
  auto inferior = NTInferior::start(port_, "prog.exe", "");
  ASSERT_NE(inferior, nullptr);
  // The create event saw ESP at kStack + 0x800 and the breakpoint's action then moved it to kStack
  // + 0x400. The stack top keeps the first value while the frame gives the second, so the two must
  // not share one stored register set.
  EXPECT_EQ(inferior->stack_top(), kStack + 0x800) << "taken when the process was made";
  NTContext& context = inferior->frame().context();
  ASSERT_TRUE(context.read());
  EXPECT_EQ(context.registers().eip, 0x7BC00001u);
  EXPECT_EQ(inferior->frame().esp(), kStack + 0x400);
}

// A callback that removes its breakpoint and then steps over it: the trap is
// not written back, where the loop would take it for the program's own.
TEST_F(NTInferiorTest, ATrapRemovedBeforeTheStepStaysRemoved) {
  auto inferior = started();
  std::uint8_t saved = 0;
  ASSERT_TRUE(insert_breakpoint(kFunction, saved));
  port_.trap_hit(kFunction).single_step(kFunction + 1).exit_process();
  int hits = 0;
  set_breakpoint_callback([&](NTFrame&) {
    ++hits;
    // Removing restores 0x55 and forgets the trap. The step that follows may run the instruction
    // but must not plant 0xCC at its end, or the address would hit again with no breakpoint known
    // there.
    inferior->remove_breakpoint(kFunction, saved);
    inferior->step_over_breakpoint(saved);
  });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(port_.memory.byte_at(kFunction), 0x55) << "the program's own byte";
  EXPECT_FALSE(inferior->is_planted(kFunction));
}

// While the main thread steps over its trap, a second thread meets another
// trap and raises an exception of its own: the step goes on; the hit is put
// back onto its trap and comes again after the step, the exception goes to
// the program's handlers.
TEST_F(NTInferiorTest, OtherThreadsDuringAStepDoNotEndIt) {
  constexpr std::uint32_t kWorker = 300;
  constexpr std::uint32_t kOther = kCode + 0x30;
  auto inferior = started();
  const std::uint8_t original = 0x8B;
  // Written before the trap goes in, so saved_other becomes 0x8B and the worker's own step can be
  // checked against it.
  port_.memory.write_memory(kOther, &original, 1);
  // Each thread has its own registers; the worker needs a nonzero EBP too, or its exception would
  // be skipped instead of passed on.
  port_.regs(kWorker).ebp = kStack + 0x900;
  std::uint8_t saved = 0, saved_other = 0;
  ASSERT_TRUE(insert_breakpoint(kFunction, saved));
  ASSERT_TRUE(insert_breakpoint(kOther, saved_other));
  port_.trap_hit(kFunction)
      .exception(kExceptionBreakpoint, kOther, true, [&](ScriptedPort& p) { p.regs(kWorker).eip = kOther + 1; },
                 kWorker)
      .exception(0xE0001234, kCode + 0x50, true, nullptr, kWorker)
      .single_step(kFunction + 1)
      .exception(kExceptionBreakpoint, kOther, true,
                 [&](ScriptedPort& p) {
                   // The first hit left EIP one past the trap. It has to be back on the trap by
                   // now, since otherwise the worker would run on from the middle of its
                   // instruction and its breakpoint would be lost.
                   EXPECT_EQ(p.regs(kWorker).eip, kOther) << "put back onto the trap";
                   p.regs(kWorker).eip = kOther + 1;
                 },
                 kWorker)
      .exception(kExceptionSingleStep, kOther + 2, true,
                 [&](ScriptedPort& p) {
                   EXPECT_EQ(p.memory.byte_at(kOther), original) << "the worker steps its own byte";
                   p.regs(kWorker).eip = kOther + 2;
                   p.regs(kWorker).eflags &= ~kTrapFlag;
                 },
                 kWorker)
      .exit_process();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // thread, EIP
  set_breakpoint_callback([&](NTFrame& frame) {
    hits.emplace_back(frame.context().thread_id(), frame.eip());
    inferior->step_over_breakpoint(frame.eip() == kFunction ? saved : saved_other);
  });
  EXPECT_EQ(inferior->run(), 1);
  // Two hits and not three: the worker's first arrival during the step is not reported, only the
  // one that comes again afterwards.
  EXPECT_EQ(hits, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{ScriptedPort::kTid, kFunction},
                                                                         {kWorker, kOther}}));
  std::vector<std::uint32_t> worker;
  for (const auto& c : port_.continues)
    if (c.thread_id == kWorker) worker.push_back(c.status);
  // In order these answer the hit that was put back, the worker's own exception, the repeated hit
  // and the end of the worker's step.
  EXPECT_EQ(worker, (std::vector<std::uint32_t>{kDbgContinue, kDbgExceptionNotHandled, kDbgContinue,
                                                kDbgContinue}));
  EXPECT_EQ(port_.memory.byte_at(kFunction), 0xCC);
  EXPECT_EQ(port_.memory.byte_at(kOther), 0xCC);
  EXPECT_EQ(port_.regs().eflags & kTrapFlag, 0u);
  EXPECT_EQ(port_.regs(kWorker).eflags & kTrapFlag, 0u);
}

// The instruction under a breakpoint faults when it is stepped: the fault is
// the program's, dispatched as any other, instead of being continued onto
// the trap planted again (the same hit for ever).
TEST_F(NTInferiorTest, AnExceptionRaisedByTheSteppedInstructionIsDispatched) {
  // The access violation is fatal and reaches the exception callback once. The other code gets no
  // callback and goes to the program's handlers; the script then has them return to the trap,
  // which makes the second hit.
  struct Case {
    std::uint32_t code;
    int exception_calls;
    std::uint32_t status;
  } cases[] = {{kExceptionAccessViolation, 1, kDbgContinue}, {0xC000001D, 0, kDbgExceptionNotHandled}};
  for (const Case& c : cases) {
    // Each case needs a fresh port and process because a finished run leaves its target
    // terminated.
    ScriptedPort port;
    port.memory.map(kCode, 0x100)[0x10] = 0x55;
    port.memory.map(kStack, 0x1000);
    port.regs().esp = kStack + 0x800;
    port.regs().ebp = kStack + 0x810;
    port.create_process(0x400000, exe_image()).exception(kExceptionBreakpoint, 0x7BC00000);
    auto inferior = NTInferior::start(port, "prog.exe", "");
    ASSERT_NE(inferior, nullptr);
    std::uint8_t saved = 0;
    ASSERT_TRUE(insert_breakpoint(kFunction, saved));
    port.trap_hit(kFunction)
        .exception(c.code, kFunction)
        .exception(kExceptionBreakpoint, kFunction, true,
                   [&](ScriptedPort& p) {
                     EXPECT_EQ(p.regs().eflags & kTrapFlag, 0u) << "the program runs on unstepped";
                     p.regs().eip = kFunction + 1;
                   })
        .exit_process();
    int hits = 0;
    std::vector<std::uint32_t> fault_eips;
    set_breakpoint_callback([&](NTFrame&) {
      ++hits;
      inferior->step_over_breakpoint(saved);
    });
    set_exception_callback([&](NTFrame& frame, int) { fault_eips.push_back(frame.eip()); });
    EXPECT_EQ(inferior->run(), 1) << std::hex << c.code;
    EXPECT_EQ(static_cast<int>(fault_eips.size()), c.exception_calls) << std::hex << c.code;
    if (!fault_eips.empty()) {
      EXPECT_EQ(fault_eips[0], kFunction);
    }
    ASSERT_GE(port.continues.size(), 4u);
    // No DLL is loaded here, so the continues are the create event, the system's breakpoint, the
    // hit and then, at index 3, the fault raised by the step.
    EXPECT_EQ(port.continues[3].status, c.status) << std::hex << c.code;
    if (c.exception_calls == 0) {
      EXPECT_EQ(hits, 2) << "the program's handler went back to the trap";
    }
  }
}

// The address was never planted by the monitor. Such a trap is continued as handled with EIP left
// one past it; moving it back would run the same trap without end.
TEST_F(NTInferiorTest, AForeignTrapIsPassedOver) {
  auto inferior = started();
  int hits = 0;
  set_breakpoint_callback([&](NTFrame&) { ++hits; });
  port_.trap_hit(kCode + 0x40).exit_process();
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(port_.regs().eip, kCode + 0x41) << "not moved back onto the trap";
  EXPECT_EQ(statuses().back(), kDbgContinue);
}

TEST_F(NTInferiorTest, FatalExceptionsEndTheRunAfterOneCallback) {
  const std::uint32_t codes[] = {kExceptionAccessViolation, kExceptionArrayBoundsExceeded,
                                 kExceptionIntDivideByZero, kExceptionFltDivideByZero, kExceptionFltOverflow};
  for (std::uint32_t code : codes) {
    ScriptedPort port;
    port.memory.map(kStack, 0x1000);
    port.regs().ebp = 0;  // not even a frame: the fault still counts
    port.create_process(0x400000, exe_image()).exception(kExceptionBreakpoint, 0x7BC00000);
    auto inferior = NTInferior::start(port, "prog.exe", "");
    ASSERT_NE(inferior, nullptr);
    // The same exception is scripted twice, yet the callback must be called once: the first one
    // asks for the stop and the second is left to the closing phase.
    port.exception(code, kCode + 4).exception(code, kCode + 4, false);
    std::vector<int> kinds;
    set_exception_callback([&](NTFrame&, int kind) { kinds.push_back(kind); });
    EXPECT_EQ(inferior->run(), 1) << std::hex << code;
    EXPECT_EQ(kinds, std::vector<int>{1}) << std::hex << code;
    EXPECT_EQ(port.terminate_calls, 1);
    EXPECT_EQ(port.close_process_calls, 1);
    EXPECT_EQ(port.close_thread_calls, 1);
    EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
  }
}

TEST_F(NTInferiorTest, ExceptionsOfTheProgramGoBackToIt) {
  auto inferior = started();
  int calls = 0;
  set_exception_callback([&](NTFrame&, int) { ++calls; });
  // A single step that no breakpoint step asked for is continued as handled, whereas the program's
  // own exception code is handed back unhandled. These are the entries at 4 and 3.
  port_.exception(0xE0001234, kCode + 8).exception(kExceptionSingleStep, kCode).exit_process();
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(calls, 0);
  ASSERT_GE(port_.continues.size(), 5u);
  EXPECT_EQ(port_.continues[3].status, kDbgExceptionNotHandled) << "its own handlers run";
  EXPECT_EQ(port_.continues[4].status, kDbgContinue);
}

// With EBP 0 the program's exception is skipped and leaves a fault in the log, while the trap hit
// after it still reaches the callback. Esp=120800 in the message is kStack + 0x800 in hexadecimal.
TEST_F(NTInferiorTest, ZeroFramePointerSkipsOnlyOtherEvents) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.regs().ebp = 0;
  int hits = 0;
  set_breakpoint_callback([&](NTFrame&) {
    ++hits;
    inferior->step_over_breakpoint(saved);
  });
  port_.exception(0xE0000001, kCode).trap_hit(kFunction).single_step(kFunction + 1).exit_process();
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(hits, 1) << "the monitor's own breakpoint is never skipped";
  EXPECT_TRUE(has_fault("ntinfer", 516, "Debug event BP = 0 Esp=120800 Eip=0 hThr=c8"));
}

// terminate() only asks for the stop; the loop carries it out. Each empty wait is followed by a
// pump, the second pump asks, and the loop must then leave without a third. Start waits last 1000
// ms and those of the run 100 ms, so the interface is served often.
TEST_F(NTInferiorTest, TerminateFromOutsideEndsAtTheNextWait) {
  auto inferior = started();
  port_.timeout().timeout().timeout();
  pump_.on_pump = [&] {
    if (pump_.calls == 2) {
      EXPECT_EQ(inferior->terminate(), 1);
    }
  };
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(pump_.calls, 2) << "no pump after the stop was asked";
  EXPECT_EQ(port_.terminate_calls, 1);
  EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
  EXPECT_EQ(port_.close_process_calls, 1);
  // Three waits of the start loop, the run's two, the drain's one.
  ASSERT_EQ(port_.timeouts_asked.size(), 6u);
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(port_.timeouts_asked[i], 100u) << i;
}

TEST_F(NTInferiorTest, AStopAskedAtABreakpointEndsTheRun) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction);
  // The callback returns without stepping, so the hit is still pending when the stop is asked. It
  // has to be continued before the closing phase waits again, which the pending flag checks.
  set_breakpoint_callback([&](NTFrame&) { inferior->terminate(); });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(port_.terminate_calls, 1);
  EXPECT_FALSE(port_.waited_with_event_pending);
}

// The DLL event does not end the step, it is only reported; the exit does. As the process is
// already gone, nothing may terminate it afterwards.
TEST_F(NTInferiorTest, AProcessThatExitsDuringAStepEndsTheStep) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction).event(kLoadDllEvent).exit_process();
  set_breakpoint_callback([&](NTFrame&) { inferior->step_over_breakpoint(saved); });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_TRUE(has_fault("ntinfer", 616, "Event other than EXCEPTION_DEBUG_EVENT was received (code 6)"));
  EXPECT_EQ(port_.terminate_calls, 0);
  EXPECT_FALSE(port_.waited_with_event_pending);
}

TEST_F(NTInferiorTest, AStepThatNeverEndsIsGivenUp) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  // Nothing is scripted after the hit, so the step sees only empty waits. Without a limit the
  // callback would never return and the run would hang.
  port_.trap_hit(kFunction);
  set_breakpoint_callback([&](NTFrame&) { inferior->step_over_breakpoint(saved); });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_LT(port_.waits, 200);
}

// An event code the loop does not know leads to one call of the pump and goes back as not handled.
// The exit that follows adds no second call.
TEST_F(NTInferiorTest, UnknownEventsAreServedAndPassedBack) {
  auto inferior = started();
  port_.event(42).exit_process();
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(pump_.calls, 1);
  EXPECT_EQ(port_.continues[3].status, kDbgExceptionNotHandled);
}

TEST_F(NTInferiorTest, ABreakpointHitCostsFewRegisterRoundTrips) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction).single_step(kFunction + 1).exit_process();
  set_breakpoint_callback([&](NTFrame&) { inferior->step_over_breakpoint(saved); });
  // The start's own transfers are taken as the baseline. A hit with its step may then cost at most
  // two register reads and two writes, so anything that fetches the registers once per field would
  // fail here.
  int gets = port_.get_calls, sets = port_.set_calls;
  inferior->run();
  EXPECT_LE(port_.get_calls - gets, 2);
  EXPECT_LE(port_.set_calls - sets, 2);
}

// Events of the start that are not images are let through as they come: no
// image, no user interface served (the monitor is not up yet). A DLL loaded
// once the program runs is continued, not collected.
TEST_F(NTInferiorTest, TheStartLetsOtherEventsThroughAndTheRunCollectsNoImages) {
  port_.create_process(0x400000, exe_image())
      .event(kCreateThreadEvent)
      .event(kOutputDebugStringEvent)
      .event(42)
      .load_dll(0x10000000, dll_image("shapes.dll"))
      .exception(kExceptionBreakpoint, 0x7BC00000);
  auto inferior = NTInferior::start(port_, "prog.exe", "");
  ASSERT_NE(inferior, nullptr);
  EXPECT_EQ(inferior->images().size(), 2u);
  EXPECT_EQ(pump_.calls, 0);
  // The five are the create event, the three that carry no image and the DLL. By the end of the
  // run the system's breakpoint, the late DLL and the exit bring them to eight.
  EXPECT_EQ(statuses(), std::vector<std::uint32_t>(5, kDbgContinue));
  port_.load_dll(0x20000000, dll_image("late.dll")).exit_process();
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(inferior->images().size(), 2u);
  EXPECT_EQ(port_.files_taken, 2);
  EXPECT_EQ(statuses(), std::vector<std::uint32_t>(8, kDbgContinue));
}

// The port stops delivering after the one scripted event. A process already created must not be
// left behind, so the failed start terminates it and closes both handles before it returns null.
TEST_F(NTInferiorTest, AWaitThatFailsWhileStartingEndsTheProcess) {
  port_.create_process(0x400000, exe_image());
  port_.give_up_after = 1;
  EXPECT_EQ(NTInferior::start(port_, "prog.exe", ""), nullptr);
  EXPECT_EQ(port_.terminate_calls, 1);
  EXPECT_EQ(port_.close_process_calls, 1);
  EXPECT_EQ(port_.close_thread_calls, 1);
  EXPECT_EQ(port_.waits, 3) << "the image, the failed wait, the exit";
  EXPECT_FALSE(port_.waited_with_event_pending);
}

// Whatever else than an exception or the exit comes during a step is
// reported and passed back; the step goes on, and the user interface is not
// served meanwhile (the monitor stands inside its breakpoint callback).
TEST_F(NTInferiorTest, EventsThatAStepDoesNotExpectAreReported) {
  const std::uint32_t codes[] = {kCreateThreadEvent, kCreateProcessEvent, kExitThreadEvent, kLoadDllEvent,
                                 kUnloadDllEvent, kOutputDebugStringEvent, kRipEvent, 42};
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction);
  for (std::uint32_t code : codes) port_.event(code);
  port_.single_step(kFunction + 1).exit_process();
  bool stepped = false;
  set_breakpoint_callback([&](NTFrame&) {
    inferior->step_over_breakpoint(saved);
    // The trap byte is back only when the step has reached its end, so this shows that none of the
    // events before the single step cut it short.
    stepped = port_.memory.byte_at(kFunction) == 0xCC;
  });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_TRUE(stepped);
  EXPECT_EQ(pump_.calls, 0);
  EXPECT_EQ(inferior->images().size(), 2u);
  // Four continues come before the listed events: the create event, the DLL, the system's
  // breakpoint and the hit. The single step and the exit follow them, so event i is at index 4 +
  // i.
  ASSERT_EQ(port_.continues.size(), 4u + std::size(codes) + 2u);
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    const std::string text = "Event other than EXCEPTION_DEBUG_EVENT was received (code " +
                             std::to_string(codes[i]) + ")";
    EXPECT_TRUE(has_fault("ntinfer", 616, text)) << codes[i];
    EXPECT_EQ(port_.continues[4 + i].status, kDbgExceptionNotHandled) << codes[i];
  }
  EXPECT_EQ(port_.terminate_calls, 0);
}

// The program ends while a thread steps: the step returns at once with the
// stop asked, the exit is continued once, after the callback, and nothing
// is waited for after it.
TEST_F(NTInferiorTest, AnExitInsideAStepIsContinuedOnceAfterTheCallback) {
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction).exit_process();
  std::size_t continues_in_callback = 0;
  NTInferior::State state_after_step = NTInferior::kRunning;
  set_breakpoint_callback([&](NTFrame&) {
    inferior->step_over_breakpoint(saved);
    // The state and the count are copied while the callback still runs, because by the end of
    // run() the state has moved on to terminated and the exit has been continued.
    state_after_step = inferior->state();
    continues_in_callback = port_.continues.size();
  });
  const int waits = port_.waits;
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(state_after_step, NTInferior::kStopRequested);
  EXPECT_EQ(continues_in_callback, 4u) << "the start's two, the system's breakpoint, the hit";
  EXPECT_EQ(port_.continues.size(), 5u);
  EXPECT_EQ(port_.waits - waits, 2) << "the hit and the exit";
  EXPECT_EQ(port_.terminate_calls, 0);
  EXPECT_EQ(port_.close_process_calls, 1);
  EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
}

// A step gives up after so many empty waits in a row: events of other
// threads show the process alive and start the count again.
TEST_F(NTInferiorTest, AStepCountsItsEmptyWaitsInARow) {
  constexpr std::uint32_t kWorker = 300;
  auto inferior = started();
  std::uint8_t saved = 0;
  insert_breakpoint(kFunction, saved);
  port_.trap_hit(kFunction);
  // Each of the two stretches is one wait short of the limit, but together they go beyond it. Only
  // a count that starts again at the worker's exception lets the step reach its end.
  for (int i = 0; i < NTInferior::kStepWaits - 1; ++i) port_.timeout();
  port_.exception(0xE0001234, kCode + 0x50, true, nullptr, kWorker);
  for (int i = 0; i < NTInferior::kStepWaits - 1; ++i) port_.timeout();
  port_.single_step(kFunction + 1).exit_process();
  int hits = 0;
  set_breakpoint_callback([&](NTFrame&) {
    ++hits;
    inferior->step_over_breakpoint(saved);
  });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(port_.memory.byte_at(kFunction), 0xCC) << "the step ended and planted the trap again";
  EXPECT_EQ(port_.terminate_calls, 0) << "the process ended by itself";
}

// A process that goes on producing events after it was told to end: the
// drain lets a bounded number through and the stop completes.
TEST_F(NTInferiorTest, ADrainThatNeverEndsIsGivenUp) {
  // Follows the script until the process has been told to terminate. From then on each wait yields
  // another access violation from a second thread and the exit never comes, so only the drain's
  // own limit can finish the run.
  class EndlessPort : public ScriptedPort {
   public:
    WaitResult wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) override {
      if (terminate_calls == 0) return ScriptedPort::wait_for_event(event, timeout_ms);
      ++drained;
      event = DebugEvent();
      event.code = kExceptionEvent;
      event.process_id = kPid;
      event.thread_id = 300;
      event.exception_number = kExceptionAccessViolation;
      return WaitResult::kEvent;
    }
    int drained = 0;
  } port;
  port.memory.map(kStack, 0x1000);
  port.regs().ebp = kStack + 0x810;
  port.create_process(0x400000, exe_image()).exception(kExceptionBreakpoint, 0x7BC00000);
  auto inferior = NTInferior::start(port, "prog.exe", "");
  ASSERT_NE(inferior, nullptr);
  int faults = 0;
  set_exception_callback([&](NTFrame&, int) { ++faults; });
  // This fault is the monitor's to report and starts the stop. The ones made up afterwards have
  // the same code, so the callback count shows whether the drain still dispatches.
  port.exception(kExceptionAccessViolation, kCode);
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(faults, 1) << "what comes after the stop is not the monitor's";
  EXPECT_GT(port.drained, 1);
  EXPECT_LE(port.drained, 10000);
  // The three others are the create event, the system's breakpoint and the fatal exception. An
  // event left without a continue would make the sum come out short.
  EXPECT_EQ(port.continues.size(), 3u + static_cast<std::size_t>(port.drained)) << "each one continued";
  EXPECT_EQ(port.close_process_calls, 1);
  EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
}

// The table has each DDE message and, as the edges, 0x3DF and 0x3E9 just outside their range of
// 0x3E0 to 0x3E8. Terminate, request and poke are the three that are taken.
TEST(DdeMessages, OnlyCommandsAndTheEndAreServedWhileRunning) {
  struct Case {
    std::uint32_t message;
    bool taken;
  } cases[] = {{kWmDdeInitiate, false}, {kWmDdeTerminate, true}, {kWmDdeAdvise, false},
               {kWmDdeUnadvise, false}, {kWmDdeAck, false},      {kWmDdeData, false},
               {kWmDdeRequest, true},   {kWmDdePoke, true},      {kWmDdeExecute, false},
               {0x3DF, false},          {0x3E9, false},          {0x0F, false}};
  for (const Case& c : cases) EXPECT_EQ(is_pumped_dde_message(c.message), c.taken) << std::hex << c.message;
  // With no pump installed the call must simply report false.
  set_message_pump(nullptr);
  EXPECT_FALSE(pump_dde_messages());
}

}  // namespace
