// The processor as the PC sees it: the registers of 16-bit real mode and a
// run that comes back at the first event the PC handles itself. It
// dispatches no interrupt: the PC delivers each one through the vector table
// in emulated memory, so a program that claims a vector sees what DOS would.
#pragma once

#include <cstdint>
#include <memory>

namespace dosvm {

enum class Reg { kAX, kBX, kCX, kDX, kSI, kDI, kBP, kSP, kCS, kDS, kES, kSS, kIP, kFlags };

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kTrapFlag = 0x0100;
constexpr uint16_t kInterruptFlag = 0x0200;

// Where code may run. Asking at every instruction would cost too much, so the
// answer carries a window [lo, hi) of linear addresses where all code may;
// the processor asks again when a fetch leaves it or after forget_window().
class FetchGuard {
 public:
  virtual ~FetchGuard() = default;
  virtual bool allows(uint32_t linear, uint32_t& lo, uint32_t& hi) = 0;
};

struct CpuExit {
  enum Kind {
    kInterrupt,     // vector: IP is past INT n or int3, past the stepped instruction for a trap
    kLimit,         // the instructions asked for have run
    kBadOpcode,     // CS:IP is the instruction
    kFetchRefused,  // address: code the guard refused; nothing of it ran
    kFetchOutside,  // address: code beyond the emulated memory
    kAccessOutside, // address: data beyond the emulated memory
    kFault,         // anything else the emulator reports
  };
  Kind kind = kLimit;
  uint8_t vector = 0;
  uint32_t address = 0;
  uint64_t executed = 0;
};

class Cpu {
 public:
  virtual ~Cpu() = default;
  virtual uint16_t get(Reg r) const = 0;
  virtual void set(Reg r, uint16_t value) = 0;
  // Runs from CS:IP until an event or until limit instructions have run.
  virtual CpuExit run(uint64_t limit) = 0;
  // Host code wrote [linear, linear + size): code translated from it is stale.
  virtual void code_changed(uint32_t linear, uint32_t size) = 0;
  virtual void forget_window() = 0;
};

// The processor over unicorn, on `size` bytes at `memory` that the caller
// keeps for the processor's lifetime.
std::unique_ptr<Cpu> make_unicorn_cpu(uint8_t* memory, uint32_t size, FetchGuard& guard);

}  // namespace dosvm
