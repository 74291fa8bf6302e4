// Little-endian readers over streams and memory, bounded: a read past the end
// gives 0 and sets an error flag that the caller tests once after a record.
// Hex dumps of memory and streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// --- streams -------------------------------------------------------------
// A short read gives 0 and sets *error (when given); a successful read never
// clears it.
uint32_t fget_ulong(FILE* stream, bool* error = nullptr);
uint16_t fget_ushort(FILE* stream, bool* error = nullptr);
uint8_t fget_uchar(FILE* stream, bool* error = nullptr);
// Heap copies (free with zfree); null for n = 0 and on a short read.
char* fget_string(FILE* stream, uint32_t n, bool* error = nullptr);
void* fget_bytes(FILE* stream, uint32_t n, bool* error = nullptr);

// --- memory ---------------------------------------------------------------
// A cursor over [begin, end). Reads advance it; a read that does not fit
// gives 0 (or nothing), moves the cursor to the end and sets the error flag.
class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const void* data, size_t size);
  ByteCursor(const void* begin, const void* end);

  // The fixed-size reads are in line: the readers make millions of them.
  uint8_t get_u8() {
    if (pos_ == end_) return fail(), 0;
    return *pos_++;
  }
  uint16_t get_u16() {
    if (remaining() < 2) return fail(), 0;
    uint16_t value = static_cast<uint16_t>(pos_[0] | pos_[1] << 8);
    pos_ += 2;
    return value;
  }
  uint32_t get_u32() {
    if (remaining() < 4) return fail(), 0;
    uint32_t value = static_cast<uint32_t>(pos_[0]) | static_cast<uint32_t>(pos_[1]) << 8 |
                     static_cast<uint32_t>(pos_[2]) << 16 | static_cast<uint32_t>(pos_[3]) << 24;
    pos_ += 4;
    return value;
  }
  int8_t get_i8() { return static_cast<int8_t>(get_u8()); }
  int16_t get_i16() { return static_cast<int16_t>(get_u16()); }
  int32_t get_i32() { return static_cast<int32_t>(get_u32()); }
  // Copies n bytes to dst; false (dst untouched) when fewer remain.
  bool get_bytes(void* dst, size_t n);
  // The next n bytes as a text (a NUL among them ends it).
  std::string get_string(size_t n);
  // A NUL-terminated text, the NUL consumed; error when no NUL follows.
  std::string get_cstring();
  // A cursor over the next n bytes, which this one skips.
  ByteCursor take(size_t n) {
    if (remaining() < n) return take_failed();
    ByteCursor part;
    part.begin_ = part.pos_ = pos_;
    part.end_ = pos_ + n;
    pos_ += n;
    return part;
  }

  bool skip(size_t n) {
    if (remaining() < n) return fail();
    pos_ += n;
    return true;
  }
  bool seek(size_t offset);      // from the beginning
  bool set_pos(const uint8_t* p);  // p within [begin, end]

  const uint8_t* begin() const { return begin_; }
  const uint8_t* pos() const { return pos_; }
  const uint8_t* end() const { return end_; }
  size_t offset() const { return static_cast<size_t>(pos_ - begin_); }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }
  bool error() const { return error_; }
  bool ok() const { return !error_; }
  void set_error() { error_ = true; }
  void clear_error() { error_ = false; }

 private:
  bool fail();
  ByteCursor take_failed();

  const uint8_t* begin_ = nullptr;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool error_ = false;
};

uint32_t get_ulong(ByteCursor* cursor);
uint16_t get_ushort(ByteCursor* cursor);
uint8_t get_uchar(ByteCursor* cursor);
// Heap copies (free with zfree); null for n = 0 (cursor unchanged) and when
// fewer than n bytes remain.
char* get_string(ByteCursor* cursor, uint32_t n);
void* get_bytes(ByteCursor* cursor, uint32_t n);

// --- hex dumps --------------------------------------------------------------
// "%04x: ", 16 byte columns "%2x ", three blanks, 16 character columns.
using ByteSource = int (*)(void* source);  // next byte 0-255, or -1 at the end
int read_memory_byte(void* cursor);        // source: ByteCursor*
int read_file_byte(void* stream);          // source: FILE*

void hex_dump(uint32_t address, const void* memory, uint32_t n);
void hex_dump_file(uint32_t address, FILE* stream, uint32_t n);
void hex_dump_lines(FILE* out, uint32_t address, void* source, ByteSource read, uint32_t n);
void hex_dump_line(FILE* out, uint32_t address, const uint8_t* bytes, uint32_t count);
