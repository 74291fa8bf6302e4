// Typed reads and writes of the debugged program's memory, the trap bytes of
// breakpoints and the stack helpers.
//
// Every failed read gives 0 (or an empty text) and leaves a fault record;
// nothing here stops the monitor. NTInferior is a TargetAccess over the
// running process; tests make one over a FakeTargetMemory. The model and the
// core reach the current one through current_target().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "monitor/inferior/gptr.h"
#include "monitor/inferior/ntframe.h"
#include "monitor/inferior/target_memory.h"

class TargetAccess {
 public:
  explicit TargetAccess(TargetMemory* memory = nullptr);
  virtual ~TargetAccess();
  TargetAccess(const TargetAccess&) = delete;
  TargetAccess& operator=(const TargetAccess&) = delete;

  TargetMemory* memory() const { return memory_; }
  NTFrame& frame() { return frame_; }

  // The main thread's ESP at process start: the top of the live stack.
  std::uint32_t stack_top() const { return stack_top_; }
  void set_stack_top(std::uint32_t top) { stack_top_ = top; }

  // While the process stands still its memory changes only through this
  // access, and a stop's reads (a view of a large array reads element by
  // element) may be served from whole pages read once. The owner turns it
  // on and forgets the pages before the process runs again.
  void cache_reads(bool on) {
    caching_ = on;
    forget_reads();
  }
  void forget_reads() {
    pages_.clear();
    last_page_ = nullptr;
  }
  // Bytes written past this access (trap bytes): the kept pages follow.
  void note_written(std::uint32_t address, const void* bytes, std::size_t size);

  // Raw bytes; false (buffer zeroed) when any byte cannot be read.
  bool read_memory(std::uint32_t address, void* buffer, std::size_t size);
  // The same, with a fault record when the read fails.
  bool read_process_memory(std::uint32_t address, void* buffer, std::size_t size);
  bool write_memory(std::uint32_t address, const void* buffer, std::size_t size);

  std::uint32_t read_word(std::uint32_t address);
  bool write_word(std::uint32_t address, std::uint32_t value);
  std::uint8_t read_byte(std::uint32_t address);

  // Up to 127 characters and the NUL into the target text buffer, which
  // every call overwrites; returns the buffer (empty when nothing is read).
  const char* read_string(std::uint32_t address) { return read_string(address, kMaxString); }
  // The same, at most limit characters (a text in an array of that size
  // need not end inside it).
  const char* read_string(std::uint32_t address, std::size_t limit);

  std::int32_t read_long(std::uint32_t address) { return static_cast<std::int32_t>(read_word(address)); }
  std::uint32_t read_unsigned_long(std::uint32_t address) { return read_word(address); }
  std::int32_t read_int(std::uint32_t address) { return read_long(address); }
  std::uint32_t read_unsigned_int(std::uint32_t address) { return read_word(address); }
  std::int16_t read_short(std::uint32_t address) { return static_cast<std::int16_t>(read_unsigned_short(address)); }
  std::uint16_t read_unsigned_short(std::uint32_t address);
  char read_char(std::uint32_t address) { return static_cast<char>(read_byte(address)); }
  std::uint32_t read_pointer(std::uint32_t address) { return read_word(address); }
  float read_float(std::uint32_t address);
  double read_double(std::uint32_t address);

  bool write_long(std::uint32_t address, std::int32_t value) { return write_word(address, static_cast<std::uint32_t>(value)); }
  bool write_unsigned_long(std::uint32_t address, std::uint32_t value) { return write_word(address, value); }
  bool write_int(std::uint32_t address, std::int32_t value) { return write_long(address, value); }
  bool write_short(std::uint32_t address, std::uint16_t value);
  bool write_char(std::uint32_t address, char value);
  bool write_unsigned_char(std::uint32_t address, std::uint8_t value);
  bool write_float(std::uint32_t address, float value);
  bool write_double(std::uint32_t address, double value);
  // The text's characters and its NUL from address on, at most capacity
  // bytes in all (a longer text is cut and still ends with a NUL); capacity
  // is what the destination holds. Nothing is written for capacity 0.
  bool write_string(std::uint32_t address, const char* text, std::size_t capacity);

  static constexpr std::uint32_t kPageSize = 4096;
  // Pages kept at most; then they are forgotten and read again.
  static constexpr std::size_t kMaxPages = 64;

  // Trap bytes. insert_breakpoint keeps the replaced byte in saved (left
  // unchanged on failure) and writes 0xCC; planting where a trap of the
  // monitor already stands gives the byte that the first one replaced.
  bool insert_breakpoint(std::uint32_t address, std::uint8_t& saved);
  bool remove_breakpoint(std::uint32_t address, std::uint8_t byte);
  // Whether a trap byte of the monitor's own stands at address: a trap that
  // the program carries itself is not one.
  bool is_planted(std::uint32_t address) const { return planted_.count(address) != 0; }

  // Stack helpers over the chain of saved frame pointers.
  std::uint32_t caller_frame_pointer(std::uint32_t frame_pointer);
  std::uint32_t return_address_of_frame(std::uint32_t frame_pointer);
  // The first return address r along the chain with start <= r <= start +
  // length; 0 when the chain ends, loops or runs longer than a bound first.
  std::uint32_t find_return_address_in(std::uint32_t frame_pointer, std::uint32_t start,
                                       std::uint32_t length);
  // low < address < the stack top recorded at process start.
  bool is_stack_address(std::uint16_t segment, std::uint32_t low, std::uint32_t address);

  std::uint32_t return_register() { return frame_.context().registers().eax; }
  void register_gptr(GPtr& gptr, int register_number);
  void frame_gptr(GPtr& gptr, std::uint32_t frame_pointer, std::int32_t offset);

  // Frames walked at most by find_return_address_in.
  static constexpr int kMaxFrames = 4096;
  // Characters a string read gives at most.
  static constexpr std::size_t kMaxString = 127;

 protected:
  void attach_memory(TargetMemory* memory);

 private:
  using Page = std::array<std::uint8_t, kPageSize>;
  // The bytes from the kept pages, reading missing ones whole; false when a
  // page cannot be read whole (the caller reads directly).
  bool read_cached(std::uint32_t address, void* buffer, std::size_t size);

  TargetMemory* memory_;
  bool caching_ = false;
  std::unordered_map<std::uint32_t, std::unique_ptr<Page>> pages_;
  std::uint32_t last_base_ = 0;
  Page* last_page_ = nullptr;
  NTFrame frame_;
  std::uint32_t stack_top_ = 0;
  // Planted trap bytes and the bytes they replaced.
  std::unordered_map<std::uint32_t, std::uint8_t> planted_;
  char text_[kMaxString + 1] = {};
};

// The target that the model and the core read (the running process's
// NTInferior). With none set, a target that fails every read stands in.
TargetAccess& current_target();
void set_current_target(TargetAccess* target);

// The free forms the model uses, on current_target().
std::uint32_t read_word(std::uint32_t address);
bool write_word(std::uint32_t address, std::uint32_t value);
bool insert_breakpoint(std::uint32_t address, std::uint8_t& saved);
