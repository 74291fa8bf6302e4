// DOS's memory arena: the chain of memory control blocks in emulated memory.
// Each block is one paragraph of header ('M', or 'Z' for the last; owner PSP,
// 0 when free; size in paragraphs) followed by the block. Programs can write
// over the chain, so every walk checks each header and ends in error 7 rather
// than wander.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dosvm/memory.h"

namespace dosvm {

struct Block {
  uint16_t mcb;    // segment of the header; the block starts at mcb + 1
  uint16_t owner;  // PSP segment, 0 when free
  uint16_t size;   // paragraphs
  uint16_t seg() const { return uint16_t(mcb + 1); }
};

class Arena {
 public:
  Arena(Memory& memory, uint16_t first, uint16_t top) : memory_(memory), first_(first), top_(top) {}

  // One free block over all of the arena.
  void reset();
  // 0, or 7 when the chain is damaged.
  int walk(std::vector<Block>& out) const;
  // The block with an owner that holds linear address lin; allocates nothing,
  // so that the processor's fetch guard can ask from inside the emulator.
  bool owned_block_at(uint32_t lin, Block& out) const;

  // Each returns 0 or a DOS error; largest is what could have been had.
  int allocate(uint16_t paragraphs, uint16_t owner, uint16_t& seg, uint16_t& largest);
  int release(uint16_t seg);
  int resize(uint16_t seg, uint16_t paragraphs, uint16_t& largest);
  int largest(uint16_t& paragraphs);
  int set_owner(uint16_t seg, uint16_t owner);
  // The size of the block at seg (9 when seg starts no block).
  int size_of(uint16_t seg, uint16_t& paragraphs) const;
  void release_owned(uint16_t owner);

 private:
  // Calls f(block) along the chain until f returns false; 0 or 7.
  template <class F>
  int visit(F f) const;
  void write_header(uint16_t mcb, char kind, uint16_t owner, uint16_t size);
  int find(uint16_t seg, std::vector<Block>& blocks, size_t& index) const;
  // Joins runs of free blocks; 0 or 7.
  int coalesce();

  Memory& memory_;
  uint16_t first_;
  uint16_t top_;
};

}  // namespace dosvm
