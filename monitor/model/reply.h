// The bounded reply writer: every list of the program model (and of the
// layers above it) is written through one, into the exchange's reply text or
// into a buffer of its own.
//
// The reply text holds 100000 bytes, of which list records may use 99500
// (max_data_size); the rest is the reserve for what follows a list that was
// cut short (its terminator "0", an "exceeded" note). A record is written
// whole or not at all: one that does not fit inside the limit is left out,
// the writer becomes full, and every later record is left out too, so a list
// never has a hole in the middle. Texts written with tail() may use the
// reserve; they too are written whole or not at all.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/fault.h"

constexpr std::size_t kReplyCapacity = 100000;
constexpr std::size_t kMaxDataSize = 99500;

// 1 while position - start is below 99500 (unsigned), else 0.
int within_data_limit(const char* start, const char* position);
// 1 while position - start is below limit (unsigned), else 0.
int within_limit(const char* start, const char* position, std::size_t limit);
inline std::size_t max_data_size() { return kMaxDataSize; }

class ReplyWriter {
 public:
  // Writes into buffer (capacity bytes, the NUL included) from its start;
  // the buffer is emptied. Records may fill it up to limit characters.
  ReplyWriter(char* buffer, std::size_t capacity = kReplyCapacity,
              std::size_t limit = kMaxDataSize);
  // Goes on after the text that buffer already holds.
  static ReplyWriter append_to(char* buffer, std::size_t capacity = kReplyCapacity,
                               std::size_t limit = kMaxDataSize);

  ReplyWriter(const ReplyWriter&) = default;
  ReplyWriter& operator=(const ReplyWriter&) = default;

  // One record of a list; false (and the writer full) when it does not fit.
  bool record(const char* format, ...) UTIL_PRINTF(2, 3);
  bool vrecord(const char* format, va_list args);
  bool text(const char* text);
  // Text after a list (terminators, notes): may use the reserve.
  bool tail(const char* format, ...) UTIL_PRINTF(2, 3);

  // True once a record was left out.
  bool full() const { return full_; }
  std::size_t length() const { return length_; }
  std::size_t limit() const { return limit_; }
  std::size_t capacity() const { return capacity_; }
  const char* start() const { return buffer_; }
  const char* str() const { return buffer_; }
  // Where the next record goes.
  char* position() const { return buffer_ + length_; }

  // Lowers the limit for a stretch of records (never raises it past what the
  // writer was made with); returns the old limit for restore_limit.
  std::size_t narrow_limit(std::size_t limit);
  void restore_limit(std::size_t limit) { limit_ = limit; }

  void clear();

 private:
  bool append(std::size_t bound, const char* format, va_list args);

  char* buffer_;
  std::size_t capacity_;
  std::size_t limit_;
  std::size_t length_ = 0;
  bool full_ = false;
};

// A reply buffer of its own (100000 bytes) with its writer: for replies made
// away from the exchange and for the tests.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(std::size_t capacity = kReplyCapacity, std::size_t limit = kMaxDataSize);
  ReplyWriter& writer() { return writer_; }
  const char* str() const { return writer_.str(); }

 private:
  std::unique_ptr<char[]> storage_;
  ReplyWriter writer_;
};
