/*
 * Gives typed access to the debugged program's memory: integers, floats, strings, breakpoints and
 * the frame chain. Typed reads go through read_memory, which tries a page cache before the
 * TargetMemory behind it, and successful writes are copied into cached pages so that later reads
 * agree. Breakpoints use the TargetMemory directly and keep the replaced bytes in planted_. The
 * free functions forward to one installed target, or to a fallback whose accesses all fail.
 */
#include "monitor/inferior/target_access.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/fault.h"
#include "util/format.h"

namespace {

// Fault records of this source ("ntinfer").
constexpr const char* kFaultSource = "ntinfer";
// Records with %s in their text need a format_pointer string as argument. This one also serves
// failed two-byte and eight-byte reads.
constexpr FaultRecord kFaultReadWord{
    835, "Error when 'ReadProcessMemory' in 'read_word (void*) at address %s' function"};
constexpr FaultRecord kFaultWriteWord{851, "Error when 'WriteProcessMemory' in 'write_word' function"};
constexpr FaultRecord kFaultReadByte{1015, "Failed to read process memory"};
constexpr FaultRecord kFaultCallerFrame{726, "Error reading process memory "};
constexpr FaultRecord kFaultReturnAddress{911, "ReadProcessMemory unsuccsessfull"};
constexpr FaultRecord kFaultBreakpointRead{695, "Error reading process memory (breakpoint)[address %s]"};
constexpr FaultRecord kFaultBreakpointWrite{
    706, "Error writing to process memory (insert_breakpoint) [address %s]"};
constexpr FaultRecord kFaultBreakpointRemove{666, "Error writing to process memory (breakpoint)"};

void report_read_word(std::uint32_t address) {
  FAULT(kFaultReadWord, format_pointer(address).c_str());
}

void report_write() {
  FAULT(kFaultWriteWord);
}

// The target with no process behind it: every access fails.
class NoMemory : public TargetMemory {
 public:
  bool read_memory(std::uint32_t, void*, std::size_t) override { return false; }
  bool write_memory(std::uint32_t, const void*, std::size_t) override { return false; }
};

// Stands in for a null TargetMemory, so memory_ is never null and needs no check before use.
NoMemory no_memory;
// Not owned; the destructor of the installed target clears it.
TargetAccess* installed = nullptr;

}  // namespace

// frame_ is initialised from memory_, so memory_ has to be declared before it in the class.
TargetAccess::TargetAccess(TargetMemory* memory)
    : memory_(memory ? memory : &no_memory), frame_(memory_) {}

// Compares first, so that destroying an older target does not uninstall one that has since taken
// its place.
TargetAccess::~TargetAccess() {
  if (installed == this) installed = nullptr;
}

// frame_ was given the previous memory, so it has to be switched together with memory_.
void TargetAccess::attach_memory(TargetMemory* memory) {
  memory_ = memory ? memory : &no_memory;
  frame_.attach(memory_);
}

// Copies the range page by page, loading pages that are not cached yet. False means that the range
// is longer than a page, runs past 4 GB or touches a page that cannot be read whole; the buffer
// may then be partly filled. With 0x1000-byte pages, 4 bytes at 0x401FFE take 2 from page 0x401000
// and 2 from 0x402000.
bool TargetAccess::read_cached(std::uint32_t address, void* buffer, std::size_t size) {
  if (size > kPageSize || static_cast<std::uint64_t>(address) + size > 0x100000000ull) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    // The mask works only while kPageSize is a power of two.
    const std::uint32_t base = address & ~(kPageSize - 1);
    // Reads come in runs over one page: the last one is at hand.
    if (last_page_ == nullptr || last_base_ != base) {
      auto it = pages_.find(base);
      if (it == pages_.end()) {
        auto page = std::make_unique<Page>();
        if (!memory_->read_memory(base, page->data(), kPageSize)) return false;
        // Making room comes after the read, so a page that fails to load costs no cached ones, and
        // before the emplace, so the new page is not dropped with the old.
        if (pages_.size() >= kMaxPages) forget_reads();
        it = pages_.emplace(base, std::move(page)).first;
      }
      last_base_ = base;
      last_page_ = it->second.get();
    }
    const std::size_t offset = address - base;
    const std::size_t n = std::min<std::size_t>(size, kPageSize - offset);
    std::memcpy(out, last_page_->data() + offset, n);
    out += n;
    size -= n;
    address += static_cast<std::uint32_t>(n);
  }
  return true;
}

// Patches only pages already cached. Looking the page up for each byte lets a write cross a page
// boundary, and last_page_ sees the change because it points into the same storage.
void TargetAccess::note_written(std::uint32_t address, const void* bytes, std::size_t size) {
  if (pages_.empty()) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    auto it = pages_.find(at & ~(kPageSize - 1));
    if (it != pages_.end()) (*it->second)[at & (kPageSize - 1)] = in[i];
  }
}

