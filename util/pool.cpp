#include "util/pool.h"

#include <cstdint>

#include "util/zfile.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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

// --- pooled records ---------------------------------------------------------

RecordPool::RecordPool(size_t size) : size_(size < sizeof(FreeRecord) ? sizeof(FreeRecord) : size) {}

void* RecordPool::take() {
  if (free_ != nullptr) {
    FreeRecord* record = free_;
    POOL_UNPOISON(record, sizeof(FreeRecord));
    free_ = record->next;
    POOL_UNPOISON(record, size_);
    return record;
  }
  if (size_ > UINT32_MAX) out_of_memory();
  return chunks_.alloc(static_cast<uint32_t>(size_));
}

// A record given back is poisoned for the address sanitizer but for the
// link to the next free one, so that a use after delete is still found.
void RecordPool::give_back(void* record) {
  auto* free_record = static_cast<FreeRecord*>(record);
  free_record->next = free_;
  free_ = free_record;
  POOL_POISON(static_cast<char*>(record) + sizeof(FreeRecord), size_ - sizeof(FreeRecord));
}

namespace {
constexpr size_t kSizeStep = 16;
constexpr size_t kLargestPooled = 512;

RecordPool* pool_for_size(size_t size) {
  static RecordPool* pools[kLargestPooled / kSizeStep + 1] = {};  // kept to the end
  size_t slot = (size + kSizeStep - 1) / kSizeStep;
  if (pools[slot] == nullptr) pools[slot] = new RecordPool(slot * kSizeStep);
  return pools[slot];
}
}  // namespace

void* PooledBySize::operator new(size_t size) {
  if (size == 0 || size > kLargestPooled) return ::operator new(size);
  return pool_for_size(size)->take();
}

void PooledBySize::operator delete(void* record, size_t size) {
  if (record == nullptr) return;
  if (size == 0 || size > kLargestPooled) {
    ::operator delete(record);
    return;
  }
  pool_for_size(size)->give_back(record);
}
