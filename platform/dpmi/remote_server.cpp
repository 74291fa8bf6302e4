/*
 * Answers a client's requests one at a time against the emulated PC, each with one reply of the
 * request's own kind. A request that runs the PC may reach a callback; it is sent to the client,
 * and the requests that come before its result are answered by the same code, one level deeper.
 * The first failure is kept and unwinds all levels without further replies.
 */
#include "platform/dpmi/remote_server.h"

#include "platform/win16/pc_task.h"

namespace dpmi {

using namespace wire;

namespace {

constexpr uint8_t kSignalVector = 0x60;

}  // namespace

RemoteServer::RemoteServer(dosvm::Pc& pc, Link& link, int callback_wait_ms)
    : pc_(pc), real_(pc), link_(link), wait_ms_(callback_wait_ms) {}

bool RemoteServer::broken(std::string why) {
  // The first reason is kept: outer levels report again as they unwind.
  if (!failed_) why_ = std::move(why);
  failed_ = true;
  return false;
}

bool RemoteServer::serve() {
  RealAddress signal = real_.vector(kSignalVector);
  Message m;
  bool clean = false;
  while (!failed_) {
    if (!link_.receive(m, -1)) {
      clean = true;  // the client went
      break;
    }
    if (!answer(m)) break;
  }
  real_.set_vector(kSignalVector, signal);
  return clean && !failed_;
}

bool RemoteServer::wait_done(RealModeCall& regs) {
  Message m;
  while (!failed_) {
    // The limit is for each message: with 10000 ms, a request arriving after 9 s is served and the
    // wait starts anew.
    if (!link_.receive(m, wait_ms_)) return broken("no answer to a callback");
    // The client nests its callbacks in the same way, so the result that comes first belongs to
    // the innermost one.
    if (m.kind == kCallbackDone) {
      Reader r(m.bytes);
      RealModeCall out = r.regs();
      if (r.failed()) return broken("a callback's structure cut short");
      regs = out;
      return true;
    }
    if (!answer(m)) return false;
  }
  return false;
}

bool RemoteServer::answer(const Message& m) {
  Reader r(m.bytes);
  std::vector<uint8_t> out;
  switch (m.kind) {
    case kRead: {
      uint32_t linear = r.u32(), size = r.u32();
      // One byte of the reply is the status, hence the - 1; tested before the buffer is allocated.
      if (r.failed() || size > kMaxMessage - 1) return broken("a read request cut short");
      std::vector<uint8_t> bytes(size);
      bool ok = real_.read(linear, bytes.data(), size);
      put8(out, ok ? 1 : 0);
      if (ok) out.insert(out.end(), bytes.begin(), bytes.end());
      break;
    }
    case kWrite: {
      uint32_t linear = r.u32();
      std::vector<uint8_t> bytes = r.rest();
      if (r.failed()) return broken("a write request cut short");
      put8(out, real_.write(linear, bytes.data(), bytes.size()) ? 1 : 0);
      break;
    }
    case kVector: {
      uint8_t n = r.u8();
      if (r.failed()) return broken("a vector request cut short");
      RealAddress to = real_.vector(n);
      put16(out, to.seg);
      put16(out, to.off);
      break;
    }
    case kSetVector: {
      uint8_t n = r.u8();
      RealAddress to{r.u16(), 0};
      to.off = r.u16();
      if (r.failed()) return broken("a vector request cut short");
      real_.set_vector(n, to);
      break;
    }
    case kInterrupt:
    case kFarCall: {
      uint8_t n = m.kind == kInterrupt ? r.u8() : 0;
      RealModeCall regs = r.regs();
      if (r.failed()) return broken("a call request cut short");
      bool ok = m.kind == kInterrupt ? real_.interrupt(n, regs) : real_.far_call(regs);
      put8(out, ok ? 1 : 0);
      put_regs(out, regs);
      break;
    }
    case kReserve: {
      // The address is known only once reserve_callback returns, after the lambda is made; both
      // share it, and it outlives this request.
      auto at = std::make_shared<RealAddress>();
      bool ok = real_.reserve_callback(
          [this, at](RealModeCall& regs) {
            std::vector<uint8_t> q;
            put16(q, at->seg);
            put16(q, at->off);
            put_regs(q, regs);
            if (!link_.send(kCallback, q) || !wait_done(regs)) {
              broken(why_.empty() ? "the client went during a callback" : why_);
              // Without a result there are no registers to go on with; stopping ends the run that
              // reached the callback.
              pc_.stop("the remote side of a DPMI callback is gone");
            }
          },
          *at);
      put8(out, ok ? 1 : 0);
      put16(out, at->seg);
      put16(out, at->off);
      break;
    }
    case kRelease: {
      RealAddress at{r.u16(), 0};
      at.off = r.u16();
      if (r.failed()) return broken("a release request cut short");
      real_.release_callback(at);
      break;
    }
    case kExec: {
      std::vector<uint8_t> line = r.rest();
      put16(out, win16::exec_on_pc(pc_, std::string(line.begin(), line.end())));
      break;
    }
    case kRun: {
      uint32_t n = r.u32();
      if (r.failed()) return broken("a run request cut short");
      // A PC that is idle, exited or stopped is not run and answers 0.
      if (pc_.state() == dosvm::PcState::kRunning) pc_.run(n);
      put8(out, pc_.state() == dosvm::PcState::kRunning ? 1 : 0);
      break;
    }
    default:
      return broken("a message that is no request");
  }
  // A callback inside the request may have failed; the request then gets no reply.
  if (failed_) return false;
  if (!link_.send(m.kind, out)) return broken("the client went");
  return true;
}

}  // namespace dpmi