bool TargetAccess::read_memory(std::uint32_t address, void* buffer, std::size_t size) {
  if (size == 0) return true;
  // A failed cached read is not final: the page as a whole may be unreadable while the requested
  // bytes are not, so the exact range is tried directly.
  if (caching_ && read_cached(address, buffer, size)) return true;
  if (memory_->read_memory(address, buffer, size)) return true;
  // Callers get zeros after a failure, not the bytes of a partial read.
  std::memset(buffer, 0, size);
  return false;
}

// Same as read_memory, except that a failure is also reported as a fault.
bool TargetAccess::read_process_memory(std::uint32_t address, void* buffer, std::size_t size) {
  if (read_memory(address, buffer, size)) return true;
  FAULT(kFaultReadByte);
  return false;
}

bool TargetAccess::write_memory(std::uint32_t address, const void* buffer, std::size_t size) {
  if (size == 0) return true;
  if (memory_->write_memory(address, buffer, size)) {
    note_written(address, buffer, size);
    return true;
  }
  // Some of it may have been written.
  forget_reads();
  return false;
}

// Bytes 78 56 34 12 give 0x12345678. A failed read also returns 0, so only the fault tells it from
// a stored zero.
std::uint32_t TargetAccess::read_word(std::uint32_t address) {
  std::uint8_t bytes[4];
  if (!read_memory(address, bytes, sizeof bytes)) {
    report_read_word(address);
    return 0;
  }
  // The top byte is widened to unsigned before the shift, which keeps it out of an int's sign bit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool TargetAccess::write_word(std::uint32_t address, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  if (write_memory(address, bytes, sizeof bytes)) return true;
  report_write();
  return false;
}

std::uint8_t TargetAccess::read_byte(std::uint32_t address) {
  std::uint8_t byte = 0;
  if (!read_memory(address, &byte, 1)) {
    FAULT(kFaultReadByte);
    return 0;
  }
  return byte;
}

