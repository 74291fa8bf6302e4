// Drive C: as one host directory. A DOS path is taken apart here and only
// what stays inside the directory is ever handed to the host: another drive,
// a ".." above the root or a name DOS would not accept is error 3.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dosvm {

class Drive {
 public:
  explicit Drive(std::filesystem::path root) : root_(std::move(root)) {}
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // 0 or 3; dos_name is the path as DOS would name it ("C:\DIR\NAME.COM").
  int resolve(const std::string& path, std::filesystem::path& host, std::string* dos_name) const;

  // The whole file (2 when it is not a file, 8 when longer than max).
  int read_file(const std::string& path, size_t max, std::vector<uint8_t>& out,
                std::string& dos_name) const;

  // Handles of files belong to the PSP that opened them. Each returns 0 or a
  // DOS error.
  int create(const std::string& path, uint16_t owner, uint16_t& handle);
  int open(const std::string& path, uint8_t mode, uint16_t owner, uint16_t& handle);
  int close(uint16_t handle);
  int write(uint16_t handle, const uint8_t* data, uint16_t size, uint16_t& written);
  int remove(const std::string& path);
  void close_owned(uint16_t owner);

  // Handles 0 to 2 are the console, 3 and 4 the other standard devices.
  static constexpr uint16_t kFirstFileHandle = 5;

 private:
  struct Open {
    int fd = -1;
    uint16_t owner = 0;
  };
  int add(int fd, uint16_t owner, uint16_t& handle);
  Open* find(uint16_t handle);

  std::filesystem::path root_;
  std::vector<Open> open_ = std::vector<Open>(15);
};

}  // namespace dosvm
