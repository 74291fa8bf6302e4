/*
 * Hands out the debugged thread's register slots by CodeView number and finds a frame's return
 * address through EBP. Both work on the context's register copy, so a value stored through a slot
 * changes only that copy until the context writes it back. The stack probe made before a return
 * address is read has one switch shared by all frames.
 */
#include "monitor/inferior/ntframe.h"

#include <cstddef>

#include "util/fault.h"

namespace {
// Fault records of this source ("ntframe").
constexpr const char* kFaultSource = "ntframe";
constexpr FaultRecord kFaultReturnAddress{67, "Error reading process memory (breakpoint)"};
constexpr FaultRecord kFaultStackCheck{200, "Error reading process memory (print_some_stack)"};

bool stack_check = true;
}  // namespace

void NTFrame::set_stack_check(bool on) { stack_check = on; }

std::uint32_t* NTFrame::register_address(int number) {
  X86Registers& r = context_.registers();
  switch (number) {
    case kCvEax: return &r.eax;
    case kCvEcx: return &r.ecx;
    case kCvEdx: return &r.edx;
    case kCvEbx: return &r.ebx;
    case kCvEsp: return &r.esp;
    case kCvEbp: return &r.ebp;
    case kCvEsi: return &r.esi;
    case kCvEdi: return &r.edi;
    default: return nullptr;
  }
}

bool NTFrame::print_some_stack(std::uint32_t address) {
  if (!stack_check) return true;
  std::uint8_t bytes[80];
  if (memory_ == nullptr || !memory_->read_memory(address - 20, bytes, sizeof bytes)) {
    FAULT(kFaultStackCheck);
    return false;
  }
  return true;
}

std::uint32_t NTFrame::return_address() {
  std::uint32_t frame_pointer = ebp();
  // The result is ignored: a failed probe leaves its fault record, and the return address is still
  // tried.
  print_some_stack(frame_pointer);
  std::uint8_t bytes[4];
  if (memory_ == nullptr || !memory_->read_memory(frame_pointer + 4, bytes, sizeof bytes)) {
    FAULT(kFaultReturnAddress);
    return 0;
  }
  // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first,
  // so that shifting it cannot reach an int's sign bit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