// Two bytes, not the word around them: the word can reach past the end of a
// readable page where the two bytes do not.
std::uint16_t TargetAccess::read_unsigned_short(std::uint32_t address) {
  std::uint8_t bytes[2];
  if (!read_memory(address, bytes, sizeof bytes)) {
    report_read_word(address);
    return 0;
  }
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The result lives in text_, so the next call overwrites it. A read failure or the limit ends the
// string early, with what was read so far kept and terminated; text_ therefore needs room for
// kMaxString characters plus the NUL.
const char* TargetAccess::read_string(std::uint32_t address, std::size_t limit) {
  if (limit > kMaxString) limit = kMaxString;
  std::size_t n = 0;
  while (n < limit) {
    std::uint8_t byte = 0;
    // Reading single bytes lets a string that ends just before an unreadable page come back whole.
    if (!read_memory(address + static_cast<std::uint32_t>(n), &byte, 1)) {
      FAULT(kFaultReadByte);
      break;
    }
    text_[n] = static_cast<char>(byte);
    if (byte == 0) return text_;
    ++n;
  }
  text_[n] = '\0';
  return text_;
}

float TargetAccess::read_float(std::uint32_t address) {
  std::uint32_t word = read_word(address);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

double TargetAccess::read_double(std::uint32_t address) {
  std::uint8_t bytes[8];
  if (!read_memory(address, bytes, sizeof bytes)) {
    report_read_word(address);
    return 0.0;
  }
  std::uint64_t bits = 0;
  // Runs from the highest byte down, so bytes[0] ends up in the lowest eight bits.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool TargetAccess::write_short(std::uint32_t address, std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  if (write_memory(address, bytes, sizeof bytes)) return true;
  report_write();
  return false;
}

bool TargetAccess::write_unsigned_char(std::uint32_t address, std::uint8_t value) {
  if (write_memory(address, &value, 1)) return true;
  report_write();
  return false;
}

bool TargetAccess::write_char(std::uint32_t address, char value) {
  return write_unsigned_char(address, static_cast<std::uint8_t>(value));
}

bool TargetAccess::write_float(std::uint32_t address, float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return write_word(address, word);
}

bool TargetAccess::write_double(std::uint32_t address, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Low word first, as x86 stores it. Both halves are attempted even if the first fails, so one
  // call can report two faults.
  bool low = write_word(address, static_cast<std::uint32_t>(bits));
  bool high = write_word(address + 4, static_cast<std::uint32_t>(bits >> 32));
  return low && high;
}

// Cuts the text to fit and always ends it with a NUL: "hello" with capacity 4 is written as "hel"
// and the terminator. Bytes beyond that stay untouched. Null text succeeds only with capacity 0,
// and its failure raises no fault.
bool TargetAccess::write_string(std::uint32_t address, const char* text, std::size_t capacity) {
  if (capacity == 0 || text == nullptr) return capacity == 0;
  std::size_t length = std::strlen(text);
  if (length > capacity - 1) length = capacity - 1;
  std::string bytes(text, length);
  if (write_memory(address, bytes.c_str(), length + 1)) return true;
  report_write();
  return false;
}

bool TargetAccess::insert_breakpoint(std::uint32_t address, std::uint8_t& saved) {
  auto known = planted_.find(address);
  // Planting twice must hand back the original byte; reading memory again would save the trap
  // itself as the program's code.
  if (known != planted_.end()) {
    saved = known->second;
    return true;
  }
  std::uint8_t byte = 0;
  // Bypasses the page cache, so the saved byte is what the process holds now.
  if (!memory_->read_memory(address, &byte, 1)) {
    FAULT(kFaultBreakpointRead, format_pointer(address).c_str());
    return false;
  }
  // The one-byte INT 3 instruction, which fits over an instruction of any length.
  const std::uint8_t trap = 0xCC;
  if (!memory_->write_memory(address, &trap, 1)) {
    FAULT(kFaultBreakpointWrite, format_pointer(address).c_str());
    return false;
  }
  note_written(address, &trap, 1);
  // Without the flush the processor could go on executing the old instruction byte.
  memory_->flush_code(address, 1);
  saved = byte;
  // Recorded only once the trap is in place, so planted_ never lists an address whose write
  // failed.
  planted_.emplace(address, byte);
  return true;
}

// Writes the byte the caller passes, not the one in planted_, so it has to be the value
// insert_breakpoint saved. If the write fails the entry stays, and a later insert still yields the
// original byte.
bool TargetAccess::remove_breakpoint(std::uint32_t address, std::uint8_t byte) {
  if (!memory_->write_memory(address, &byte, 1)) {
    FAULT(kFaultBreakpointRemove);
    return false;
  }
  note_written(address, &byte, 1);
  memory_->flush_code(address, 1);
  planted_.erase(address);
  return true;
}

// In an EBP-based frame the caller's EBP is stored at the address EBP points to, and the return
// address 4 bytes above it. Zero on failure ends a walk up the chain.
std::uint32_t TargetAccess::caller_frame_pointer(std::uint32_t frame_pointer) {
  std::uint8_t bytes[4];
  if (!read_memory(frame_pointer, bytes, sizeof bytes)) {
    FAULT(kFaultCallerFrame);
    return 0;
  }
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t TargetAccess::return_address_of_frame(std::uint32_t frame_pointer) {
  frame_.print_some_stack(frame_pointer);
  std::uint8_t bytes[4];
  if (!read_memory(frame_pointer + 4, bytes, sizeof bytes)) {
    FAULT(kFaultReturnAddress);
    return 0;
  }
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Frame pointers only grow towards the stack's top: a saved frame pointer
// that does not lie above the current one is a corrupt or cyclic chain.
std::uint32_t TargetAccess::find_return_address_in(std::uint32_t frame_pointer, std::uint32_t start,
                                                   std::uint32_t length) {
  // The walk ends at a null frame pointer, an unreadable frame or after kMaxFrames, and 0 means
  // that no return address matched.
  for (int frames = 0; frames < kMaxFrames && frame_pointer != 0; ++frames) {
    std::uint32_t r = return_address_of_frame(frame_pointer);
    if (r == 0) return 0;
    // The end is inclusive, since a call that is a function's last instruction returns to the byte
    // after it: start 0x401000 and length 0x20 accept 0x401020. Testing r >= start first keeps the
    // subtraction from wrapping.
    if (r >= start && r - start <= length) return r;
    std::uint32_t next = caller_frame_pointer(frame_pointer);
    if (next <= frame_pointer) return 0;
    frame_pointer = next;
  }
  return 0;
}

// Both bounds are exclusive, and the first argument plays no part.
bool TargetAccess::is_stack_address(std::uint16_t, std::uint32_t low, std::uint32_t address) {
  return low < address && address < stack_top_;
}

// A register has no address in the program's memory, so the pointer is set to a location in the
// monitor instead.
void TargetAccess::register_gptr(GPtr& gptr, int register_number) {
  gptr.set_local(frame_.register_address(register_number));
}

void TargetAccess::frame_gptr(GPtr& gptr, std::uint32_t frame_pointer, std::int32_t offset) {
  // Negative offsets work through unsigned wraparound: 0x12FF80 with -8 gives 0x12FF78.
  gptr.set_address(frame_pointer + static_cast<std::uint32_t>(offset));
}

// Always yields a usable object: with nothing installed, reads through it report a fault and
// return zeros.
TargetAccess& current_target() {
  static TargetAccess none(nullptr);
  return installed ? *installed : none;
}

// Null goes back to the fallback target.
void set_current_target(TargetAccess* target) { installed = target; }

std::uint32_t read_word(std::uint32_t address) { return current_target().read_word(address); }
bool write_word(std::uint32_t address, std::uint32_t value) {
  return current_target().write_word(address, value);
}
bool insert_breakpoint(std::uint32_t address, std::uint8_t& saved) {
  return current_target().insert_breakpoint(address, saved);
}
