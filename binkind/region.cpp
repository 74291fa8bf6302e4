/*
 * Reads a stretch of a file into memory with a zero byte behind it. read_region checks the size
 * against what is left of the file, gets a buffer and fills it; Region::release gives the buffer
 * back the way it came, which a non-null handle_ tells. The heap is tried first and movable memory
 * second. Both sources are shared by the whole program, so set_region_memory must not change them
 * while a Region holds a buffer.
 */
#include "binkind/region.h"

#include <cstdlib>
#include <cstring>

#include "monitor/cvreader/dataarea.h"
#include "util/fault.h"

namespace binkind {
namespace {

constexpr const char* kFaultSource = "binkind";
constexpr FaultRecord kFaultPastEnd{806, "region of %lx bytes at %lx passes the end of the file"};
constexpr FaultRecord kFaultOutOfMemory{812, "Out of memory reading %lx"};
constexpr FaultRecord kFaultNoHeap{979, "ptr == 0"};
constexpr FaultRecord kFaultNoHandle{982, "handle == 0"};
constexpr FaultRecord kFaultNoLock{989, "Out of memory allocating %lx"};
constexpr FaultRecord kFaultStillLocked{1002, "handle != 0"};
constexpr FaultRecord kFaultNotFreed{1004, "handle != 0"};

const RegionHeap kPlatformHeap{[](std::size_t size) { return std::malloc(size); },
                                [](void* block) { std::free(block); }};
const RegionHeap* heap = &kPlatformHeap;
const MovableMemory* movable = nullptr;

const MovableMemory& movable_memory() {
  return movable != nullptr ? *movable : platform_movable_memory();
}

// A buffer of size bytes; *handle is set when it is movable memory.
std::uint8_t* allocate(std::size_t size, MovableHandle* handle) {
  *handle = nullptr;
  if (void* block = heap->alloc(size)) return static_cast<std::uint8_t*>(block);
  FAULT(kFaultNoHeap);
  const MovableMemory& memory = movable_memory();
  MovableHandle h = memory.alloc(size);
  if (h == nullptr) {
    FAULT(kFaultNoHandle);
    return nullptr;
  }
  void* block = memory.lock(h);
  if (block == nullptr) {
    FAULT(kFaultNoLock, static_cast<unsigned long>(size));
    // The handle has not been given to the caller yet, so it must be freed here.
    memory.free(h);
    return nullptr;
  }
  *handle = h;
  return static_cast<std::uint8_t*>(block);
}

// Reads until all bytes are in or the stream ends or fails.
void zfread(std::uint8_t* buffer, std::size_t size, FILE* stream) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = std::fread(buffer + done, 1, size - done, stream);
    done += n;
    if (n == 0 || std::feof(stream) || std::ferror(stream)) break;
  }
  if (done < size) {
    std::perror("ReadInError");
    // The missing tail is cleared so that no byte is left uninitialized; read_region still returns
    // true.
    std::memset(buffer + done, 0, size - done);
  }
}

}  // namespace

void Region::release() {
  if (bytes_ == nullptr) return;
  if (handle_ == nullptr) {
    heap->free(bytes_);
  } else {
    const MovableMemory& memory = movable_memory();
    // A failed unlock is recorded, but the free is still tried and the members are cleared either
    // way.
    if (memory.unlock(handle_) != 0) FAULT(kFaultStillLocked);
    if (memory.free(handle_) != nullptr) FAULT(kFaultNotFreed);
  }
  bytes_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

bool read_region(FILE* stream, std::uint32_t size, Region& region) {
  region.release();
  long at = std::ftell(stream);
  long end = stream_size(stream);
  // The first two tests keep the difference from going negative. At position 9516 of 10000 bytes,
  // a size of 484 passes and 485 is refused.
  if (at < 0 || end < at || std::uint64_t{size} > static_cast<std::uint64_t>(end - at)) {
    FAULT(kFaultPastEnd, static_cast<unsigned long>(size), static_cast<unsigned long>(at));
    return false;
  }
  // The extra byte holds the final zero and makes an empty region ask for one byte instead of
  // none. size_ leaves it out, so cursors do not see it.
  std::size_t bytes = std::size_t{size} + 1;
  region.bytes_ = allocate(bytes, &region.handle_);
  if (region.bytes_ == nullptr) {
    FAULT(kFaultOutOfMemory, static_cast<unsigned long>(bytes));
    return false;
  }
  region.size_ = size;
  zfread(region.bytes_, size, stream);
  region.bytes_[size] = 0;
  return true;
}

void set_region_memory(const RegionHeap* replacement, const MovableMemory* movable_replacement) {
  heap = replacement != nullptr ? replacement : &kPlatformHeap;
  movable = movable_replacement;
}

}  // namespace binkind
