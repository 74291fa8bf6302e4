/*
 * Keeps zero-filled arrays of fixed-size elements that grow on access, and runs a pointer stack on
 * one. at() sends an index beyond the end to grow(), which uses spare room or moves the block, so
 * an address from at() is good only until the next growth. Stack counts its entries in depth_ and
 * stores them through the array; the plain functions just forward to it.
 */
#include "util/darray.h"

#include <cstdlib>
#include <cstring>

#include "util/fault.h"
#include "util/zfile.h"

namespace {
constexpr const char* kFaultSource = "darray";
constexpr FaultRecord kFaultGrow{33, "Out of memory, allocating %x * %x"};
}  // namespace

// n elements of size bytes, or false when that does not fit in a size_t.
static bool block_size(uint32_t n, uint32_t size, size_t* bytes) {
  // Both factors have 32 bits, so the 64-bit product cannot wrap; the limit test matters where
  // size_t is narrower.
  uint64_t total = static_cast<uint64_t>(n) * size;
  if (total > SIZE_MAX) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

DArray::DArray(uint32_t capacity, uint32_t element_size) : element_size_(element_size) {
  fallback_ = checked_malloc(element_size != 0 ? element_size : 1);
  size_t bytes = 0;
  if (!block_size(capacity, element_size, &bytes)) {
    error_ = 1;
    return;
  }
  // A zero size still asks for one byte, so a null result means failure and not an empty array.
  data_ = checked_malloc(bytes != 0 ? bytes : 1);
  if (fallback_ == nullptr || data_ == nullptr) {
    error_ = 1;
    return;
  }
  std::memset(data_, 0, bytes);
  capacity_ = capacity;
  room_ = bytes;
}

DArray::~DArray() {
  zfree(data_);
  zfree(fallback_);
}

void* DArray::at(uint32_t i) {
  if (i >= capacity_) {
    // i + 1 does not fit: no array can hold the element.
    if (i == UINT32_MAX) {
      FAULT(kFaultGrow, i, element_size_);
      out_of_memory();
    }
    grow(i + 1);
  }
  return static_cast<char*>(data_) + static_cast<size_t>(i) * element_size_;
}

int DArray::grow(uint32_t n) {
  size_t bytes = 0;
  size_t old_bytes = static_cast<size_t>(capacity_) * element_size_;
  if (!block_size(n, element_size_, &bytes)) {
    FAULT(kFaultGrow, n, element_size_);
    out_of_memory();
  }
  if (bytes > room_) {
    // Arrays are filled upwards one index at a time; room for twice as many
    // keeps that from copying the whole block on every new element.
    void* block = nullptr;
    size_t want = bytes;
    // Doubling uses plain realloc, so a refusal falls through to the exact size. With 40 bytes of
    // room and 44 needed it asks for 80; with 100 needed, doubling is too little and is skipped.
    if (room_ <= SIZE_MAX / 2 && room_ * 2 > bytes) {
      want = room_ * 2;
      block = std::realloc(data_, want);
    }
    if (block == nullptr) {
      want = bytes != 0 ? bytes : 1;
      block = checked_realloc(data_, want);
    }
    if (block == nullptr) {
      block = checked_malloc(want);
      if (block != nullptr) {
        std::memcpy(block, data_, old_bytes);
        zfree(data_);
      }
    }
    if (block == nullptr) {
      FAULT(kFaultGrow, n, element_size_);
      out_of_memory();
    }
    data_ = block;
    room_ = want;
  }
  // Spare room may hold leftovers: after shrinking from 10 elements to 5, growing to 8 must clear
  // elements 5 to 7 again.
  if (bytes > old_bytes) std::memset(static_cast<char*>(data_) + old_bytes, 0, bytes - old_bytes);
  capacity_ = n;
  error_ = 0;
  return 0;
}

// --- Stack ----------------------------------------------------------------------

Stack::Stack(int32_t size) : slots_(1, sizeof(void*)), high_water_(size) {
  uint32_t top = size > 0 ? static_cast<uint32_t>(size) : 0;
  // Slot 0 holds no entry because push() raises depth_ before storing, so size 4 needs 5 slots.
  slots_.grow(top + 1);
  slots_.get<void*>(0) = nullptr;
  slots_.get<void*>(top) = nullptr;
}

int Stack::push(void* p) {
  ++depth_;
  slots_.get<void*>(static_cast<uint32_t>(depth_)) = p;
  if (depth_ > high_water_) high_water_ = depth_;
  return 1;
}

int Stack::pop() {
  if (depth_ == 0) return 0;
  --depth_;
  return 1;
}

void* Stack::peek(int32_t i) const {
  if (i < 0 || i >= depth_) return nullptr;
  // With depth 3, peek(0) reads slot 3 and peek(2) reads slot 1.
  return slots_.get<void*>(static_cast<uint32_t>(depth_ - i));
}

Stack* stack_create(int32_t size) { return new Stack(size); }
void stack_destroy(Stack* stack) { delete stack; }
int stack_empty(Stack* stack) { return stack->empty(); }
int stack_push(Stack* stack, void* p) { return stack->push(p); }
int stack_pop(Stack* stack) { return stack->pop(); }
void* stack_peek(Stack* stack, int32_t i) { return stack->peek(i); }
int32_t stack_depth(Stack* stack) { return stack->depth(); }
