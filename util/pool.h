// Fixed-size records handed out from chunks and never taken back one by one.
#pragma once

#include <cstddef>
#include <cstdint>

class BlockPool {
 public:
  BlockPool() = default;
  ~BlockPool();  // frees every chunk
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // The next record of size bytes, aligned for any type; chunks of 100.
  void* alloc(uint32_t size);
  // The same with per_chunk records per chunk (taken on the first call).
  void* alloc_n(uint32_t size, uint32_t per_chunk);

  uint32_t items_per_chunk() const { return per_chunk_; }
  uint32_t chunk_count() const { return chunks_; }

 private:
  struct Chunk;
  void new_chunk(size_t bytes);

  uint32_t per_chunk_ = 0;
  Chunk* chunk_ = nullptr;
  size_t used_ = 0;
  size_t room_ = 0;
  uint32_t chunks_ = 0;
};
