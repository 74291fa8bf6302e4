// A program database 2.00 file read from its bytes: the "JG" multi-stream
// container and the three streams the library serves (identity, types,
// module information). Reading checks every size, page and count against
// what holds it before anything is allocated, so what a database allocates
// stays within the size of its file; a damaged file gives a PdbError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mspdb {

using Stream = std::vector<std::uint8_t>;

// The container's streams in directory order, each copied together from its pages.
std::int32_t read_container(const std::uint8_t* data, std::size_t size,
                            std::vector<Stream>* streams);

struct Module {
  std::string name;
  std::string object_name;
  std::uint32_t stream = 0;  // kNoStream: neither symbols nor lines
  std::uint32_t symbol_size = 0;
  std::uint32_t line_size = 0;
};

struct Block {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

class Database {
 public:
  static constexpr std::uint32_t kNoStream = 0xFFFF;

  // kPdbOk, or the error of the first check the bytes fail.
  std::int32_t read(const std::uint8_t* data, std::size_t size);

  std::uint32_t signature() const { return signature_; }
  std::uint32_t age() const { return age_; }

  std::uint32_t first_type() const { return first_type_; }
  std::uint32_t type_end() const { return type_end_; }
  // The record of a type index in [first_type, type_end), else null.
  const std::uint8_t* type_record(std::uint32_t index) const;

  const std::vector<Module>& modules() const { return modules_; }
  Block symbols(const Module& module) const;
  Block lines(const Module& module) const;

 private:
  std::int32_t read_identity();
  std::int32_t read_types();
  std::int32_t read_modules();
  std::int32_t check_module(const Module& module) const;

  std::vector<Stream> streams_;
  std::uint32_t signature_ = 0;
  std::uint32_t age_ = 0;
  std::uint32_t first_type_ = 0;
  std::uint32_t type_end_ = 0;
  std::vector<std::uint32_t> type_offsets_;  // into the type stream
  std::vector<Module> modules_;
};

}  // namespace mspdb
