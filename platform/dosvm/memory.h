// The PC's megabyte as host code reads and writes it. Segmented accesses wrap
// the offset inside its segment, as the processor's do; linear addresses wrap
// at 1 MiB. Host writes are remembered in small chunks, because the
// processor keeps translated code that a write from outside it does not
// invalidate, and dropping the code of a whole page at every write to a
// stack or data beside it would have it translate that code again and again.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dosvm {

constexpr uint32_t linear(uint16_t seg, uint16_t off) {
  return ((uint32_t(seg) << 4) + off) & 0xFFFFF;
}

class Memory {
 public:
  static constexpr uint32_t kSize = 0x100000;
  static constexpr uint32_t kChunk = 0x40;

  Memory() : bytes_(kSize) {}

  uint8_t* data() { return bytes_.data(); }

  uint8_t byte(uint32_t lin) const { return bytes_[lin % kSize]; }
  uint8_t byte(uint16_t seg, uint16_t off) const { return byte(linear(seg, off)); }
  uint16_t word(uint16_t seg, uint16_t off) const {
    return uint16_t(byte(seg, off) | (byte(seg, uint16_t(off + 1)) << 8));
  }
  void set_byte(uint16_t seg, uint16_t off, uint8_t value);
  void set_word(uint16_t seg, uint16_t off, uint16_t value);

  void read(uint16_t seg, uint16_t off, void* out, size_t size) const;
  void write(uint16_t seg, uint16_t off, const void* in, size_t size);
  void fill(uint16_t seg, uint16_t off, uint8_t value, size_t size);

  // The text at seg:off up to its NUL, at most max bytes before it; false
  // when no NUL comes in time.
  bool text(uint16_t seg, uint16_t off, size_t max, std::string& out) const;

  // Calls f(linear, size) for each run of chunks written since the last
  // call.
  template <class F>
  void take_written(F f) {
    if (dirty_.empty()) return;
    std::sort(dirty_.begin(), dirty_.end());
    for (size_t i = 0; i < dirty_.size();) {
      size_t j = i + 1;
      while (j < dirty_.size() && dirty_[j] == dirty_[j - 1] + 1) ++j;
      f(dirty_[i] * kChunk, uint32_t(j - i) * kChunk);
      i = j;
    }
    for (uint32_t chunk : dirty_) written_.reset(chunk);
    dirty_.clear();
  }

 private:
  void mark(uint32_t lin) {
    uint32_t chunk = (lin % kSize) / kChunk;
    if (written_[chunk]) return;
    written_.set(chunk);
    dirty_.push_back(chunk);
  }

  std::vector<uint8_t> bytes_;
  std::bitset<kSize / kChunk> written_;
  std::vector<uint32_t> dirty_;
};

}  // namespace dosvm
