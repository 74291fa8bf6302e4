// The DPMI 0.9 services a 16-bit protected-mode program asks its host for,
// and the INT 2Fh presence check, over a real-mode machine (real_mode.h).
// Each service answers true where the host would return with the carry
// clear. Memory that the program reaches through a selector goes through
// read() and write(), checked as the processor checks a segment access; a
// refused access is a violation: counted, reported to the configured
// handler, and nothing is read or written.
//
// Privilege levels are not modelled: any DPL is accepted and selectors
// carry RPL 3.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dpmi/real_mode.h"

namespace dpmi {

struct HostConfig {
  uint16_t descriptors = 256;
  uint16_t callbacks = 16;
  // Told of each violation; tests make it fail the test.
  std::function<void(const std::string&)> on_violation;
};

// 0400h.
struct Version {
  uint8_t major = 0, minor = 90;
  uint16_t flags = 0x0001;  // a 32-bit host
  uint8_t processor = 3;    // a 386
  uint8_t master_pic = 0x08, slave_pic = 0x70;
};

// INT 2Fh AX=1687h. The host offers no switch into protected mode for a
// real-mode program, so the entry is 0:0.
struct Presence {
  uint16_t flags = 0x0001;  // 32-bit programs
  uint8_t processor = 3;
  uint8_t major = 0, minor = 90;
  uint16_t private_paragraphs = 0;
  RealAddress entry;
};

// What a callback's routine is entered with: DS:SI, the real-mode stack as
// a selector of the host's, and ES:DI, the structure given when the
// callback was allocated, filled from the real-mode registers. The machine
// goes on with the structure as the routine leaves it.
struct CallbackEntry {
  uint16_t stack_selector;
  uint16_t stack_offset;
  RealModeCall& regs;
};
using CallbackRoutine = std::function<void(CallbackEntry&)>;

class Host {
 public:
  Host(RealMode& real, HostConfig config = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // 0000h: count consecutive descriptors, each a present 16-bit data
  // segment of base 0 and limit 0; first is the lowest selector, the next
  // ones follow at steps of 8.
  bool allocate_descriptors(uint16_t count, uint16_t& first);
  bool free_descriptor(uint16_t selector);                             // 0001h
  bool get_segment_base(uint16_t selector, uint32_t& base) const;      // 0006h
  bool set_segment_base(uint16_t selector, uint32_t base);             // 0007h
  // 0008h: a limit above 1 MiB must end in 0xFFF and makes the segment
  // page-granular.
  bool set_segment_limit(uint16_t selector, uint32_t limit);
  // 0009h: rights is the access-rights byte (a code or data segment); the
  // extended byte gives granularity, default size and the available bit.
  bool set_access_rights(uint16_t selector, uint8_t rights, uint8_t extended);
  // 000Ah: a writable data segment over the same memory.
  bool create_alias(uint16_t selector, uint16_t& alias);
  bool get_descriptor(uint16_t selector, std::array<uint8_t, 8>& out) const;  // 000Bh

  bool get_real_mode_vector(uint8_t n, RealAddress& to);  // 0200h
  bool set_real_mode_vector(uint8_t n, RealAddress to);   // 0201h
  bool simulate_interrupt(uint8_t n, RealModeCall& regs); // 0300h
  bool call_real_mode(RealModeCall& regs);                // 0301h, far return
  // 0303h: regs must outlive the callback; it is the structure the routine
  // is entered with.
  bool allocate_callback(CallbackRoutine routine, RealModeCall& regs, RealAddress& at);
  bool free_callback(RealAddress at);  // 0304h
  Version version() const { return Version{}; }   // 0400h
  Presence presence() const { return Presence{}; } // INT 2Fh AX=1687h

  bool read(uint16_t selector, uint32_t offset, void* out, size_t size);
  bool write(uint16_t selector, uint32_t offset, const void* in, size_t size);
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  struct Descriptor {
    bool allocated = false;
    bool host_owned = false;  // a callback's stack selector
    uint32_t base = 0;
    uint32_t limit = 0;  // as the descriptor holds it: 20 bits
    uint8_t rights = 0;
    uint8_t flags = 0;  // the high nibble of byte 6: G, D/B, 0, AVL
  };
  struct Callback {
    bool live = false;
    RealAddress at;
    uint16_t stack_selector = 0;
    CallbackRoutine routine;
    RealModeCall* regs = nullptr;
  };

  Descriptor* find(uint16_t selector);
  const Descriptor* find(uint16_t selector) const;
  // The reason the access is refused, or an empty text.
  std::string refusal(uint16_t selector, uint32_t offset, size_t size, bool writing,
                      uint32_t& linear) const;
  bool violation(const char* what, uint16_t selector, uint32_t offset, size_t size,
                 const std::string& why);
  void enter(size_t slot, RealModeCall& cpu);

  RealMode& real_;
  HostConfig config_;
  std::vector<Descriptor> table_;
  std::vector<Callback> callbacks_;
  std::vector<std::string> violations_;
};

}  // namespace dpmi
