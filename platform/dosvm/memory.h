// The PC's megabyte as host code reads and writes it. Segmented accesses wrap
// the offset inside its segment, as the processor's do; linear addresses wrap
// at 1 MiB. Host writes are remembered by page, because the processor keeps
// translated code that a write from outside it does not invalidate.
#pragma once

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
  static constexpr uint32_t kPage = 0x1000;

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

  // Calls f(linear, size) for each page written since the last call.
  template <class F>
  void take_written(F f) {
    if (!any_written_) return;
    for (size_t page = 0; page < written_.size(); ++page) {
      if (written_[page]) f(uint32_t(page * kPage), kPage);
    }
    written_.reset();
    any_written_ = false;
  }

 private:
  void mark(uint32_t lin) {
    written_.set((lin % kSize) / kPage);
    any_written_ = true;
  }

  std::vector<uint8_t> bytes_;
  std::bitset<kSize / kPage> written_;
  bool any_written_ = false;
};

}  // namespace dosvm
