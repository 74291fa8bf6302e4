/*
 * Passes the four movable-memory operations straight on to the Windows global allocator, results
 * unchanged. GMEM_MOVEABLE makes GlobalAlloc return a handle, not an address, so the bytes can be
 * reached only through a lock.
 */
#include <windows.h>

#include "binkind/movable.h"

namespace binkind {
namespace {

MovableHandle global_alloc(std::size_t size) { return GlobalAlloc(GMEM_MOVEABLE, size); }
void* global_lock(MovableHandle handle) { return GlobalLock(static_cast<HGLOBAL>(handle)); }
int global_unlock(MovableHandle handle) { return GlobalUnlock(static_cast<HGLOBAL>(handle)); }
MovableHandle global_free(MovableHandle handle) { return GlobalFree(static_cast<HGLOBAL>(handle)); }

}  // namespace

const MovableMemory& platform_movable_memory() {
  static const MovableMemory memory{global_alloc, global_lock, global_unlock, global_free};
  return memory;
}

}  // namespace binkind
