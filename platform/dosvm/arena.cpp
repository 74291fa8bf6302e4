/*
 * Hands out paragraphs of emulated memory first-fit and keeps the chain of headers consistent. No
 * copy of the chain is held between calls: a method walks memory into a vector of blocks, decides
 * from that snapshot and writes headers back. Allocating and resizing may split off a free
 * remainder, while releasing joins free neighbours. Callers name a block by the segment after its
 * header, not by the header's own.
 */
#include "platform/dosvm/arena.h"

#include <algorithm>

#include "platform/dosvm/errors.h"

namespace dosvm {
namespace {


}  // namespace

// Clears the whole paragraph first, so nothing of an older header or of program data stays behind
// the size.
void Arena::write_header(uint16_t mcb, char kind, uint16_t owner, uint16_t size) {
  memory_.fill(mcb, 0, 0, 16);
  memory_.set_byte(mcb, 0, uint8_t(kind));
  memory_.set_word(mcb, 1, owner);
  memory_.set_word(mcb, 3, size);
}

void Arena::reset() { write_header(first_, 'Z', 0, uint16_t(top_ - first_ - 1)); }

template <class F>
int Arena::visit(F f) const {
  // Held in 32 bits so that a damaged size cannot wrap the walk: 0x9000 + 1 + 0xFFFF gives
  // 0x19000, beyond top_, where 16 bits would give 0x9000 again and loop forever.
  uint32_t mcb = first_;
  while (mcb < top_) {
    uint8_t kind = memory_.byte(uint16_t(mcb), 0);
    if (kind != 'M' && kind != 'Z') return kErrArenaDamaged;
    Block b{uint16_t(mcb), memory_.word(uint16_t(mcb), 1), memory_.word(uint16_t(mcb), 3)};
    uint32_t next = mcb + 1 + b.size;
    // An 'M' block promises a successor, so one that ends exactly at top_ is damage; a 'Z' block
    // may end there.
    if (next > top_ || (kind == 'M' && next == top_)) return kErrArenaDamaged;
    if (!f(b) || kind == 'Z') return 0;
    mcb = next;
  }
  return kErrArenaDamaged;
}

int Arena::walk(std::vector<Block>& out) const {
  out.clear();
  return visit([&out](const Block& b) {
    out.push_back(b);
    return true;
  });
}

bool Arena::owned_block_at(uint32_t lin, Block& out) const {
  bool found = false;
  visit([&](const Block& b) {
    uint32_t start = uint32_t(b.seg()) << 4;
    if (lin < start || lin >= start + (uint32_t(b.size) << 4)) return true;
    // A free block ends the search too: out is filled but the result is false. An address inside a
    // header matches no block.
    found = b.owner != 0;
    out = b;
    return false;
  });
  return found;
}

int Arena::coalesce() {
  std::vector<Block> blocks;
  if (int err = walk(blocks)) return err;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].owner != 0) continue;
    size_t j = i + 1;
    uint32_t size = blocks[i].size;
    while (j < blocks.size() && blocks[j].owner == 0) size += 1 + blocks[j++].size;
    // The absorbed headers become part of the block: free sizes 5 and 3 join to 5 + 1 + 3 = 9. A
    // run that reaches the end of the chain takes over the 'Z'.
    if (j > i + 1) {
      write_header(blocks[i].mcb, j == blocks.size() ? 'Z' : 'M', 0, uint16_t(size));
      i = j - 1;
    }
  }
  return 0;
}

int Arena::largest(uint16_t& paragraphs) {
  paragraphs = 0;
  if (int err = coalesce()) return err;
  std::vector<Block> blocks;
  if (int err = walk(blocks)) return err;
  for (const Block& b : blocks) {
    if (b.owner == 0) paragraphs = std::max(paragraphs, b.size);
  }
  return 0;
}

int Arena::allocate(uint16_t paragraphs, uint16_t owner, uint16_t& seg, uint16_t& largest_free) {
  // Joins free neighbours before the search and sets largest_free, so the failure return below has
  // it ready.
  if (int err = largest(largest_free)) return err;
  std::vector<Block> blocks;
  walk(blocks);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (b.owner != 0 || b.size < paragraphs) continue;
    char kind = i + 1 == blocks.size() ? 'Z' : 'M';
    // The remainder pays for its own header: 0x50 paragraphs split for 0x10 leave 0x3F. One spare
    // paragraph becomes a free block of size 0. The remainder inherits the old kind, so the
    // allocated part turns into 'M'.
    if (b.size > paragraphs) {
      write_header(uint16_t(b.mcb + 1 + paragraphs), kind, 0, uint16_t(b.size - paragraphs - 1));
      kind = 'M';
    }
    write_header(b.mcb, kind, owner, paragraphs);
    seg = b.seg();
    return 0;
  }
  return kErrNoMemory;
}

int Arena::find(uint16_t seg, std::vector<Block>& blocks, size_t& index) const {
  if (int err = walk(blocks)) return err;
  for (index = 0; index < blocks.size(); ++index) {
    if (blocks[index].seg() == seg) return 0;
  }
  return kErrBadBlock;
}

int Arena::release(uint16_t seg) {
  std::vector<Block> blocks;
  size_t i = 0;
  if (int err = find(seg, blocks, i)) return err;
  memory_.set_word(blocks[i].mcb, 1, 0);
  return coalesce();
}

int Arena::resize(uint16_t seg, uint16_t paragraphs, uint16_t& largest_free) {
  std::vector<Block> blocks;
  size_t i = 0;
  if (int err = find(seg, blocks, i)) return err;
  const Block b = blocks[i];
  // What the block could reach: itself and the free blocks straight after it.
  uint32_t room = b.size;
  size_t end = i + 1;
  while (end < blocks.size() && blocks[end].owner == 0) room += 1 + blocks[end++].size;
  // Too large a request leaves the chain untouched and reports the whole reachable room.
  if (paragraphs > room) {
    largest_free = uint16_t(std::min<uint32_t>(room, 0xFFFF));
    return kErrNoMemory;
  }
  bool last = end == blocks.size();
  if (room > paragraphs) {
    write_header(uint16_t(b.mcb + 1 + paragraphs), last ? 'Z' : 'M', 0,
                 uint16_t(room - paragraphs - 1));
    last = false;
  }
  write_header(b.mcb, last ? 'Z' : 'M', b.owner, paragraphs);
  return coalesce();
}

int Arena::set_owner(uint16_t seg, uint16_t owner) {
  std::vector<Block> blocks;
  size_t i = 0;
  if (int err = find(seg, blocks, i)) return err;
  memory_.set_word(blocks[i].mcb, 1, owner);
  return 0;
}

int Arena::size_of(uint16_t seg, uint16_t& paragraphs) const {
  std::vector<Block> blocks;
  size_t i = 0;
  if (int err = find(seg, blocks, i)) return err;
  paragraphs = blocks[i].size;
  return 0;
}

void Arena::release_owned(uint16_t owner) {
  std::vector<Block> blocks;
  // With a damaged chain nothing is freed.
  if (walk(blocks) != 0) return;
  for (const Block& b : blocks) {
    if (b.owner == owner) memory_.set_word(b.mcb, 1, 0);
  }
  coalesce();
}

}  // namespace dosvm
