// Registers of the debugged program's thread, independent of the platform's
// CONTEXT record, and the CodeView numbers by which debugging information
// names them.
#pragma once

#include <cstdint>

// CodeView register numbers that automatic variables in registers use.
enum CvRegister : int {
  kCvEax = 17,
  kCvEcx = 18,
  kCvEdx = 19,
  kCvEbx = 20,
  kCvEsp = 21,
  kCvEbp = 22,
  kCvEsi = 23,
  kCvEdi = 24,
};

// EFLAGS bits the debug-event loop uses.
constexpr std::uint32_t kTrapFlag = 0x100;

// The control, integer and segment registers of an x86 thread (what a Win32
// CONTEXT holds under CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS).
struct X86Registers {
  std::uint32_t eax = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  std::uint32_t ebx = 0;
  std::uint32_t esp = 0;
  std::uint32_t ebp = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  std::uint32_t eip = 0;
  std::uint32_t eflags = 0;
  std::uint32_t cs = 0;
  std::uint32_t ss = 0;
  std::uint32_t ds = 0;
  std::uint32_t es = 0;
  std::uint32_t fs = 0;
  std::uint32_t gs = 0;

  bool operator==(const X86Registers&) const = default;
};

// Reads and writes a thread's registers; the debug port implements it.
class ThreadRegisters {
 public:
  virtual ~ThreadRegisters() = default;
  virtual bool get_registers(std::uint32_t thread_id, X86Registers& registers) = 0;
  virtual bool set_registers(std::uint32_t thread_id, const X86Registers& registers) = 0;
  // The floating-point stack's top, ST(0), where a function leaves a float
  // or double result; asked only at such a return.
  virtual bool get_st0(std::uint32_t thread_id, double& value) = 0;
};
