// A pointer as the monitor core and the formatters pass it around: either an
// address in the debugged program (type 0) or a value held in the monitor's
// own memory (type 1: a saved register, a copied value), so that both are
// read alike.
//
// On Win32 the mapping between target addresses and local pointers is the
// identity; target memory is only ever read through the target readers,
// which take 32-bit target addresses (rm_ptr, abs_address). The local pointer
// of a type-1 GPtr is a real pointer of the monitor and never narrowed.
#pragma once

#include <cstddef>
#include <cstdint>

class GPtr {
 public:
  enum Kind : std::uint32_t { kTarget = 0, kLocal = 1 };

  GPtr() = default;
  GPtr(const GPtr& other);
  GPtr& operator=(const GPtr& other);
  ~GPtr();

  // A target GPtr on address.
  void set_address(std::uint32_t address);
  // The same, keeping the kind.
  void move_to(std::uint32_t address);
  // A monitor-memory GPtr on pointer.
  void set_local(void* pointer);

  // The local pointer: for type 1 the monitor's pointer; for a target GPtr
  // the identity mapping of its target address (pass it to nothing but the
  // target readers, through rm_ptr).
  void* pm_ptr();
  // The target address; asking it of a type-1 GPtr is a fault.
  std::uint32_t rm_ptr();
  std::uint32_t abs_address();

  std::uint16_t read_short();
  std::uint32_t read_long();
  // Copies size bytes of the value into out, from either kind; false (and
  // out zeroed) when a target read fails.
  bool read_bytes(void* out, std::size_t size);

  bool is_readable();
  bool is_readable_n(std::size_t length);

  Kind type() const { return type_; }
  bool is_local() const { return type_ == kLocal; }
  bool is_null() const { return type_ == kTarget ? (abs_ == 0 && target_ == 0) : local_ == nullptr; }
  bool mapped() const { return mapped_; }

 private:
  bool mapped_ = false;
  std::uint32_t abs_ = 0;
  void* local_ = nullptr;
  std::uint32_t target_ = 0;
  Kind type_ = kTarget;
};

// Comparisons of two target addresses, unsigned.
bool gptr_equal(GPtr& a, GPtr& b);
bool gptr_less(GPtr& a, GPtr& b);
bool gptr_less_equal(GPtr& a, GPtr& b);
