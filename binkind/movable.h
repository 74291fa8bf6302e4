// Movable global memory, where the heap cannot give a region's buffer: the
// system's global allocator in the Windows build, a small stand-in of the
// same contract in the portable one.
#pragma once

#include <cstddef>

namespace binkind {

using MovableHandle = void*;

struct MovableMemory {
  MovableHandle (*alloc)(std::size_t size);  // null on failure
  void* (*lock)(MovableHandle handle);       // null on failure
  // Non-zero while the block stays locked.
  int (*unlock)(MovableHandle handle);
  // Null when freed, else the handle.
  MovableHandle (*free)(MovableHandle handle);
};

// The platform's movable memory.
const MovableMemory& platform_movable_memory();

}  // namespace binkind
