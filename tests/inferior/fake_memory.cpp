/*
 * Keeps a list of byte regions keyed by 32-bit target address and answers the target-memory
 * interface, as well as the test's own peeks and pokes, from it. Both go through find(), which
 * yields a region only when the whole range lies inside it; the address minus the region's start
 * then indexes its bytes. The interface calls count themselves and the test helpers do not, so the
 * counters show only traffic through the interface.
 */
#include "tests/inferior/fake_memory.h"

#include <cstring>

std::uint8_t* FakeTargetMemory::map(std::uint32_t address, std::size_t size, bool writable) {
  regions_.push_back(Region{address, std::vector<std::uint8_t>(size), writable});
  // A later mapping may make regions_ grow, but that moves each Region and leaves its byte buffer
  // where it is, so this pointer stays good.
  return regions_.back().bytes.data();
}

void FakeTargetMemory::map_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                 bool writable) {
  regions_.push_back(Region{address, bytes, writable});
}

const FakeTargetMemory::Region* FakeTargetMemory::find(std::uint32_t address, std::size_t size) const {
  for (const Region& r : regions_) {
    std::uint64_t begin = r.address;
    std::uint64_t end = begin + r.bytes.size();
    // The sum is 64 bits wide: address 0xFFFFFFFE with size 4 ends at 0x100000002 instead of
    // wrapping to 2. A range that runs across two adjoining regions is not found.
    if (address >= begin && std::uint64_t{address} + size <= end) return &r;
  }
  return nullptr;
}

void FakeTargetMemory::put_word(std::uint32_t address, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  // The writable flag is not consulted, so a test can change read-only regions; a word that is not
  // wholly mapped is dropped silently.
  Region* r = const_cast<Region*>(find(address, 4));
  if (r != nullptr) std::memcpy(r->bytes.data() + (address - r->address), bytes, 4);
}

std::uint32_t FakeTargetMemory::word_at(std::uint32_t address) const {
  const Region* r = find(address, 4);
  if (r == nullptr) return 0;
  const std::uint8_t* p = r->bytes.data() + (address - r->address);
  // The top byte is widened before the shift because 0x80 or more moved up by 24 would not fit a
  // signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint8_t FakeTargetMemory::byte_at(std::uint32_t address) const {
  const Region* r = find(address, 1);
  return r == nullptr ? 0 : r->bytes[address - r->address];
}

bool FakeTargetMemory::read_memory(std::uint32_t address, void* buffer, std::size_t size) {
  // Counted before the lookup, so failed reads count too.
  ++reads_;
  const Region* r = find(address, size);
  if (r == nullptr) return false;
  std::memcpy(buffer, r->bytes.data() + (address - r->address), size);
  return true;
}

bool FakeTargetMemory::write_memory(std::uint32_t address, const void* buffer, std::size_t size) {
  ++writes_;
  Region* r = const_cast<Region*>(find(address, size));
  if (r == nullptr || !r->writable) return false;
  std::memcpy(r->bytes.data() + (address - r->address), buffer, size);
  return true;
}

void FakeTargetMemory::flush_code(std::uint32_t, std::size_t) { ++flushes_; }
