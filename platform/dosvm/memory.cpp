/*
 * Gives host code segmented access one byte at a time, so each step wraps in its segment; the
 * stores all end in set_byte, whose mark tells take_written which chunks changed.
 */
#include "platform/dosvm/memory.h"

namespace dosvm {

void Memory::set_byte(uint16_t seg, uint16_t off, uint8_t value) {
  uint32_t lin = linear(seg, off);
  bytes_[lin] = value;
  mark(lin);
}

void Memory::set_word(uint16_t seg, uint16_t off, uint16_t value) {
  set_byte(seg, off, uint8_t(value));
  set_byte(seg, uint16_t(off + 1), uint8_t(value >> 8));
}

void Memory::read(uint16_t seg, uint16_t off, void* out, size_t size) const {
  auto* p = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < size; ++i) p[i] = byte(seg, uint16_t(off + i));
}

void Memory::write(uint16_t seg, uint16_t off, const void* in, size_t size) {
  auto* p = static_cast<const uint8_t*>(in);
  for (size_t i = 0; i < size; ++i) set_byte(seg, uint16_t(off + i), p[i]);
}

void Memory::fill(uint16_t seg, uint16_t off, uint8_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) set_byte(seg, uint16_t(off + i), value);
}

bool Memory::text(uint16_t seg, uint16_t off, size_t max, std::string& out) const {
  out.clear();
  // <= examines one byte past max, where the NUL of a text of exactly max bytes lies; on false,
  // out holds max + 1 bytes.
  for (size_t i = 0; i <= max; ++i) {
    uint8_t c = byte(seg, uint16_t(off + i));
    if (c == 0) return true;
    out.push_back(char(c));
  }
  return false;
}

}  // namespace dosvm
