/*
 * Converts between pointers and 32-bit far pointers, by plain casts where pointers have 32 bits
 * and through a table elsewhere.
 */
#include "evalmod/farptr.h"

#include <cstddef>
#include <vector>

#if UINTPTR_MAX == 0xFFFFFFFFu

FarPtr far_from(const void* pointer) { return static_cast<FarPtr>(reinterpret_cast<std::uintptr_t>(pointer)); }
void* far_to(FarPtr far) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(far)); }
void far_reset() {}

#else

namespace {
std::vector<const void*>& table() {
  static std::vector<const void*> pointers;
  return pointers;
}
}  // namespace

FarPtr far_from(const void* pointer) {
  if (pointer == nullptr) return 0;
  auto& pointers = table();
  pointers.push_back(pointer);
  // The size after the push is the handle: the first pointer gets 1, stored in slot 0, and 0 stays
  // free for null.
  return static_cast<FarPtr>(pointers.size());
}

void* far_to(FarPtr far) {
  auto& pointers = table();
  if (far == 0 || far > pointers.size()) return nullptr;
  return const_cast<void*>(pointers[far - 1]);
}

void far_reset() {
  auto& pointers = table();
  pointers.clear();
  pointers.shrink_to_fit();
}

#endif
