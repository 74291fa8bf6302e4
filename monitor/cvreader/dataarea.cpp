#include "monitor/cvreader/dataarea.h"

#include <climits>

bool DataArea::read(std::FILE* stream, std::uint32_t offset, std::uint32_t size) {
  bytes_.clear();
  if (offset > static_cast<std::uint32_t>(LONG_MAX) ||
      std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
    return false;
  }
  bytes_.resize(size);
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = std::fread(bytes_.data() + done, 1, size - done, stream);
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
  bytes_.assign(data, data + size);
}

long stream_size(std::FILE* stream) {
  long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(stream);
  if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
  return end;
}
