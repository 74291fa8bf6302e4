/*
 * Reads little-endian numbers, texts and blocks from streams or from a bounded cursor, and prints
 * hex dumps of both. Stream reads go through read_le and read_block, which set the caller's flag
 * but never reset it. Failed cursor reads go through fail(), which also moves to the end, so later
 * reads of one or more bytes fail too and one test after a record is enough. The dump loop fetches
 * its bytes through a function pointer and so serves memory and streams alike.
 */
#include "util/bytes.h"

#include <cstring>
#include <functional>

#include "util/zfile.h"

// --- streams -------------------------------------------------------------

// Reads n bytes little-endian; a short read gives 0.
static uint32_t read_le(FILE* stream, int n, bool* error) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    int c = file_getc(stream);
    if (c == EOF) {
      if (error != nullptr) *error = true;
      return 0;
    }
    // Byte i lands at bit 8 * i: 34 12 gives 0x1234. The cast comes before the shift so that a
    // fourth byte of 0x80 or more does not shift into a sign bit.
    value |= static_cast<uint32_t>(c) << (8 * i);
  }
  return value;
}

uint32_t fget_ulong(FILE* stream, bool* error) { return read_le(stream, 4, error); }
uint16_t fget_ushort(FILE* stream, bool* error) {
  return static_cast<uint16_t>(read_le(stream, 2, error));
}
uint8_t fget_uchar(FILE* stream, bool* error) {
  return static_cast<uint8_t>(read_le(stream, 1, error));
}

// n bytes plus `extra` zero bytes on the heap, or null on a short read. The
// bytes are read in pieces so that a count larger than the stream costs no
// more memory than the stream holds.
static char* read_block(FILE* stream, uint32_t n, size_t extra, bool* error) {
  std::string bytes;
  char piece[4096];
  while (bytes.size() < n) {
    // A count of 5000 is read as 4096 and then 904 bytes.
    size_t want = n - bytes.size() < sizeof piece ? n - bytes.size() : sizeof piece;
    size_t got = std::fread(piece, 1, want, stream);
    bytes.append(piece, got);
    // fread returns a short count at the end of the stream and on a read error, so both are
    // reported alike.
    if (got < want) {
      if (error != nullptr) *error = true;
      return nullptr;
    }
  }
  auto* block = static_cast<char*>(checked_malloc(bytes.size() + extra));
  if (block == nullptr) out_of_memory();
  std::memcpy(block, bytes.data(), bytes.size());
  std::memset(block + bytes.size(), 0, extra);
  return block;
}

char* fget_string(FILE* stream, uint32_t n, bool* error) {
  // Null without an error; the flag is what tells an empty text from a short read.
  if (n == 0) return nullptr;
  return read_block(stream, n, 1, error);
}

void* fget_bytes(FILE* stream, uint32_t n, bool* error) {
  if (n == 0) return nullptr;
  return read_block(stream, n, 0, error);
}

// --- ByteCursor ------------------------------------------------------------

ByteCursor::ByteCursor(const void* data, size_t size)
    : begin_(static_cast<const uint8_t*>(data)), pos_(begin_), end_(begin_) {
  // Null data gives an empty cursor whatever size says.
  if (data != nullptr) end_ = begin_ + size;
}

ByteCursor::ByteCursor(const void* begin, const void* end)
    : begin_(static_cast<const uint8_t*>(begin)), pos_(begin_), end_(begin_) {
  // The function object orders pointers even when they are not from one array, which the built-in
  // operator does not promise. A reversed range leaves the cursor empty.
  if (begin != nullptr && std::less_equal<const void*>()(begin, end))
    end_ = static_cast<const uint8_t*>(end);
}

// Returns false so that callers can fail and return in one statement.
bool ByteCursor::fail() {
  pos_ = end_;
  error_ = true;
  return false;
}

bool ByteCursor::get_bytes(void* dst, size_t n) {
  // Comparing counts avoids forming a pointer past the end, which pos_ + n could be.
  if (remaining() < n) return fail();
  // memcpy must not be given null pointers even for zero bytes, and an empty cursor holds null.
  if (n != 0) std::memcpy(dst, pos_, n);
  pos_ += n;
  return true;
}

std::string ByteCursor::get_string(size_t n) {
  if (remaining() < n) return fail(), std::string();
  const void* nul = n != 0 ? std::memchr(pos_, 0, n) : nullptr;
  size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - pos_) : n;
  std::string text(reinterpret_cast<const char*>(pos_), length);
  // Moves past the whole field even when a NUL ended the text early: four bytes "ab\0x" give "ab",
  // and the cursor advances by 4.
  pos_ += n;
  return text;
}

