// The DPMI host over the remote backend: the emulated PC served on
// 127.0.0.1 by a server of its own thread, with dorvxchg resident; the
// client's requests, callbacks that cross back while the PC waits, and the
// ends of a connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/dpmi/host.h"
#include "platform/dpmi/remote_real_mode.h"
#include "platform/dpmi/remote_server.h"
#include "platform/dpmi/wire.h"
#include "tests/dos/dos_fixture.h"

namespace {

using dosvm::FarPtr;
using dpmi::RealAddress;
using dpmi::RealModeCall;
using dostest::DosTest;
namespace fs = std::filesystem;
namespace wire = dpmi::wire;

// While the server thread runs, the PC is in its hands. Tests therefore read pc() before serve()
// or after finish(), whose join also makes served_ and why_ visible to the test's thread.
class RemoteTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    run("dorvxchg.com");
    ASSERT_EQ(exit_code(), 0x300);
  }

  // Joins even when an assertion left the test early, since destroying a std::thread that is still
  // joinable ends the whole process.
  void TearDown() override { finish(); }

  // The server's end, listening; the client connects with connect().
  void serve(int wait_ms = 5000) {
    // Listening starts before the thread does, and port_ is filled in here, so a client may
    // connect as soon as serve() returns.
    int listener = wire::listen_local(port_);
    ASSERT_GE(listener, 0);
    server_ = std::thread([this, listener, wait_ms] {
      wire::Link listening(listener);
      int fd = wire::accept_one(listener, 10'000);
      // With no client in 10 seconds the thread ends, leaving served_ false and why_ empty, and
      // the join cannot hang on it.
      if (fd < 0) return;
      wire::Link link(fd);
      dpmi::RemoteServer server(pc(), link, wait_ms);
      served_ = server.serve();
      why_ = server.why();
    });
  }

  void finish() {
    // A second call finds nothing to join, so TearDown may follow a test that has already called
    // finish().
    if (server_.joinable()) server_.join();
  }

  uint16_t port_ = 0;
  std::thread server_;
  bool served_ = false;
  std::string why_;
};

TEST_F(RemoteTest, TheBlockAndTheSignalThroughTheConnection) {
  FarPtr block = pc().vector(0x62);
  serve();
  {
    // The client lives in a scope of its own: the connection has to close before finish(), because
    // its end is what lets the server return.
    dpmi::RemoteRealMode real(port_);
    ASSERT_FALSE(real.broken());
    bool broke = false;
    real.on_broken([&] { broke = true; });
    dpmi::HostConfig hc;
    hc.on_violation = [](const std::string& text) { ADD_FAILURE() << text; };
    dpmi::Host host(real, hc);
    RealAddress at;
    ASSERT_TRUE(host.get_real_mode_vector(0x62, at));
    EXPECT_EQ(at, (RealAddress{block.seg, block.off}));
    uint16_t sel = 0;
    ASSERT_TRUE(host.allocate_descriptors(1, sel));
    ASSERT_TRUE(host.set_segment_base(sel, uint32_t(at.seg) * 16 + at.off));
    ASSERT_TRUE(host.set_segment_limit(sel, 0xFFFF));
    uint8_t installed[2] = {};
    ASSERT_TRUE(host.read(sel, 4, installed, 2));
    EXPECT_EQ(installed[0], 1);
    uint8_t id[2] = {2, 0};
    ASSERT_TRUE(host.write(sel, 8, id, 2));

    // The callback's routine runs here, reading the real-mode stack through
    // the connection while the PC waits.
    int signals = 0;
    RealModeCall regs;
    RealAddress callback;
    ASSERT_TRUE(host.allocate_callback(
        [&](dpmi::CallbackEntry& e) {
          uint8_t frame[6] = {};
          ASSERT_TRUE(host.read(e.stack_selector, e.stack_offset, frame, sizeof frame));
          e.regs.ip = uint16_t(frame[0] | frame[1] << 8);
          e.regs.cs = uint16_t(frame[2] | frame[3] << 8);
          e.regs.flags = uint16_t(frame[4] | frame[5] << 8);
          e.regs.sp = uint16_t(e.regs.sp + 6);
          ++signals;
        },
        regs, callback));
    ASSERT_TRUE(host.set_real_mode_vector(0x60, callback));
    EXPECT_EQ(real.exec("relay.com"), 33);
    // The program advances only while the client asks for slices, and run() returns false when it
    // is over. The bound turns a program that does not end into a failure instead of a hang.
    int slices = 0;
    while (real.run(500)) ASSERT_LT(++slices, 1000);
    EXPECT_EQ(signals, 2);
    EXPECT_FALSE(broke);
  }
  finish();
  EXPECT_TRUE(served_) << why_;
  // console_ still holds the output up to the last run() of the fixture, so whatever follows its
  // length was printed by relay.com.
  EXPECT_EQ(pc().dos().console().substr(console_.size()), "first\r\nsecond\r\n");
  // The client's claim of vector 60h went with it.
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
  // Unlike the vector, what the client wrote into the block remains after it has gone.
  EXPECT_EQ(pc().memory().word(block.seg, uint16_t(block.off + 8)), 2);
}

