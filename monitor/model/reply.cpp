/*
 * Appends formatted or plain text to a fixed buffer without ever leaving a partial piece in it.
 * Records are bounded by the limit and stop for good once one fails, until clear(); tail() is
 * bounded by the capacity alone and neither reads nor sets the full state. The length marks where
 * the next piece starts, and a NUL is kept there.
 */
#include "monitor/model/reply.h"

#include <cstdio>
#include <cstring>

int within_data_limit(const char* start, const char* position) {
  return within_limit(start, position, kMaxDataSize);
}

// A position before start becomes a huge unsigned distance, so it counts as outside the limit.
int within_limit(const char* start, const char* position, std::size_t limit) {
  return static_cast<std::size_t>(position - start) < limit ? 1 : 0;
}

// The limit is clipped to leave room for the NUL: capacity 100 with limit 99500 gives 99.
ReplyWriter::ReplyWriter(char* buffer, std::size_t capacity, std::size_t limit)
    : buffer_(buffer), capacity_(capacity), limit_(limit < capacity ? limit : capacity - 1) {
  if (capacity_ > 0) buffer_[0] = '\0';
}

ReplyWriter ReplyWriter::append_to(char* buffer, std::size_t capacity, std::size_t limit) {
  std::size_t used = capacity > 0 ? strnlen(buffer, capacity - 1) : 0;
  // The constructor overwrites the first character, so it is saved here and put back afterwards.
  char first = capacity > 0 ? buffer[0] : '\0';
  ReplyWriter w(buffer, capacity, limit);  // empties the buffer
  if (capacity > 0) {
    buffer[0] = first;
    buffer[used] = '\0';
  }
  // The text already there stays, even when it passes the limit.
  w.length_ = used;
  if (used >= w.limit_) w.full_ = true;
  return w;
}

// For bound 99 and length 95 the room is 4: a 5-character text is cut by vsnprintf, then erased by
// putting the NUL back at 95. At the bound even an empty text is refused.
bool ReplyWriter::append(std::size_t bound, const char* format, va_list args) {
  if (capacity_ == 0 || length_ >= bound) return false;
  std::size_t room = bound - length_;  // characters that may still be added
  int n = std::vsnprintf(buffer_ + length_, room + 1, format, args);
  if (n < 0 || static_cast<std::size_t>(n) > room) {
    buffer_[length_] = '\0';
    return false;
  }
  length_ += static_cast<std::size_t>(n);
  return true;
}

bool ReplyWriter::vrecord(const char* format, va_list args) {
  if (full_) return false;
  if (!append(limit_, format, args)) full_ = true;
  return !full_;
}

bool ReplyWriter::record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = vrecord(format, args);
  va_end(args);
  return ok;
}

// As record("%s", text), without the printf machinery: long lists are
// made of such pieces.
bool ReplyWriter::text(const char* text) {
  if (full_) return false;
  const std::size_t n = std::strlen(text);
  if (capacity_ == 0 || length_ >= limit_ || n > limit_ - length_) {
    full_ = true;
    return false;
  }
  // Copies the NUL too, so the buffer stays terminated.
  std::memcpy(buffer_ + length_, text, n + 1);
  length_ += n;
  return true;
}

bool ReplyWriter::tail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = capacity_ > 0 && append(capacity_ - 1, format, args);
  va_end(args);
  return ok;
}

// A writer that becomes full under the narrowed limit stays full after restore_limit.
std::size_t ReplyWriter::narrow_limit(std::size_t limit) {
  std::size_t old = limit_;
  if (limit < limit_) limit_ = limit;
  return old;
}

void ReplyWriter::clear() {
  length_ = 0;
  full_ = false;
  if (capacity_ > 0) buffer_[0] = '\0';
}

// Capacity 0 becomes 1 so that the NUL has a place; storage_ is declared before writer_, so the
// buffer exists when the writer empties it.
ReplyBuffer::ReplyBuffer(std::size_t capacity, std::size_t limit)
    : storage_(new char[capacity > 0 ? capacity : 1]),
      writer_(storage_.get(), capacity > 0 ? capacity : 1, limit) {}
