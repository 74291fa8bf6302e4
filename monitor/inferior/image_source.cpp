/*
 * Reads image bytes from a disk file or from process memory, in both cases by a seek followed by
 * sequential reads.
 */
#include "monitor/inferior/image_source.h"

FileImageSource::FileImageSource(const char* path) {
  if (path != nullptr) file_ = std::fopen(path, "rb");
}

FileImageSource::~FileImageSource() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileImageSource::seek(std::uint32_t offset) {
  return file_ != nullptr && std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

bool FileImageSource::read(void* buffer, std::size_t size) {
  return file_ != nullptr && std::fread(buffer, 1, size, file_) == size;
}

bool TargetImageSource::read(void* buffer, std::size_t size) {
  if (!memory_.read_memory(base_ + position_, buffer, size)) return false;
  // The position moves only after a full read, so a failed one can be repeated at the same offset.
  position_ += static_cast<std::uint32_t>(size);
  return true;
}
