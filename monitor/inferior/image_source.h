// Where the headers of a loaded image are read from: the image file that a
// debug event supplies (or that is opened by name), or the process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "monitor/inferior/target_memory.h"

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // False when the source is not usable (a file that could not be opened).
  virtual bool valid() const = 0;
  virtual bool seek(std::uint32_t offset) = 0;
  // Reads exactly size bytes at the current position.
  virtual bool read(void* buffer, std::size_t size) = 0;
};

// An image file opened by name for reading (never created).
class FileImageSource : public ImageSource {
 public:
  explicit FileImageSource(const char* path);
  ~FileImageSource() override;
  bool valid() const override { return file_ != nullptr; }
  bool seek(std::uint32_t offset) override;
  bool read(void* buffer, std::size_t size) override;

 private:
  std::FILE* file_ = nullptr;
};

// An image as loaded in the process: offsets are relative to its load base.
class TargetImageSource : public ImageSource {
 public:
  TargetImageSource(TargetMemory& memory, std::uint32_t base) : memory_(memory), base_(base) {}
  bool valid() const override { return true; }
  bool seek(std::uint32_t offset) override {
    position_ = offset;
    return true;
  }
  bool read(void* buffer, std::size_t size) override;

 private:
  TargetMemory& memory_;
  std::uint32_t base_;
  std::uint32_t position_ = 0;
};
