// The real-mode machine beneath the DPMI host: its memory, vector table,
// calls into it and addresses of it that call back out. The host keeps the
// protected-mode side (descriptors, callbacks' routines) and asks a backend
// for these; one backend is the emulated PC in this process, another can
// reach a PC elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dpmi {

// The INT 2Fh functions of a multitasking host that real-mode code calls.
namespace multiplex {
constexpr uint8_t kVector = 0x2F;
constexpr uint16_t kReleaseSlice = 0x1680;
constexpr uint16_t kSwitchAndCall = 0x1685;
constexpr uint16_t kOnlyMachine = 1;  // the virtual machine of the system
}  // namespace multiplex

// The real-mode call structure: what a real-mode call or callback passes in
// and out, 50 bytes in this order when it is stored.
struct RealModeCall {
  uint32_t edi = 0, esi = 0, ebp = 0, reserved = 0, ebx = 0, edx = 0, ecx = 0, eax = 0;
  uint16_t flags = 0, es = 0, ds = 0, fs = 0, gs = 0, ip = 0, cs = 0, sp = 0, ss = 0;
  bool operator==(const RealModeCall&) const = default;
};

constexpr size_t kRealModeCallSize = 50;
void store(const RealModeCall& regs, uint8_t (&out)[kRealModeCallSize]);
RealModeCall load(const uint8_t (&in)[kRealModeCallSize]);

struct RealAddress {
  uint16_t seg = 0;
  uint16_t off = 0;
  bool operator==(const RealAddress&) const = default;
};

class RealMode {
 public:
  virtual ~RealMode() = default;

  // False, with nothing done, when [linear, linear + size) leaves the memory.
  virtual bool read(uint32_t linear, void* out, size_t size) = 0;
  virtual bool write(uint32_t linear, const void* in, size_t size) = 0;

  virtual RealAddress vector(uint8_t n) = 0;
  virtual void set_vector(uint8_t n, RealAddress to) = 0;

  // Run the handler of vector n, or the far procedure at regs' CS:IP, with
  // the registers of regs (SS:SP 0:0: a stack of the backend's) until it
  // returns; regs then hold the registers it returned with, its CS:IP and
  // SS:SP as given. False when it never came back.
  virtual bool interrupt(uint8_t n, RealModeCall& regs) = 0;
  virtual bool far_call(RealModeCall& regs) = 0;

  // An address whose execution hands entry the registers (CS:IP the address
  // itself) and goes on with the registers entry leaves. False when no
  // address is left.
  using Entry = std::function<void(RealModeCall& regs)>;
  virtual bool reserve_callback(Entry entry, RealAddress& at) = 0;
  virtual void release_callback(RealAddress at) = 0;
};

}  // namespace dpmi
