/*
 * Sends each real-mode operation as one request and waits for the reply of the same kind.
 * Callbacks that arrive while it waits are run here from the table of reserved addresses and
 * answered, and the wait goes on. A lost connection or a message out of turn makes the request
 * fail, and the broken handler is told.
 */
#include "platform/dpmi/remote_real_mode.h"

#include <cstring>

namespace dpmi {

using namespace wire;

namespace {

// 1234:0005 gives 12340005h; two spellings of one linear address stay different keys.
uint32_t key(RealAddress at) { return uint32_t(at.seg) << 16 | at.off; }

}  // namespace

RemoteRealMode::RemoteRealMode(uint16_t port) {
  int fd = connect_local(port);
  if (fd >= 0) link_ = std::make_unique<Link>(fd);
}

RemoteRealMode::~RemoteRealMode() = default;

void RemoteRealMode::fail() {
  if (told_) return;
  // Set before the handler runs, so a request that fails inside it does not call it again.
  told_ = true;
  if (on_broken_) on_broken_();
}

bool RemoteRealMode::request(uint8_t kind, const std::vector<uint8_t>& bytes,
                             std::vector<uint8_t>& reply) {
  if (broken() || !link_->send(kind, bytes)) {
    fail();
    return false;
  }
  Message m;
  while (link_->receive(m, -1)) {
    if (m.kind == kind) {
      reply = std::move(m.bytes);
      return true;
    }
    if (m.kind != kCallback) break;
    Reader r(m.bytes);
    RealAddress at{r.u16(), 0};
    at.off = r.u16();
    RealModeCall regs = r.regs();
    auto entry = entries_.find(key(RealAddress{at.seg, at.off}));
    if (r.failed() || entry == entries_.end()) break;
    // The entry may release its own callback.
    Entry run = entry->second;
    // The entry may make requests of its own; those nest on the same connection and take their
    // replies before this callback is answered.
    run(regs);
    std::vector<uint8_t> done;
    put_regs(done, regs);
    if (!link_->send(kCallbackDone, done)) break;
  }
  fail();
  return false;
}

bool RemoteRealMode::read(uint32_t linear, void* out, size_t size) {
  // Zeroed first, so every failure below leaves zeros in out.
  std::memset(out, 0, size);
  std::vector<uint8_t> q, reply;
  put32(q, linear);
  put32(q, uint32_t(size));
  if (!request(kRead, q, reply)) return false;
  Reader r(reply);
  if (r.u8() != 1) return false;
  std::vector<uint8_t> bytes = r.rest();
  if (bytes.size() != size) return false;
  std::memcpy(out, bytes.data(), size);
  return true;
}

bool RemoteRealMode::write(uint32_t linear, const void* in, size_t size) {
  std::vector<uint8_t> q, reply;
  put32(q, linear);
  auto* p = static_cast<const uint8_t*>(in);
  q.insert(q.end(), p, p + size);
  return request(kWrite, q, reply) && Reader(reply).u8() == 1;
}

RealAddress RemoteRealMode::vector(uint8_t n) {
  std::vector<uint8_t> q, reply;
  put8(q, n);
  if (!request(kVector, q, reply)) return RealAddress{};
  Reader r(reply);
  RealAddress to;
  to.seg = r.u16();
  to.off = r.u16();
  return r.failed() ? RealAddress{} : to;
}

void RemoteRealMode::set_vector(uint8_t n, RealAddress to) {
  std::vector<uint8_t> q, reply;
  put8(q, n);
  put16(q, to.seg);
  put16(q, to.off);
  // The empty reply is waited for too, which keeps replies in step with requests.
  request(kSetVector, q, reply);
}

bool RemoteRealMode::call(uint8_t kind, std::vector<uint8_t> q, RealModeCall& regs) {
  put_regs(q, regs);
  std::vector<uint8_t> reply;
  if (!request(kind, q, reply)) return false;
  Reader r(reply);
  bool ok = r.u8() == 1;
  RealModeCall out = r.regs();
  // The reply holds a structure even when the call failed; it is dropped and regs stay as given.
  if (r.failed() || !ok) return false;
  regs = out;
  return true;
}

bool RemoteRealMode::interrupt(uint8_t n, RealModeCall& regs) { return call(kInterrupt, {n}, regs); }

bool RemoteRealMode::far_call(RealModeCall& regs) { return call(kFarCall, {}, regs); }

bool RemoteRealMode::reserve_callback(Entry entry, RealAddress& at) {
  std::vector<uint8_t> reply;
  if (!request(kReserve, {}, reply)) return false;
  Reader r(reply);
  bool ok = r.u8() == 1;
  at.seg = r.u16();
  at.off = r.u16();
  if (r.failed() || !ok) return false;
  entries_[key(at)] = std::move(entry);
  return true;
}

void RemoteRealMode::release_callback(RealAddress at) {
  // Dropped before the request, so the entry is gone even if the connection is broken.
  entries_.erase(key(at));
  std::vector<uint8_t> q, reply;
  put16(q, at.seg);
  put16(q, at.off);
  request(kRelease, q, reply);
}

bool RemoteRealMode::run(uint32_t instructions) {
  std::vector<uint8_t> q, reply;
  put32(q, instructions);
  return request(kRun, q, reply) && Reader(reply).u8() == 1;
}

uint16_t RemoteRealMode::exec(const std::string& command_line) {
  std::vector<uint8_t> q(command_line.begin(), command_line.end()), reply;
  // 0 is below 32, so a caller takes it as a failed start.
  if (!request(kExec, q, reply)) return 0;
  return Reader(reply).u16();
}

}  // namespace dpmi
