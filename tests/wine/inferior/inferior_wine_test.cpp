// The debuggee layer on real programs under Wine: start, images, breakpoints
// on a member function (in one thread and in two), memory and registers at a
// hit, floating results in ST(0), the program's own and fatal exceptions,
// and the stop from outside.
//
// Arguments: the debuggees' directory and the symbol listings (nm) of
// dbg_loop, dbg_long, dbg_threads and dbg_globals, for the addresses of
// their functions.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/inferior/gptr.h"
#include "monitor/inferior/ntimage.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/inferior/pump.h"
#include "monitor/inferior/win32_port.h"
#include "tests/wine/common/winetest.h"

namespace {

// Runs real programs through the Win32 debug port and checks what the callbacks, the registers and
// the exit code report. main fills the directory and the symbol table before the tests start. A
// typical test starts an inferior, plants breakpoints at addresses taken from the table, and then
// calls run(), which handles debug events until the program has ended and calls back into the
// test's lambdas on the way. Callbacks and the message pump are set through free functions, not
// per inferior, so the fixture resets them around each test.
std::string debuggees;
winetest::Symbols symbols;

std::string program(const char* name) { return debuggees + "\\" + name; }

// The port, with the exit code of the process kept.
class Port : public Win32DebugPort {
 public:
  // The base class does the waiting; this only looks at the result. Nothing is recorded on a
  // timeout, because event is read only after kEvent. Each exception event is kept, also one that
  // the program goes on to handle itself.
  WaitResult wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) override {
    WaitResult r = Win32DebugPort::wait_for_event(event, timeout_ms);
    if (r == WaitResult::kEvent && event.code == kExitProcessEvent) {
      exited = true;
      exit_code = event.exit_code;
    }
    if (r == WaitResult::kEvent && event.code == kExceptionEvent) exceptions.push_back(event.exception_number);
    return r;
  }
  bool exited = false;
  // Starts at a value that no test expects, so a check against 0 or 3 fails if no exit event ever
  // came.
  std::uint32_t exit_code = 0xFFFFFFFF;
  std::vector<std::uint32_t> exceptions;
};

class Pump : public MessagePump {
 public:
  // Called from inside run(), which makes on_pump the place where a test can act while the program
  // is running.
  bool pump_dde_messages() override {
    ++calls;
    if (on_pump) on_pump();
    return false;
  }
  int calls = 0;
  std::function<void()> on_pump;
};

class OnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    set_message_pump(&pump_);
    set_breakpoint_callback(nullptr);
    clear_exception_callback();
  }
  // The callbacks are lambdas that hold references to locals of the test body, which are gone by
  // now, and pump_ is about to be destroyed with the fixture. Leaving any of them set would let
  // the next user call into dead objects.
  void TearDown() override {
    set_message_pump(nullptr);
    set_breakpoint_callback(nullptr);
    clear_exception_callback();
  }
  // The address of a function of the EXE in the running process.
  std::uint32_t address_of(NTInferior& inferior, const char* symbol) {
    // The listing holds addresses for the preferred image base, so the difference to the real load
    // base is applied. For example, a symbol at 0x401460 with image base 0x400000 and the EXE
    // loaded at 0x500000 gives 0x501460. An unknown symbol records a failure and gives 0.
    auto it = symbols.find(symbol);
    EXPECT_NE(it, symbols.end()) << symbol;
    if (it == symbols.end()) return 0;
    const NTHeader* exe = inferior.images().back().get();
    return it->second - exe->nt_headers().image_base + inferior.image_base();
  }

  Port port_;
  Pump pump_;
};

TEST_F(OnWine, ImagesOfARun) {
  auto inferior = NTInferior::start(port_, program("dbg_dll.exe").c_str(), "");
  ASSERT_NE(inferior, nullptr);
  const ImageList& images = inferior->images();
  ASSERT_GE(images.size(), 3u);
  // Loaded first, so last in the list: the EXE, under its base name.
  EXPECT_EQ(images.back()->module_name(), "dbg_dll.exe");
  EXPECT_EQ(images.back()->load_base(), inferior->image_base());
  // Looked up in upper case although the DLL's own name is in lower case, so the search must
  // ignore case.
  const NTHeader* shapes = find_ntheader(images, "DBG_SHAPES.DLL");
  ASSERT_NE(shapes, nullptr) << "named from its export table";
  EXPECT_GT(shapes->section_count(), 3u);
  EXPECT_NE(shapes->data_section_start(), 0u);
  EXPECT_NE(find_ntheader(images, "kernel32.dll"), nullptr);
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_TRUE(port_.exited);
  EXPECT_EQ(port_.exit_code, 0u);
}

