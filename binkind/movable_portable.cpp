// The portable stand-in: a heap block with a lock count in front.
#include <cstdlib>
#include <new>

#include "binkind/movable.h"

namespace binkind {
namespace {

struct Block {
  int locks = 0;
  std::size_t size = 0;
};

MovableHandle block_alloc(std::size_t size) {
  // Without this test a size near the maximum would wrap when the header is added, and a block far
  // too small would be returned.
  if (size > static_cast<std::size_t>(-1) - sizeof(Block)) return nullptr;
  void* memory = std::malloc(sizeof(Block) + size);
  if (memory == nullptr) return nullptr;
  return new (memory) Block{0, size};
}

void* block_lock(MovableHandle handle) {
  auto* block = static_cast<Block*>(handle);
  ++block->locks;
  // The caller's bytes start right behind the header, while the handle stays the header's address.
  return block + 1;
}

int block_unlock(MovableHandle handle) {
  auto* block = static_cast<Block*>(handle);
  // Gives the locks that remain: after two locks, 1 and then 0. The count never falls below zero.
  if (block->locks > 0) --block->locks;
  return block->locks;
}

MovableHandle block_free(MovableHandle handle) {
  auto* block = static_cast<Block*>(handle);
  // A block still locked is not freed; its handle comes back to say so.
  if (block->locks != 0) return handle;
  block->~Block();
  std::free(block);
  return nullptr;
}

}  // namespace

const MovableMemory& platform_movable_memory() {
  static const MovableMemory memory{block_alloc, block_lock, block_unlock, block_free};
  return memory;
}

}  // namespace binkind
