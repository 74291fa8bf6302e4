// Target memory made of byte regions held by the test: the stand-in for a
// debugged process in native tests of everything that reads the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "monitor/inferior/target_memory.h"

class FakeTargetMemory : public TargetMemory {
 public:
  // Maps size bytes at address (zero-filled) and returns them for the test to
  // fill. Regions must not overlap.
  std::uint8_t* map(std::uint32_t address, std::size_t size, bool writable = true);
  void map_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes, bool writable = true);
  void put_word(std::uint32_t address, std::uint32_t value);
  std::uint32_t word_at(std::uint32_t address) const;
  // The byte at address; 0 when unmapped.
  std::uint8_t byte_at(std::uint32_t address) const;

  bool read_memory(std::uint32_t address, void* buffer, std::size_t size) override;
  bool write_memory(std::uint32_t address, const void* buffer, std::size_t size) override;
  void flush_code(std::uint32_t address, std::size_t size) override;

  int reads() const { return reads_; }
  int writes() const { return writes_; }
  int flushes() const { return flushes_; }

 private:
  struct Region {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    bool writable;
  };
  const Region* find(std::uint32_t address, std::size_t size) const;

  std::vector<Region> regions_;
  int reads_ = 0;
  int writes_ = 0;
  int flushes_ = 0;
};
