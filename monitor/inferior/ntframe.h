// The register view of the debugged program's main thread and the
// frame-pointer helpers built on it.
#pragma once

#include <cstdint>

#include "monitor/inferior/ntcontxt.h"
#include "monitor/inferior/target_memory.h"

class NTFrame {
 public:
  explicit NTFrame(TargetMemory* memory = nullptr) : memory_(memory) {}

  void attach(TargetMemory* memory) { memory_ = memory; }
  TargetMemory* memory() const { return memory_; }

  NTContext& context() { return context_; }
  const NTContext& context() const { return context_; }
  std::uint32_t eip() const { return context_.registers().eip; }
  std::uint32_t esp() const { return context_.registers().esp; }
  std::uint32_t ebp() const { return context_.registers().ebp; }

  // The slot of a CodeView register (17 to 24) in the context copy; null for
  // any other number.
  std::uint32_t* register_address(int number);

  // The return address of the current frame (the word at EBP + 4); 0 when it
  // cannot be read.
  std::uint32_t return_address();
  std::uint32_t caller_address() { return return_address(); }
  // The address of the near call that made the current frame.
  std::uint32_t call_site() { return return_address() - 5; }

  NTFrame& refresh() { return *this; }
  NTFrame& self() { return *this; }

  // Reads 80 bytes around address (from address - 20) as a check that the
  // stack there is readable; the bytes are not used.
  bool print_some_stack(std::uint32_t address);

  // monitor_pdb makes no such check; off, return_address skips it.
  static void set_stack_check(bool on);

 private:
  NTContext context_;
  TargetMemory* memory_;
};