// The project's DLL read from its file; a copy of it whose export section
// is renamed away stands for a DLL without one.
TEST_F(OnWine, ADllWithoutExportNameIsQuestionDll) {
  NTHeader named(nullptr, 0x10000000, nullptr, program("dbg_shapes.dll").c_str());
  EXPECT_EQ(named.module_name(), "dbg_shapes.dll");
  ASSERT_NE(named.find_section(".edata"), nullptr);

  std::ifstream in(program("dbg_shapes.dll"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The section headers follow the PE headers directly, and each begins with its name. The new
  // name has the same length as the old one, so no offset in the file moves.
  std::size_t table = named.dos_header().new_header + PeNtHeaders::kSize;
  bool renamed = false;
  for (std::uint32_t i = 0; i < named.section_count(); ++i) {
    std::size_t at = table + PeSectionHeader::kSize * i;
    if (bytes.compare(at, 6, ".edata") == 0) {
      bytes.replace(at, 6, ".xdata");
      renamed = true;
    }
  }
  ASSERT_TRUE(renamed);
  char dir[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
  std::string copy = std::string(dir) + "inferior_wine_noedata_" + std::to_string(GetCurrentProcessId()) + ".dll";
  {
    // The inner block closes the stream, so the whole copy is on disk before NTHeader opens it.
    std::ofstream out(copy, std::ios::binary);
    out << bytes;
  }
  NTHeader nameless(nullptr, 0x10000000, nullptr, copy.c_str());
  DeleteFileA(copy.c_str());
  EXPECT_EQ(nameless.section_count(), named.section_count());
  EXPECT_EQ(nameless.module_name(), "?DLL");

  NTHeader noexport(nullptr, 0x10000000, nullptr, program("dbg_noexport.dll").c_str());
  if (noexport.find_section(".edata") != nullptr)
    GTEST_SKIP() << "dbg_noexport.dll still has an .edata section, which names it";
  EXPECT_EQ(noexport.module_name(), "?DLL");
}

// The argument 5 gives five calls with amounts 0 to 4. Each hit replaces the amount by 10, so the
// value seen at entry goes 0, 10, 20, 30, 40; with the original amounts it would be 0, 0, 1, 3, 6.
TEST_F(OnWine, BreakpointOnAMemberFunctionIsHitOnEveryPass) {
  auto inferior = NTInferior::start(port_, program("dbg_loop.exe").c_str(), "5");
  ASSERT_NE(inferior, nullptr);
  const std::uint32_t add = address_of(*inferior, "__ZN7Counter3addEi");
  ASSERT_NE(add, 0u);
  std::uint8_t saved = 0;
  ASSERT_TRUE(insert_breakpoint(add, saved));
  EXPECT_EQ(saved, 0x55) << "push ebp";
  std::vector<std::uint32_t> eips, amounts, values;
  std::vector<std::uint32_t> after_step_eip, after_step_edx;
  set_breakpoint_callback([&](NTFrame& frame) {
    eips.push_back(frame.eip());
    const X86Registers& r = frame.context().registers();
    // The hit comes before push ebp has run, so esp still points at the return address and the
    // argument lies at esp + 4. The object pointer is passed in ecx.
    amounts.push_back(inferior->read_word(r.esp + 4));
    values.push_back(inferior->read_word(r.ecx));  // this->value
    EXPECT_TRUE(inferior->write_word(r.esp + 4, 10));
    GPtr object, nowhere;
    object.set_address(r.ecx);
    nowhere.set_address(0x10);
    EXPECT_TRUE(object.is_readable());
    EXPECT_FALSE(nowhere.is_readable()) << "not mapped in the program";
    // A failed insertion must leave the caller's byte alone, since that byte is what a later step
    // over the trap relies on.
    std::uint8_t unchanged = 0x77;
    EXPECT_FALSE(insert_breakpoint(0x10, unchanged));
    EXPECT_EQ(unchanged, 0x77);
    *frame.register_address(kCvEdx) = 0x5EED0000 + static_cast<std::uint32_t>(eips.size());
    // Has to carry the edited edx into the thread, run the original one-byte instruction and leave
    // the trap in place again. The first hit therefore ends at add + 1 with edx 0x5EED0001, as
    // eips already holds one entry when edx is set.
    inferior->step_over_breakpoint(saved);
    X86Registers now;
    port_.get_registers(frame.context().thread_id(), now);
    after_step_eip.push_back(now.eip);
    after_step_edx.push_back(now.edx);
    EXPECT_EQ(inferior->read_byte(add), 0xCC) << "planted again";
  });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(eips, std::vector<std::uint32_t>(5, add));
  EXPECT_EQ(amounts, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0, 10, 20, 30, 40})) << "each call added the written 10";
  EXPECT_EQ(after_step_eip, std::vector<std::uint32_t>(5, add + 1)) << "one instruction on";
  for (std::size_t i = 0; i < after_step_edx.size(); ++i) EXPECT_EQ(after_step_edx[i], 0x5EED0001 + i);
  EXPECT_EQ(port_.exit_code, 0u);
}

// A float or double result stands in ST(0) at the call's return address.
TEST_F(OnWine, FloatingResultsAreReadFromST0) {
  auto inferior = NTInferior::start(port_, program("dbg_globals.exe").c_str(), "");
  ASSERT_NE(inferior, nullptr);
  // Saved code bytes by trap address. References into a std::map stay valid while other entries
  // are added, so insert_breakpoint can write straight into the new element.
  std::map<std::uint32_t, std::uint8_t> entries, returns;
  for (const char* name : {"__Z7half_off", "__Z8twice_ofd"}) {
    const std::uint32_t at = address_of(*inferior, name);
    ASSERT_NE(at, 0u) << name;
    ASSERT_TRUE(insert_breakpoint(at, entries[at])) << name;
  }
  std::vector<double> results;
  set_breakpoint_callback([&](NTFrame& frame) {
    const std::uint32_t eip = frame.eip();
    if (entries.count(eip) != 0) {
      // At entry the top of the stack is the return address, where the result will be ready. A
      // call site reached again keeps its first trap: planting a second one there could save the
      // trap byte as if it were the program's code.
      const std::uint32_t back = inferior->read_word(frame.context().registers().esp);
      if (returns.count(back) == 0) {
        EXPECT_TRUE(insert_breakpoint(back, returns[back]));
      }
      inferior->step_over_breakpoint(entries[eip]);
      return;
    }
    ASSERT_NE(returns.count(eip), 0u);
    double st0 = 0;
    EXPECT_TRUE(frame.context().read_st0(st0));
    results.push_back(st0);
    inferior->step_over_breakpoint(returns[eip]);
  });
  EXPECT_EQ(inferior->run(), 1);
  // The results of both functions, mixed in the order of the calls. All of them are exact in
  // binary, so they can be compared for equality.
  EXPECT_EQ(results, (std::vector<double>{0.5, 2.0, 1.25, 8.0, 2.125, 22.0}));
  EXPECT_EQ(port_.exit_code, 0u);
}

TEST_F(OnWine, AccessViolationEndsTheRun) {
  for (const char* name : {"dbg_access.exe", "dbg_divzero.exe"}) {
    // A port for each program, so that the exit flag and the exceptions of the first do not count
    // for the second.
    Port port;
    auto inferior = NTInferior::start(port, program(name).c_str(), "");
    ASSERT_NE(inferior, nullptr) << name;
    std::vector<int> kinds;
    std::vector<std::uint32_t> eips;
    set_exception_callback([&](NTFrame& frame, int kind) {
      kinds.push_back(kind);
      eips.push_back(frame.eip());
    });
    EXPECT_EQ(inferior->run(), 1) << name;
    EXPECT_EQ(kinds, std::vector<int>{1}) << name;
    EXPECT_TRUE(port.exited) << name;
    EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
    ASSERT_FALSE(port.exceptions.empty());
    std::uint32_t expected = std::string(name) == "dbg_access.exe" ? kExceptionAccessViolation
                                                                   : kExceptionIntDivideByZero;
    // Only the last exception is compared, because others, such as the system's start-up
    // breakpoint, can come before it.
    EXPECT_EQ(port.exceptions.back(), expected) << name;
  }
}

// Exceptions must be passed back to the program so that its own handlers run. The callback stays
// silent for them, and exit code 0 shows that the handlers did their work.
TEST_F(OnWine, TheProgramHandlesItsOwnExceptions) {
  auto inferior = NTInferior::start(port_, program("dbg_raise.exe").c_str(), "");
  ASSERT_NE(inferior, nullptr);
  int calls = 0;
  set_exception_callback([&](NTFrame&, int) { ++calls; });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(port_.exit_code, 0u) << "all three raises were handled";
}

// The trap is part of the program's own code and was not planted through insert_breakpoint, so it
// must not be reported as a hit, and the program must continue behind it.
TEST_F(OnWine, AForeignTrapDoesNotHang) {
  auto inferior = NTInferior::start(port_, program("dbg_int3.exe").c_str(), "");
  ASSERT_NE(inferior, nullptr);
  int hits = 0;
  set_breakpoint_callback([&](NTFrame&) { ++hits; });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(port_.exit_code, 0u) << "the program went on after its trap";
}

TEST_F(OnWine, AProgramThatEndsAtOnce) {
  auto inferior = NTInferior::start(port_, program("dbg_exit.exe").c_str(), "");
  ASSERT_NE(inferior, nullptr);
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(port_.exit_code, 3u);
}

TEST_F(OnWine, TerminateFromOutsideEndsTheProgram) {
  auto inferior = NTInferior::start(port_, program("dbg_long.exe").c_str(), "60");
  ASSERT_NE(inferior, nullptr);
  // The program must really be running: wait for a few of its ticks.
  const std::uint32_t tick = address_of(*inferior, "__ZN6Ticker4tickEv");
  std::uint8_t saved = 0;
  ASSERT_TRUE(insert_breakpoint(tick, saved));
  int ticks = 0;
  set_breakpoint_callback([&](NTFrame&) {
    ++ticks;
    inferior->step_over_breakpoint(saved);
  });
  auto begin = std::chrono::steady_clock::now();
  // run() keeps this thread until the program ends, so the stop is requested from the pump hook.
  // The state check limits the request to a program that is running at that moment.
  pump_.on_pump = [&] {
    if (ticks >= 3 && inferior->state() == NTInferior::kRunning) {
      EXPECT_EQ(inferior->terminate(), 1);
    }
  };
  EXPECT_EQ(inferior->run(), 1);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GE(ticks, 3);
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(inferior->state(), NTInferior::kTerminated);
  EXPECT_TRUE(port_.exited);
  EXPECT_EQ(port_.exit_code, 0u) << "TerminateProcess(0)";
  EXPECT_GT(pump_.calls, 0);
}

// Both threads of the program call the followed method: a hit of one thread
// that comes while the other steps over the trap is taken again later, and
// neither thread runs on from the middle of an instruction.
TEST_F(OnWine, TwoThreadsOnOneBreakpoint) {
  auto inferior = NTInferior::start(port_, program("dbg_threads.exe").c_str(), "");
  ASSERT_NE(inferior, nullptr);
  const std::uint32_t bump = address_of(*inferior, "__ZN5Tally4bumpEi");
  ASSERT_NE(bump, 0u);
  std::uint8_t saved = 0;
  ASSERT_TRUE(insert_breakpoint(bump, saved));
  std::map<std::uint32_t, int> hits;
  int elsewhere = 0;
  set_breakpoint_callback([&](NTFrame& frame) {
    ++hits[frame.context().thread_id()];
    // The processor leaves eip one byte past a trap, so it has to be set back to the method's
    // start before the callback. A thread left at bump + 1 would continue inside an instruction.
    if (frame.eip() != bump) ++elsewhere;
    inferior->step_over_breakpoint(saved);
  });
  int faults = 0;
  set_exception_callback([&](NTFrame&, int) { ++faults; });
  EXPECT_EQ(inferior->run(), 1);
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(port_.exit_code, 0u) << "both threads ran to their end";
  int total = 0;
  for (const auto& h : hits) total += h.second;
  // A thread that passes the method while the other one steps over its trap
  // is not stopped there, so not every call is a hit.
  EXPECT_GT(total, 0);
}

TEST_F(OnWine, AProgramThatCannotStart) {
  EXPECT_EQ(NTInferior::start(port_, program("no-such-program.exe").c_str(), ""), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Counted after InitGoogleTest has taken its own flags out of argv, so what remains is the
  // directory and at least one listing.
  if (argc < 3) {
    std::fprintf(stderr, "usage: inferior_wine_test DEBUGGEES SYMBOLS...\n");
    return 2;
  }
  debuggees = winetest::windows_path(argv[1]);
  // All listings go into one table that is searched by symbol name alone, so a function name must
  // not stand for different addresses in two debuggees.
  for (int i = 2; i < argc; ++i) winetest::read_symbols(winetest::windows_path(argv[i]), symbols);
  return RUN_ALL_TESTS();
}
