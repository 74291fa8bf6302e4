#include "util/pool.h"

#include <cstdint>

#include "util/zfile.h"

namespace {
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
}  // namespace

// Chunks are chained so that the pool can free them when it goes.
struct BlockPool::Chunk {
  Chunk* previous;
};

static constexpr size_t kHeader = round_up(sizeof(void*));

BlockPool::~BlockPool() {
  while (chunk_ != nullptr) {
    Chunk* previous = chunk_->previous;
    zfree(chunk_);
    chunk_ = previous;
  }
}

void BlockPool::new_chunk(size_t bytes) {
  void* block = bytes <= SIZE_MAX - kHeader ? checked_malloc(kHeader + bytes) : nullptr;
  if (block == nullptr) out_of_memory();
  auto* chunk = static_cast<Chunk*>(block);
  chunk->previous = chunk_;
  chunk_ = chunk;
  used_ = 0;
  room_ = bytes;
  ++chunks_;
}

void* BlockPool::alloc(uint32_t size) { return alloc_n(size, 100); }

void* BlockPool::alloc_n(uint32_t size, uint32_t per_chunk) {
  if (per_chunk_ == 0) per_chunk_ = per_chunk != 0 ? per_chunk : 100;
  // Every record is aligned for any type and at least one byte long. In a
  // 32-bit build rounding a size near 4 GB up would wrap it to 0.
  if (size > SIZE_MAX - (kAlign - 1)) out_of_memory();
  size_t record = round_up(size != 0 ? size : 1);
  if (record > room_ - used_ || chunk_ == nullptr) {
    uint64_t bytes = static_cast<uint64_t>(record) * per_chunk_;
    if (bytes > SIZE_MAX) out_of_memory();
    new_chunk(static_cast<size_t>(bytes));
  }
  void* result = reinterpret_cast<char*>(chunk_) + kHeader + used_;
  used_ += record;
  return result;
}