TEST_F(RemoteTest, NoServerIsNoExchange) {
  uint16_t port = 0;
  int listener = wire::listen_local(port);
  ASSERT_GE(listener, 0);
  { wire::Link closed(listener); }
  // The listener was closed again, so nobody answers on this port. The constructor reports that
  // through broken().
  dpmi::RemoteRealMode real(port);
  EXPECT_TRUE(real.broken());
  int told = 0;
  real.on_broken([&] { ++told; });
  EXPECT_EQ(real.vector(0x62), (RealAddress{0, 0}));
  EXPECT_FALSE(real.run(10));
  // The handler was set after the connection had failed and two requests followed, yet it is told
  // exactly once.
  EXPECT_EQ(told, 1);
}

TEST_F(RemoteTest, MessageThatIsNoRequestEndsTheServing) {
  serve();
  wire::Link raw(wire::connect_local(port_));
  std::vector<uint8_t> claim;
  wire::put8(claim, 0x60);
  wire::put16(claim, 0x1234);
  wire::put16(claim, 0x0010);
  ASSERT_TRUE(raw.send(wire::kSetVector, claim));
  wire::Message m;
  // Waiting for the reply makes sure that the claim is in force before the bad message, so the
  // vector check at the end tests its removal.
  ASSERT_TRUE(raw.receive(m, 5000));
  ASSERT_TRUE(raw.send(99, {}));
  finish();
  EXPECT_FALSE(served_);
  EXPECT_EQ(why_, "a message that is no request");
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
}

TEST_F(RemoteTest, CallbackWithoutAnAnswerStopsThePc) {
  // The server waits only 200 ms for the answer to a callback.
  serve(200);
  wire::Link raw(wire::connect_local(port_));
  wire::Message m;
  ASSERT_TRUE(raw.send(wire::kReserve, {}));
  ASSERT_TRUE(raw.receive(m, 5000));
  // The reply holds a success byte and then the two words of the callback's address, which go into
  // the claim in the order they arrive. Each is read in its own statement to keep that order
  // fixed.
  wire::Reader r(m.bytes);
  ASSERT_EQ(r.u8(), 1);
  std::vector<uint8_t> claim;
  wire::put8(claim, 0x60);
  wire::put16(claim, r.u16());
  wire::put16(claim, r.u16());
  ASSERT_TRUE(raw.send(wire::kSetVector, claim));
  ASSERT_TRUE(raw.receive(m, 5000));
  ASSERT_TRUE(raw.send(wire::kExec, {'r', 'e', 'l', 'a', 'y', '.', 'c', 'o', 'm'}));
  ASSERT_TRUE(raw.receive(m, 5000));
  std::vector<uint8_t> slice;
  wire::put32(slice, 100000);
  ASSERT_TRUE(raw.send(wire::kRun, slice));
  ASSERT_TRUE(raw.receive(m, 5000));
  // The request to run is met by a callback message because the program reached INT 60h within its
  // slice.
  EXPECT_EQ(m.kind, wire::kCallback);  // and no answer comes
  // The raw link is still open here, so the serving ends through the time limit and not through a
  // closed connection.
  finish();
  EXPECT_FALSE(served_);
  EXPECT_EQ(why_, "no answer to a callback");
  EXPECT_EQ(pc().state(), dosvm::PcState::kStopped);
  EXPECT_EQ(pc().vector(0x60), (FarPtr{0, 0}));
}

// The program that serves the PC: the commands of its command line run
// first, then one client.
TEST_F(RemoteTest, ServerProgramRunsItsCommandsThenServesOneClient) {
  std::string command = std::string(DPMI_PC_SERVER) + " " + drive_.string() + " dorvxchg.com";
  FILE* server = popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  unsigned port = 0;
  // Blocks until the server announces its port.
  ASSERT_EQ(std::fscanf(server, "port %u", &port), 1);
  {
    // This client must be gone before pclose, which waits for the server process to exit.
    dpmi::RemoteRealMode real{uint16_t(port)};
    ASSERT_FALSE(real.broken());
    RealAddress block = real.vector(0x62);
    EXPECT_NE(block, (RealAddress{0, 0}));
    uint8_t installed[2] = {};
    // The backend takes linear addresses, so the block's address is converted by hand, without a
    // selector.
    EXPECT_TRUE(real.read(uint32_t(block.seg) * 16 + block.off + 4, installed, 2));
    EXPECT_EQ(installed[0], 1);
  }
  EXPECT_EQ(pclose(server), 0);
}

TEST_F(RemoteTest, RealModeCallsThroughTheConnection) {
  run("regs.com");
  ASSERT_EQ(exit_code() >> 8, 3);
  // Taken before serve(), while the PC still belongs to this thread.
  FarPtr procedure = pc().vector(0x67);
  serve();
  {
    dpmi::RemoteRealMode real(port_);
    dpmi::Host host(real);
    RealModeCall regs;
    regs.ebx = 2;
    regs.ecx = 3;
    ASSERT_TRUE(host.simulate_interrupt(0x66, regs));
    EXPECT_EQ(regs.eax, 5u);
    EXPECT_TRUE(regs.flags & 1);  // the handler's carry
    RealModeCall call;
    call.cs = procedure.seg;
    call.ip = procedure.off;
    // CX stays 0, so the sum in AX is 7.
    call.ebx = 7;
    ASSERT_TRUE(host.call_real_mode(call));
    EXPECT_EQ(call.eax, 7u);
    EXPECT_FALSE(call.flags & 1);
  }
  finish();
  EXPECT_TRUE(served_) << why_;
}

}  // namespace
