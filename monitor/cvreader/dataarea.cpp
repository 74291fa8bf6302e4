/*
 * Fills a byte area from a file range or from memory, all or nothing, and measures a stream
 * without losing its position.
 */
#include "monitor/cvreader/dataarea.h"

#include <climits>
#include <cstring>

bool DataArea::read(std::FILE* stream, std::uint32_t offset, std::uint32_t size) {
  release();
  // Where long has 32 bits, an offset above 0x7fffffff would turn negative in the cast, so it is
  // refused first.
  if (offset > static_cast<std::uint32_t>(LONG_MAX) ||
      std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
    return false;
  }
  bytes_.reset(new std::uint8_t[size]);
  size_ = size;
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = std::fread(bytes_.get() + done, 1, size - done, stream);
    // Zero means end of file or an error; a partial read just goes round again.
    if (n == 0) break;
    done += n;
  }
  if (done != size) {
    release();
    return false;
  }
  return true;
}

void DataArea::assign(const std::uint8_t* data, std::size_t size) {
  release();
  bytes_.reset(new std::uint8_t[size]);
  size_ = size;
  if (size != 0) std::memcpy(bytes_.get(), data, size);
}

long stream_size(std::FILE* stream) {
  long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(stream);
  if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
  return end;
}
