// A region of the executable read whole into memory: its bytes and one more,
// from the heap or, when the heap has none, from movable global memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "binkind/movable.h"
#include "util/bytes.h"

namespace binkind {

class Region {
 public:
  Region() = default;
  ~Region() { release(); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  const std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  ByteCursor cursor() const { return ByteCursor(bytes_, size_); }
  void release();

 private:
  friend bool read_region(FILE* stream, std::uint32_t size, Region& region);
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  MovableHandle handle_ = nullptr;  // non-null when the bytes are movable memory
};

// Reads size bytes from the stream's position. False, with a fault record,
// when they pass the end of the file or no buffer can be had; a failing read
// is reported on the error output and leaves zeros.
bool read_region(FILE* stream, std::uint32_t size, Region& region);

// Where region buffers come from: tests take the heap away to reach movable
// memory and its failures. Null restores the platform's.
struct RegionHeap {
  void* (*alloc)(std::size_t size);
  void (*free)(void* block);
};
void set_region_memory(const RegionHeap* heap, const MovableMemory* movable);

}  // namespace binkind
