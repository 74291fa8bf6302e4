// The real-mode machine of the DPMI host in this process: the emulated PC.
// The host's side of the PC lives in the ROM segment's host entries, and
// in real mode it answers INT 2Fh as a multitasking host does:
//   AX=1680h  release the time slice: AL = 0
//   AX=1685h  switch to virtual machine BX and call ES:DI back: the PC is
//             virtual machine 1, so the far procedure at ES:DI runs at once
//             and returns to the caller with the carry clear; CF set and
//             AX = 1 for another machine, AX = 3 for flags other than the
//             two of CX's low bits
// and passes every other function on to the vector it found.
//
// The PC's processor has no FS, GS or upper register halves: a structure
// filled from it holds 0 there, and loading ignores them.
#pragma once

#include <memory>

#include "platform/dosvm/pc.h"
#include "platform/dpmi/real_mode.h"

namespace dpmi {

// The stack of a real-mode call given SS:SP 0:0.
constexpr uint16_t kCallStackSeg = 0xF800;
constexpr uint16_t kCallStackTop = 0x0800;

class PcRealMode final : public RealMode {
 public:
  explicit PcRealMode(dosvm::Pc& pc);
  ~PcRealMode() override;
  PcRealMode(const PcRealMode&) = delete;
  PcRealMode& operator=(const PcRealMode&) = delete;

  bool read(uint32_t linear, void* out, size_t size) override;
  bool write(uint32_t linear, const void* in, size_t size) override;
  RealAddress vector(uint8_t n) override;
  void set_vector(uint8_t n, RealAddress to) override;
  bool interrupt(uint8_t n, RealModeCall& regs) override;
  bool far_call(RealModeCall& regs) override;
  bool reserve_callback(Entry entry, RealAddress& at) override;
  void release_callback(RealAddress at) override;

  struct State;

 private:
  // State outlives this object in the PC's host entries, which then only
  // stop the PC.
  std::shared_ptr<State> state_;
};

}  // namespace dpmi
