// The byte layout of the view that the monitor shares with the user
// interface: a 32-byte name block, then the text (or an event batch) from
// offset 32. Every read and write is bounded by the view's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kViewNameSize = 32;
constexpr size_t kViewTextOffset = 32;
// Event batches: count (4 characters and a NUL), byte length (8 and a NUL).
constexpr size_t kBatchHeaderSize = 14;
// The command buffer of the exchange holds this many characters and a NUL.
constexpr size_t kMaxCommandText = 99999;

struct ViewCommand {
  std::string name;  // at most 32 characters (a name with no NUL in its block)
  std::string text;  // at most kMaxCommandText characters
};

// The command that the user interface wrote into a view of size bytes.
ViewCommand read_view_command(const unsigned char* view, size_t size);

// Copies one reply into the view. count 0 copies the name at the start of
// block as a string (the bytes from offset 32 keep what they held); otherwise
// the first count bytes of block. A reply larger than the view is cut to it
// and ends with a NUL; *cut tells. Returns the bytes written.
size_t write_view_reply(unsigned char* view, size_t size, const char* block, size_t count,
                        bool* cut);

// The 14-byte header of an event batch: the count right-aligned in 4
// characters, NUL, the byte length right-aligned in 8, NUL.
void write_batch_header(char* header, int32_t count, size_t events_bytes);
