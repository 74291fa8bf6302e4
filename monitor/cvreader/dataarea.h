// One subsection of the debugging information, read whole into memory and
// decoded from there with a bounded cursor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "util/bytes.h"

class DataArea {
 public:
  DataArea() = default;

  // Reads size bytes at file offset of stream. False (and the area empty)
  // when the stream cannot go there or holds fewer bytes; the caller writes
  // the fault record that names its subsection.
  bool read(std::FILE* stream, std::uint32_t offset, std::uint32_t size);
  // Takes bytes that are already in memory.
  void assign(const std::uint8_t* data, std::size_t size);

  ByteCursor cursor() const { return ByteCursor(bytes_.get(), size_); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  void release() {
    bytes_.reset();
    size_ = 0;
  }

 private:
  // Not cleared before the read fills it: a subsection is read once, whole.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// Size of the stream in bytes; -1 when it cannot be told. The position is
// kept.
long stream_size(std::FILE* stream);
