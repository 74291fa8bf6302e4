// The emulated PC as 16-bit Windows reaches it natively: WinExec of a DOS
// program starts it on the PC, and an empty message queue runs the PC's
// next slice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dosvm/pc.h"
#include "platform/win16/win16.h"

namespace win16 {

// The command line's first word is the program on C:, the rest its tail.
// A program already running on the PC is refused (no memory: 0).
uint16_t exec_on_pc(dosvm::Pc& pc, const std::string& command_line);

class PcSlice final : public Idle {
 public:
  explicit PcSlice(dosvm::Pc& pc, uint64_t instructions = 100'000)
      : pc_(pc), instructions_(instructions) {}
  // False once the PC runs no program.
  bool step() override;

 private:
  dosvm::Pc& pc_;
  uint64_t instructions_;
};

}  // namespace win16