std::string ByteCursor::get_cstring() {
  const void* nul = remaining() != 0 ? std::memchr(pos_, 0, remaining()) : nullptr;
  if (nul == nullptr) return fail(), std::string();
  auto* stop = static_cast<const uint8_t*>(nul);
  std::string text(reinterpret_cast<const char*>(pos_), static_cast<size_t>(stop - pos_));
  pos_ = stop + 1;
  return text;
}

// Marks both cursors, so the error shows whether the caller tests the parent or the part.
ByteCursor ByteCursor::take_failed() {
  fail();
  ByteCursor empty;
  empty.error_ = true;
  return empty;
}

bool ByteCursor::seek(size_t offset) {
  // An offset equal to the size is allowed and means the end. A successful seek leaves an earlier
  // error set.
  if (offset > size()) return fail();
  pos_ = begin_ + offset;
  return true;
}

bool ByteCursor::set_pos(const uint8_t* p) {
  std::less<const uint8_t*> before;
  if (p == nullptr || before(p, begin_) || before(end_, p)) return fail();
  pos_ = p;
  return true;
}

uint32_t get_ulong(ByteCursor* cursor) { return cursor->get_u32(); }
uint16_t get_ushort(ByteCursor* cursor) { return cursor->get_u16(); }
uint8_t get_uchar(ByteCursor* cursor) { return cursor->get_u8(); }

static char* copy_out(ByteCursor* cursor, uint32_t n, size_t extra) {
  if (n == 0) return nullptr;
  if (cursor->remaining() < n) {
    cursor->skip(n);  // sets the error and moves to the end
    return nullptr;
  }
  auto* block = static_cast<char*>(checked_malloc(static_cast<size_t>(n) + extra));
  if (block == nullptr) out_of_memory();
  cursor->get_bytes(block, n);
  std::memset(block + n, 0, extra);
  return block;
}

char* get_string(ByteCursor* cursor, uint32_t n) { return copy_out(cursor, n, 1); }
void* get_bytes(ByteCursor* cursor, uint32_t n) { return copy_out(cursor, n, 0); }

// --- hex dumps -------------------------------------------------------------------

int read_memory_byte(void* cursor) {
  auto* c = static_cast<ByteCursor*>(cursor);
  // Tests for the end first, so that dumping up to it does not set the cursor's error flag.
  return c->at_end() ? -1 : c->get_u8();
}

int read_file_byte(void* stream) { return file_getc(static_cast<FILE*>(stream)); }

static bool printable(uint8_t c) { return c >= 0x20 && c < 0x7f; }

void hex_dump_line(FILE* out, uint32_t address, const uint8_t* bytes, uint32_t count) {
  // A line has 16 columns; missing bytes are filled with blanks of the same width so that the
  // character part stays aligned.
  if (count > 16) count = 16;
  std::fprintf(out, "%04x: ", static_cast<unsigned>(address));
  for (uint32_t i = 0; i < 16; ++i) {
    if (i < count)
      std::fprintf(out, "%2x ", static_cast<unsigned>(bytes[i]));
    else
      std::fputs("   ", out);
  }
  std::fputs("   ", out);
  for (uint32_t i = 0; i < 16; ++i)
    std::fputc(i < count ? (printable(bytes[i]) ? bytes[i] : '.') : ' ', out);
  std::fputc('\n', out);
}

void hex_dump_lines(FILE* out, uint32_t address, void* source, ByteSource read, uint32_t n) {
  while (n > 0) {
    uint32_t want = n < 16 ? n : 16;
    uint8_t bytes[16];
    uint32_t got = 0;
    // The count is tested before the read, so no byte beyond n is taken from the source. With n =
    // 20 the lines hold 16 and 4 bytes.
    for (int c; got < want && (c = read(source)) >= 0; ++got) bytes[got] = static_cast<uint8_t>(c);
    if (got > 0) hex_dump_line(out, address, bytes, got);
    // A source that ends early ends the dump.
    if (got < want) return;
    n -= want;
    address += 16;
  }
}

void hex_dump(uint32_t address, const void* memory, uint32_t n) {
  ByteCursor cursor(memory, n);
  hex_dump_lines(stdout, address, &cursor, read_memory_byte, n);
}

void hex_dump_file(uint32_t address, FILE* stream, uint32_t n) {
  hex_dump_lines(stdout, address, stream, read_file_byte, n);
}
