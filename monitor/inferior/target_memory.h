// Bytes of the debugged program, as the monitor reaches them.
//
// Addresses are 32-bit addresses in the debugged process. A read that cannot
// get every byte asked for fails as a whole: the caller sees false and never
// half-filled data. The Win32 debug port implements this over
// ReadProcessMemory/WriteProcessMemory; tests use FakeTargetMemory.
#pragma once

#include <cstddef>
#include <cstdint>

class TargetMemory {
 public:
  virtual ~TargetMemory() = default;

  // Copies size bytes at address into buffer. False when any byte of the
  // range cannot be read; the buffer's contents are then unspecified.
  virtual bool read_memory(std::uint32_t address, void* buffer, std::size_t size) = 0;

  // Writes size bytes at address. False when the range is not writable.
  virtual bool write_memory(std::uint32_t address, const void* buffer, std::size_t size) = 0;

  // Code bytes at address were changed (a trap byte planted or removed): the
  // processor must not go on with a stale copy of them.
  virtual void flush_code(std::uint32_t address, std::size_t size) {
    (void)address;
    (void)size;
  }
};
