// The client of the machine over a connection, against a scripted server
// on a thread: requests and their answers, a callback that crosses back
// during a request with a request of its own inside, the server's end. In
// both builds, so the win32 build's sockets are tried under Wine.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/dpmi/remote_real_mode.h"
#include "platform/dpmi/wire.h"

namespace {

using dpmi::RealAddress;
using dpmi::RealModeCall;
namespace wire = dpmi::wire;

// The server's answers and its callback are scripted so that both directions of the connection are
// in use at once. While the client waits for the answer to its run request, the server sends a
// callback, and the handler issues a read before the run is answered.
TEST(WireTest, RequestsAndACallbackThatCrossesBack) {
  uint16_t port = 0;
  int listener = wire::listen_local(port);
  ASSERT_GE(listener, 0);
  // The server's thread writes kinds and done_eax without a lock. The test reads them only after
  // the join, which orders the accesses.
  std::vector<uint8_t> kinds;
  uint32_t done_eax = 0;
  std::thread server([&] {
    wire::Link listening(listener);
    wire::Link link(wire::accept_one(listener, 10'000));
    wire::Message m;
    // m is captured by reference, so an answer goes out under the kind of the request last
    // received into it. The nested loop below receives into back, which leaves m.kind at kRun for
    // the final answer.
    auto answer = [&](std::vector<uint8_t> bytes) { link.send(m.kind, bytes); };
    while (link.receive(m, 10'000)) {
      kinds.push_back(m.kind);
      std::vector<uint8_t> out;
      if (m.kind == wire::kVector) {
        wire::put16(out, 0x1234);
        wire::put16(out, 0x5678);
      } else if (m.kind == wire::kReserve) {
        wire::put8(out, 1);
        wire::put16(out, 0xF000);
        wire::put16(out, 0x0200);
      } else if (m.kind == wire::kRead) {
        wire::put8(out, 1);
        for (uint8_t b : {0xAA, 0xBB}) wire::put8(out, b);
      } else if (m.kind == wire::kRun) {
        std::vector<uint8_t> q;
        // The same pair that answered the reserve request, so the client can match the callback to
        // its handler.
        wire::put16(q, 0xF000);
        wire::put16(q, 0x0200);
        RealModeCall regs;
        regs.eax = 7;
        wire::put_regs(q, regs);
        link.send(wire::kCallback, q);
        wire::Message back;
        // The routine's own request first, then its structure.
        while (link.receive(back, 10'000) && back.kind != wire::kCallbackDone) {
          kinds.push_back(back.kind);
          std::vector<uint8_t> bytes;
          wire::put8(bytes, 1);
          for (uint8_t b : {0xAA, 0xBB}) wire::put8(bytes, b);
          link.send(back.kind, bytes);
        }
        wire::Reader r(back.bytes);
        done_eax = r.regs().eax;
        wire::put8(out, 0);
      }
      answer(out);
    }
  });

  {
    // The client lives in a block of its own so that it is gone before the join, and the server's
    // receive loop can end.
    dpmi::RemoteRealMode real(port);
    ASSERT_FALSE(real.broken());
    EXPECT_EQ(real.vector(0x62), (RealAddress{0x1234, 0x5678}));
    RealAddress at;
    ASSERT_TRUE(real.reserve_callback(
        [&](RealModeCall& regs) {
          uint8_t two[2] = {};
          EXPECT_TRUE(real.read(0x400, two, 2));
          regs.eax = regs.eax * 100 + two[0];
        },
        at));
    EXPECT_EQ(at, (RealAddress{0xF000, 0x0200}));
    EXPECT_FALSE(real.run(10));
  }
  server.join();
  // kRead comes after kRun because the handler sends it from inside the run.
  EXPECT_EQ(kinds, (std::vector<uint8_t>{wire::kVector, wire::kReserve, wire::kRun, wire::kRead}));
  EXPECT_EQ(done_eax, 7u * 100 + 0xAA);
}

TEST(WireTest, ServerThatGoesBreaksTheClientOnce) {
  uint16_t port = 0;
  int listener = wire::listen_local(port);
  ASSERT_GE(listener, 0);
  std::thread server([&] {
    wire::Link listening(listener);
    wire::Link link(wire::accept_one(listener, 10'000));
  });
  dpmi::RemoteRealMode real(port);
  // The server only accepts and leaves. Joining here means its end of the connection is finished
  // with before the first request is made.
  server.join();
  int told = 0;
  real.on_broken([&] { ++told; });
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(real.read(0, b, sizeof b));
  // The failed read has cleared the buffer, which held 1 here.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(real.vector(0x62), (RealAddress{0, 0}));
  EXPECT_TRUE(real.broken());
  // Two requests failed, yet the handler was told once.
  EXPECT_EQ(told, 1);
}

}  // namespace
