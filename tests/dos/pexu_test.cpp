// The resident debugger kernel's logic: the register table over a saved
// frame and the installation file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "dos/dbtsr.h"
#include "dos/z_ms_rmi.h"
#include "tests/util/support.h"

namespace {

using testutil::read_file;

class PexuTest : public testutil::TempDirTest {};

// Every word of the frame distinct, and each byte of it: a register read
// from the wrong slot or the wrong half shows.
std::array<uint8_t, saved_frame::kSize> sample_frame() {
  std::array<uint8_t, saved_frame::kSize> f{};
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(0x10 + i);
  return f;
}

struct RegisterCase {
  int number;
  const char* name;
  int size;
  uint32_t value;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

// Words of the sample frame: ES 1110, DS 1312, DI 1514, SI 1716, BP 1918,
// SP 1B1A, BX 1D1C, DX 1F1E, CX 2120, AX 2322, IP 2524, CS 2726, FLAGS 2928.
const RegisterCase kRegisters[] = {
    {1, "AL", 1, 0x22},          {2, "CL", 1, 0x20},        {3, "DL", 1, 0x1E},
    {4, "BL", 1, 0x1C},          {5, "AH", 1, 0x23},        {6, "CH", 1, 0x21},
    {7, "DH", 1, 0x1F},          {8, "BH", 1, 0x1D},        {9, "AX", 2, 0x2322},
    {10, "CX", 2, 0x2120},       {11, "DX", 2, 0x1F1E},     {12, "BX", 2, 0x1D1C},
    {13, "SP", 2, 0x1B1A},       {14, "BP", 2, 0x1918},     {15, "SI", 2, 0x1716},
    {16, "DI", 2, 0x1514},       {25, "ES", 2, 0x1110},     {26, "CS", 2, 0x2726},
    {28, "DS", 2, 0x1312},       {31, "IP", 4, 0x2524},     {32, "FLAGS", 4, 0x2928},
    {99, "DX_AX", 4, 0x1F1E2322}, {100, "ES_BX", 4, 0x11101D1C},
};

class RegisterTest : public PexuTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterTest, ReadsItsSlotOfTheFrame) {
  auto frame = sample_frame();
  int size = 0;
  uint32_t value = 0;
  rmi_register_value(frame, GetParam().number, size, value);
  EXPECT_EQ(size, GetParam().size);
  EXPECT_EQ(value, GetParam().value);
  EXPECT_FALSE(std::filesystem::exists("error.lst"));
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterTest, ::testing::ValuesIn(kRegisters),
                         [](const auto& info) { return std::string(info.param.name); });

std::string record(int line, const std::string& message) {
  return "\n" + std::string(testutil::kFixedTimeText) + "\n\tz_ms_rmi\t" + std::to_string(line) +
         "\n\n\t" + message;
}

TEST_F(PexuTest, NumbersOutsideTheTableAreAFaultAndAZeroWord) {
  auto frame = sample_frame();
  std::string expected;
  // The neighbours of the table's runs, SS and the 32-bit registers' range.
  for (int number : {0, 17, 24, 27, 29, 30, 33, 98, 101, -1}) {
    int size = 0;
    uint32_t value = 1;
    rmi_register_value(frame, number, size, value);
    EXPECT_EQ(size, 2) << number;
    EXPECT_EQ(value, 0u) << number;
    expected += record(420, "Unexpected register type of " + std::to_string(number) + "(d)");
  }
  EXPECT_EQ(read_file("error.lst"), testutil::on_disk(expected));
}

TEST_F(PexuTest, ConfigFileHasDosLineEndsAndNoneAtTheEnd) {
  ASSERT_TRUE(pexu_write_config(pexu_far(0x1234, 0x0567), pexu_far(0x1234, 0x0110),
                                pexu_far(0x0ABC, 0xFFF0)));
  EXPECT_EQ(read_file("pexu.cfg"),
            "Handler = 12340567\r\nPexudata = 12340110\r\nPexustack = abcfff0");
}

TEST_F(PexuTest, ConfigFileThatCannotBeCreated) {
  std::filesystem::create_directory("pexu.cfg");
  EXPECT_FALSE(pexu_write_config(1, 2, 3));
}

}  // namespace
