// The value formatter's tests: a model with the fake type reader, the
// debugged program's memory as byte regions, and both formatters. Each test
// runs in a directory of its own (the fault log is a file there).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "monitor/core/zoutdef.h"
#include "monitor/model/reply.h"
#include "tests/model/support.h"

class FormatTest : public ModelTest {
 protected:
  static constexpr std::uint32_t kData = 0x10000;  // 4 KiB, writable
  static constexpr std::uint32_t kText = 0x11000;  // 4 KiB, read-only
  static constexpr std::uint32_t kUnmapped = 0x500;

  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("monitor_format_" + std::to_string(random()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    ModelTest::SetUp();
    data_bytes = memory.map(kData, 0x1000);
    text_bytes = memory.map(kText, 0x1000, false);
  }
  void TearDown() override {
    ModelTest::TearDown();
    std::filesystem::current_path(home_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A type record of the fake reader.
  std::uint32_t type(int kind, unsigned size, const char* decl, std::uint32_t next = 0) {
    FakeType t;
    t.kind = kind;
    t.size = size;
    t.decl = decl;
    t.next = next;
    return types().add(t);
  }
  std::uint32_t array_of(std::uint32_t element, unsigned size, const char* decl) {
    return type(kKindArray, size, decl, element);
  }

  static GPtr at(std::uint32_t address) {
    GPtr g;
    g.set_address(address);
    return g;
  }
  void put(std::uint32_t address, const void* bytes, std::size_t size) {
    std::memcpy(data_bytes + (address - kData), bytes, size);
  }
  void put_text(std::uint32_t address, const std::string& text) {
    std::memcpy(text_bytes + (address - kText), text.c_str(), text.size() + 1);
  }

  // One value through format_typed_value.
  std::string value(Formatter& f, std::uint32_t type_index, GPtr where, std::uint32_t flags) {
    DType t(type_index);
    ReplyBuffer buffer;
    f.format_typed_value(t, where, buffer.writer(), flags);
    return buffer.str();
  }

  Formatter events{kEventFormatInitial};
  Formatter data{kDataFormatInitial};
  std::uint8_t* data_bytes = nullptr;
  std::uint8_t* text_bytes = nullptr;

 private:
  std::filesystem::path home_;
  std::filesystem::path dir_;
};
