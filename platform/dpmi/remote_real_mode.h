// The real-mode machine of a DPMI host reached over one connection to the
// program that runs the emulated PC (remote_server.h). The PC runs only
// when asked (run), as the native in-process PC runs in the slices of an
// empty message queue; a callback the PC reaches comes back here while a
// request is under way and runs its entry in this process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/dpmi/real_mode.h"
#include "platform/dpmi/wire.h"

namespace dpmi {

class RemoteRealMode final : public RealMode {
 public:
  // Connects to 127.0.0.1:port; broken() tells whether it did.
  explicit RemoteRealMode(uint16_t port);
  ~RemoteRealMode() override;

  // Told once when the connection ends or gives a message out of turn;
  // every call then fails (reads give zeros, vectors 0:0).
  void on_broken(std::function<void()> handler) { on_broken_ = std::move(handler); }
  bool broken() const { return !link_ || link_->broken(); }

  bool read(uint32_t linear, void* out, size_t size) override;
  bool write(uint32_t linear, const void* in, size_t size) override;
  RealAddress vector(uint8_t n) override;
  void set_vector(uint8_t n, RealAddress to) override;
  bool interrupt(uint8_t n, RealModeCall& regs) override;
  bool far_call(RealModeCall& regs) override;
  bool reserve_callback(Entry entry, RealAddress& at) override;
  void release_callback(RealAddress at) override;

  // Runs the PC for up to instructions; false once it runs no program.
  bool run(uint32_t instructions);
  // WinExec of a DOS program on the PC: 32 or more when it runs.
  uint16_t exec(const std::string& command_line);

 private:
  bool request(uint8_t kind, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& reply);
  // An interrupt or far call: the request's own bytes, then the structure.
  bool call(uint8_t kind, std::vector<uint8_t> q, RealModeCall& regs);
  void fail();

  std::unique_ptr<wire::Link> link_;
  std::map<uint32_t, Entry> entries_;
  std::function<void()> on_broken_;
  bool told_ = false;
};

}  // namespace dpmi
