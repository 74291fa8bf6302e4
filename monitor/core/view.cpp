/*
 * Translates between the raw bytes of the shared view and the monitor's commands, replies and
 * batch headers. Lengths are worked out before each copy, from the view's size and the nearest
 * NUL, so a field that fills its block without a NUL is still read within bounds.
 */
#include "monitor/core/view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

size_t bounded_length(const unsigned char* p, size_t limit) {
  const void* nul = std::memchr(p, 0, limit);
  return nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : limit;
}

}  // namespace

ViewCommand read_view_command(const unsigned char* view, size_t size) {
  ViewCommand command;
  if (view == nullptr) return command;
  size_t name_room = std::min(size, kViewNameSize);
  command.name.assign(reinterpret_cast<const char*>(view), bounded_length(view, name_room));
  if (size > kViewTextOffset) {
    // A view of 40 bytes leaves 8 for the text; one of 32 or fewer leaves the text empty.
    size_t text_room = std::min(size - kViewTextOffset, kMaxCommandText);
    const unsigned char* text = view + kViewTextOffset;
    command.text.assign(reinterpret_cast<const char*>(text), bounded_length(text, text_room));
  }
  return command;
}

size_t write_view_reply(unsigned char* view, size_t size, const char* block, size_t count,
                        bool* cut) {
  *cut = false;
  if (view == nullptr || size == 0) {
    *cut = true;
    return 0;
  }
  // The name "events" gives 6 + 1 = 7 bytes; at most 31 characters and the NUL are taken.
  if (count == 0) count = strnlen(block, kViewNameSize - 1) + 1;
  if (count > size) {
    count = size;
    *cut = true;
  }
  std::memcpy(view, block, count);
  // The NUL replaces the last byte copied: 50 bytes into a view of 40 keep 39.
  if (*cut) view[count - 1] = 0;
  return count;
}

void write_batch_header(char* header, int32_t count, size_t events_bytes) {
  // Each field is printed into its own room so that neither can spill over
  // the other; a count that does not fit its width is cut.
  char field[24];
  // A width only pads, it does not cut: 12345 prints five characters, and the copy of 4 keeps
  // "1234".
  std::snprintf(field, sizeof field, "%*d", 4, static_cast<int>(count));
  std::memcpy(header, field, 4);
  header[4] = 0;
  std::snprintf(field, sizeof field, "%*lu", 8, static_cast<unsigned long>(events_bytes));
  std::memcpy(header + 5, field, 8);
  header[13] = 0;
}
