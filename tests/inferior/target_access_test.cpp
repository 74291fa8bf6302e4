// Typed reads and writes of target memory, trap bytes, stack walks, frames
// and GPtr over a fake target.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/inferior/fake_memory.h"
#include "monitor/inferior/gptr.h"
#include "monitor/inferior/ntcontxt.h"
#include "monitor/inferior/target_access.h"
#include "tests/inferior/temp_dir.h"

namespace {

// Start of the 0x1000 bytes the fixture maps; 0x500, far below it, serves as an address that
// cannot be read.
constexpr std::uint32_t kData = 0x10000;

// Puts TargetAccess on top of a fake memory and makes it the current target, so GPtr and the free
// insert_breakpoint reach the same bytes as direct calls on target_. Tests can prepare and check
// those bytes through bytes_ without the code under test.
class TargetAccessTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    bytes_ = memory_.map(kData, 0x1000);
    set_current_target(&target_);
  }
  void TearDown() override {
    // The current target is a member of this fixture, so it is unset before the fixture is
    // destroyed; a later test could otherwise reach a dead object.
    set_current_target(nullptr);
    InTempDir::TearDown();
  }
  // Copies straight into the backing bytes, past TargetAccess and its page cache. There is no
  // bounds check: the n bytes from at must lie within the mapped region.
  void put(std::uint32_t at, const void* data, std::size_t n) { std::memcpy(bytes_ + (at - kData), data, n); }

  FakeTargetMemory memory_;
  TargetAccess target_{&memory_};
  std::uint8_t* bytes_ = nullptr;
};

TEST_F(TargetAccessTest, ReadsValuesOfEveryWidth) {
  const float f = -1.5f;
  const double d = 6.02214076e23;
  // Little-endian, lowest byte first, so the word is 0x82345678. The top byte has its high bit
  // set, which makes the long and the short at +2 negative and shows a lost sign.
  const std::uint8_t word[] = {0x78, 0x56, 0x34, 0x82};
  put(kData, word, 4);
  put(kData + 8, &f, 4);
  put(kData + 16, &d, 8);
  EXPECT_EQ(target_.read_word(kData), 0x82345678u);
  EXPECT_EQ(target_.read_long(kData), static_cast<std::int32_t>(0x82345678u));
  EXPECT_EQ(target_.read_unsigned_short(kData), 0x5678);
  EXPECT_EQ(target_.read_short(kData + 2), static_cast<std::int16_t>(0x8234));
  EXPECT_EQ(target_.read_char(kData + 3), static_cast<char>(0x82));
  EXPECT_EQ(target_.read_float(kData + 8), -1.5f);
  EXPECT_EQ(target_.read_double(kData + 16), d);
  EXPECT_EQ(fault_count(), 0);
}

// A value at the very end of the readable range is read with its own width:
// a word read there would reach past the end.
TEST_F(TargetAccessTest, NarrowReadsAtTheEndOfMemoryDoNotReadAWord) {
  bytes_[0xFFF] = 0x41;
  bytes_[0xFFE] = 0x42;
  EXPECT_EQ(target_.read_byte(kData + 0xFFF), 0x41);
  EXPECT_EQ(target_.read_unsigned_short(kData + 0xFFE), 0x4142);
  EXPECT_EQ(fault_count(), 0);
  EXPECT_EQ(target_.read_word(kData + 0xFFE), 0u);
  // Source name, number and text must match the logged record exactly; the number is part of the
  // record, not a line of this test.
  EXPECT_TRUE(has_fault("ntinfer", 835,
                        "Error when 'ReadProcessMemory' in 'read_word (void*) at address 00010FFE' function"));
}

TEST_F(TargetAccessTest, FailedReadsGiveZeroAndAFaultRecord) {
  EXPECT_EQ(target_.read_byte(0x500), 0);
  EXPECT_TRUE(has_fault("ntinfer", 1015, "Failed to read process memory"));
  EXPECT_EQ(target_.read_double(kData + 0xFFC), 0.0);
  EXPECT_EQ(target_.read_float(0x500), 0.0f);
  // Filled with non-zero values so that the zeros below prove the failed read cleared the buffer,
  // including the two bytes that were readable.
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_FALSE(target_.read_memory(kData + 0xFFE, buffer, 4));
  EXPECT_EQ(buffer[0] | buffer[1] | buffer[2] | buffer[3], 0) << "no half-filled data";
}

TEST_F(TargetAccessTest, WritesChangeOnlyTheirBytes) {
  std::memset(bytes_, 0x11, 32);
  EXPECT_TRUE(target_.write_char(kData + 1, 'A'));
  EXPECT_EQ(bytes_[0], 0x11);
  EXPECT_EQ(bytes_[1], 'A');
  EXPECT_EQ(bytes_[2], 0x11);
  EXPECT_TRUE(target_.write_short(kData + 4, 0xBEEF));
  EXPECT_EQ(target_.read_unsigned_short(kData + 4), 0xBEEF);
  EXPECT_EQ(bytes_[6], 0x11);
  EXPECT_TRUE(target_.write_float(kData + 8, 2.25f));
  EXPECT_EQ(target_.read_float(kData + 8), 2.25f);
  EXPECT_TRUE(target_.write_double(kData + 16, -0.125));
  EXPECT_EQ(target_.read_double(kData + 16), -0.125);
  EXPECT_TRUE(target_.write_long(kData + 24, -2));
  EXPECT_EQ(target_.read_word(kData + 24), 0xFFFFFFFEu);
  EXPECT_FALSE(target_.write_word(0x500, 1));
  EXPECT_TRUE(has_fault("ntinfer", 851, "Error when 'WriteProcessMemory' in 'write_word' function"));
}

TEST_F(TargetAccessTest, ReadStringStopsAtItsNulOrAt127Characters) {
  put(kData, "hello", 6);
  EXPECT_STREQ(target_.read_string(kData), "hello");
  std::string longer(200, 'x');
  put(kData + 0x100, longer.c_str(), longer.size() + 1);
  // A text with no NUL among its first 127 characters is cut there, and the result is still
  // terminated: the std::string built from it has exactly 127.
  EXPECT_EQ(std::string(target_.read_string(kData + 0x100)), std::string(127, 'x'));
  // A text that runs into unreadable memory keeps what was read.
  std::memset(bytes_ + 0xFFC, 'y', 4);
  EXPECT_STREQ(target_.read_string(kData + 0xFFC), "yyyy");
  EXPECT_STREQ(target_.read_string(0x500), "");
}

// The text ends at whichever comes first: the limit, the NUL or the 127-character cap. A limit of
// 1000 does not raise that cap.
TEST_F(TargetAccessTest, ReadStringWithALimitReadsNoFurther) {
  put(kData, "abcdXYZ", 8);
  EXPECT_STREQ(target_.read_string(kData, 4), "abcd");
  EXPECT_STREQ(target_.read_string(kData, 0), "");
  EXPECT_STREQ(target_.read_string(kData, 100), "abcdXYZ");
  std::string longer(200, 'x');
  put(kData + 0x100, longer.c_str(), longer.size() + 1);
  EXPECT_EQ(std::string(target_.read_string(kData + 0x100, 1000)), std::string(127, 'x'));
}

TEST_F(TargetAccessTest, WriteStringIsBoundedByTheDestination) {
  std::memset(bytes_, '#', 16);
  // The capacity counts the NUL: with 4, "abcdefghij" leaves three letters and the NUL. Capacity 0
  // writes nothing at all and still counts as success, and the bytes after the NUL keep their
  // fill.
  struct Case {
    const char* text;
    std::size_t capacity;
    const char* expect;  // the first 8 bytes afterwards
  } cases[] = {
      {"abc", 8, "abc\0####"},
      {"abcdefghij", 4, "abc\0####"},
      {"", 8, "\0#######"},
      {"abc", 0, "########"},
  };
  for (const Case& c : cases) {
    std::memset(bytes_, '#', 16);
    EXPECT_TRUE(target_.write_string(kData, c.text, c.capacity)) << c.text;
    EXPECT_EQ(std::memcmp(bytes_, c.expect, 8), 0) << c.text << " in " << c.capacity;
  }
}

TEST_F(TargetAccessTest, BreakpointsSaveTheReplacedByte) {
  bytes_[0x20] = 0x55;
  std::uint8_t saved = 0x99;
  // The free function works on the current target, which SetUp made target_; that is why target_
  // knows the trap as planted.
  EXPECT_TRUE(insert_breakpoint(kData + 0x20, saved));
  EXPECT_EQ(saved, 0x55);
  EXPECT_EQ(bytes_[0x20], 0xCC);
  EXPECT_TRUE(target_.is_planted(kData + 0x20));
  EXPECT_EQ(memory_.flushes(), 1) << "the processor must see the new byte";
  // A second plant at the same place gives the program's byte, not the trap.
  std::uint8_t again = 0;
  EXPECT_TRUE(target_.insert_breakpoint(kData + 0x20, again));
  EXPECT_EQ(again, 0x55);
  EXPECT_TRUE(target_.remove_breakpoint(kData + 0x20, saved));
  EXPECT_EQ(bytes_[0x20], 0x55);
  EXPECT_FALSE(target_.is_planted(kData + 0x20));

  // A plant that fails must leave the caller's saved byte alone, whether the read of the old byte
  // or the write of the trap was refused.
  std::uint8_t untouched = 0x77;
  EXPECT_FALSE(target_.insert_breakpoint(0x500, untouched));
  EXPECT_EQ(untouched, 0x77);
  EXPECT_TRUE(has_fault("ntinfer", 695, "Error reading process memory (breakpoint)[address 00000500]"));
  // Mapped with false, the region can be read but not written, so this plant gets past its read
  // and fails at the write.
  memory_.map(0x2000, 16, false)[0] = 0x90;
  EXPECT_FALSE(target_.insert_breakpoint(0x2000, untouched));
  EXPECT_EQ(untouched, 0x77);
  EXPECT_TRUE(has_fault("ntinfer", 706,
                        "Error writing to process memory (insert_breakpoint) [address 00002000]"));
  EXPECT_FALSE(target_.remove_breakpoint(0x2000, 0x90));
  EXPECT_TRUE(has_fault("ntinfer", 666, "Error writing to process memory (breakpoint)"));
}

// A frame chain: each frame holds the caller's frame pointer and the return
// address above it.
class StackWalkTest : public TargetAccessTest {
 protected:
  void frame(std::uint32_t at, std::uint32_t saved_fp, std::uint32_t ret) {
    memory_.put_word(at, saved_fp);
    memory_.put_word(at + 4, ret);
  }
};

TEST_F(StackWalkTest, FindsTheFirstReturnAddressInTheRange) {
  frame(kData + 0x100, kData + 0x200, 0x401010);
  frame(kData + 0x200, kData + 0x300, 0x402020);
  frame(kData + 0x300, 0, 0x403030);
  // 0x401010 lies outside the range that starts at 0x402000, so the walk follows the saved pointer
  // to the second frame, whose 0x402020 is inside.
  EXPECT_EQ(target_.find_return_address_in(kData + 0x100, 0x402000, 0x100), 0x402020u);
  // With length 0 the range is the one address 0x403030: its end is inclusive.
  EXPECT_EQ(target_.find_return_address_in(kData + 0x100, 0x403030, 0), 0x403030u);
  EXPECT_EQ(target_.caller_frame_pointer(kData + 0x100), kData + 0x200);
  EXPECT_EQ(target_.return_address_of_frame(kData + 0x200), 0x402020u);
}

TEST_F(StackWalkTest, ChainsThatEndOrLoopGiveZero) {
  frame(kData + 0x100, kData + 0x200, 0x401010);
  frame(kData + 0x200, 0, 0x402020);
  EXPECT_EQ(target_.find_return_address_in(kData + 0x100, 0x500000, 0x100), 0u);
  // A cycle: the walk must stop.
  frame(kData + 0x300, kData + 0x400, 0x401010);
  frame(kData + 0x400, kData + 0x300, 0x401010);
  EXPECT_EQ(target_.find_return_address_in(kData + 0x300, 0x500000, 0x100), 0u);
  // A chain into unreadable memory.
  frame(kData + 0x500, 0x900000, 0x401010);
  // The next frame pointer, 0x900000, is not mapped: the failed read ends the walk and is logged.
  EXPECT_EQ(target_.find_return_address_in(kData + 0x500, 0x500000, 0x100), 0u);
  EXPECT_TRUE(has_fault("ntinfer", 911, "ReadProcessMemory unsuccsessfull"));
}

TEST_F(StackWalkTest, RangesNearTheTopOfTheAddressSpaceCompareUnsigned) {
  frame(kData + 0x100, 0, 0x80001000);
  // 0x80001000 is negative as a signed number, so a signed compare could misplace it; unsigned it
  // is 0x1000 into the range.
  EXPECT_EQ(target_.find_return_address_in(kData + 0x100, 0x80000000, 0x2000), 0x80001000u);
  EXPECT_EQ(target_.find_return_address_in(kData + 0x100, 0x7FFFF000, 0x100), 0u);
}

// The second argument is a lower bound and the third the address tested; the bound itself and the
// recorded top are both outside. The values straddle 0x80000000, where a signed compare would
// reverse the order.
TEST_F(StackWalkTest, StackAddressesLieBelowTheRecordedTop) {
  target_.set_stack_top(0x80100000);
  EXPECT_TRUE(target_.is_stack_address(0, 0x7FFF0000, 0x80000010));
  EXPECT_FALSE(target_.is_stack_address(0, 0x7FFF0000, 0x80100000));
  EXPECT_FALSE(target_.is_stack_address(0, 0x80000010, 0x80000010));
}

TEST_F(TargetAccessTest, FrameRegistersByCodeViewNumber) {
  NTFrame& f = target_.frame();
  X86Registers& r = f.context().registers();
  // Numbered in the order of the register constants, eax first and edi last, so register n must
  // hold n - kCvEax + 1: esi, the seventh, holds 7.
  r.eax = 1, r.ecx = 2, r.edx = 3, r.ebx = 4, r.esp = 5, r.ebp = 6, r.esi = 7, r.edi = 8;
  for (int n = kCvEax; n <= kCvEdi; ++n) {
    ASSERT_NE(f.register_address(n), nullptr) << n;
    EXPECT_EQ(*f.register_address(n), static_cast<std::uint32_t>(n - kCvEax + 1)) << n;
  }
  EXPECT_EQ(f.register_address(25), nullptr);
  EXPECT_EQ(f.register_address(16), nullptr);
  EXPECT_EQ(target_.return_register(), 1u);

  GPtr reg;
  // The GPtr refers to the register's slot in the frame's context, so the store through
  // register_address below shows up in it without another register_gptr call.
  target_.register_gptr(reg, kCvEsi);
  EXPECT_TRUE(reg.is_local());
  EXPECT_EQ(reg.read_long(), 7u);
  *f.register_address(kCvEsi) = 0x12345678;
  EXPECT_EQ(reg.read_short(), 0x5678) << "the GPtr reads the context copy";
}

TEST_F(TargetAccessTest, FrameReturnAddressAndCallSite) {
  NTFrame& f = target_.frame();
  f.context().registers().ebp = kData + 0x100;
  memory_.put_word(kData + 0x104, 0x401234);
  EXPECT_EQ(f.return_address(), 0x401234u);
  // The call site is the return address less the 5 bytes of a near call: 0x401234 - 5 = 0x40122F.
  EXPECT_EQ(f.call_site(), 0x40122Fu);
  f.context().registers().ebp = 0x500;
  EXPECT_EQ(f.return_address(), 0u);
  EXPECT_TRUE(has_fault("ntframe", 67, "Error reading process memory (breakpoint)"));
  EXPECT_TRUE(has_fault("ntframe", 200, "Error reading process memory (print_some_stack)"));
}

TEST_F(TargetAccessTest, TargetGPtrsReadThroughTheCurrentTarget) {
  memory_.put_word(kData + 0x40, 0xCAFEF00D);
  GPtr p;
  EXPECT_TRUE(p.is_null());
  p.set_address(kData + 0x40);
  EXPECT_FALSE(p.is_local());
  EXPECT_EQ(p.read_long(), 0xCAFEF00Du);
  EXPECT_EQ(p.read_short(), 0xF00D);
  EXPECT_TRUE(p.is_readable());
  EXPECT_TRUE(p.is_readable_n(100));
  EXPECT_EQ(p.rm_ptr(), kData + 0x40);
  EXPECT_EQ(p.abs_address(), kData + 0x40);
  GPtr q;
  target_.frame_gptr(q, kData + 0x48, -8);
  EXPECT_TRUE(gptr_equal(p, q));
  q.move_to(0x500);
  EXPECT_FALSE(q.is_readable());
  EXPECT_FALSE(q.is_readable_n(1));
}

TEST_F(TargetAccessTest, GPtrCopiesDoNotOwnTheMapping) {
  GPtr p;
  p.set_address(kData);
  p.pm_ptr();
  EXPECT_TRUE(p.mapped());
  {
    // A copy takes over the address but not the mapping. The scope destroys both copies before p
    // is checked again, so a copy that released p's mapping would show.
    GPtr copy(p);
    EXPECT_FALSE(copy.mapped());
    EXPECT_EQ(copy.rm_ptr(), kData);
    GPtr assigned;
    assigned = p;
    EXPECT_FALSE(assigned.mapped());
  }
  EXPECT_TRUE(p.mapped());
  EXPECT_EQ(p.rm_ptr(), kData);
}

TEST_F(TargetAccessTest, LocalGPtrsHaveNoTargetAddress) {
  std::uint32_t value = 0x01020304;
  GPtr p;
  p.set_local(&value);
  EXPECT_TRUE(p.is_readable());
  EXPECT_EQ(p.read_long(), 0x01020304u);
  EXPECT_EQ(p.abs_address(), 0u);
  // A local GPtr points into the monitor's own memory, so asking for a target address gives 0 and
  // a fault record.
  EXPECT_EQ(p.rm_ptr(), 0u);
  EXPECT_TRUE(has_fault("gptr", 106, "attempt to get rm ptr from pm ptr"));
  std::uint8_t out[4];
  EXPECT_TRUE(p.read_bytes(out, 4));
  EXPECT_EQ(out[0], 0x04);
  // Re-pointed at the target, it reads the target.
  memory_.put_word(kData, 9);
  p.set_address(kData);
  EXPECT_FALSE(p.is_local());
  EXPECT_EQ(p.read_long(), 9u);
}

TEST_F(TargetAccessTest, GPtrComparisonsAreUnsigned) {
  GPtr low, high;
  low.set_address(0x00001000);
  high.set_address(0x80001000);
  EXPECT_TRUE(gptr_less(low, high));
  EXPECT_FALSE(gptr_less(high, low));
  EXPECT_TRUE(gptr_less_equal(low, low));
  EXPECT_FALSE(gptr_equal(low, high));
}

class CurrentTarget : public InTempDir {};

TEST_F(CurrentTarget, WithoutATargetEveryReadFails) {
  set_current_target(nullptr);
  // current_target() can still be used with none set: the object it gives back fails its reads
  // with 0.
  EXPECT_EQ(current_target().read_word(0x1000), 0u);
  GPtr p;
  p.set_address(0x1000);
  EXPECT_FALSE(p.is_readable());
  std::uint8_t saved = 1;
  EXPECT_FALSE(insert_breakpoint(0x1000, saved));
}

// A stop's reads from whole pages: each page is read once, writes through
// the access (and the trap bytes noted) keep the pages true, and memory that
// is not readable as a whole page is read as asked.
TEST_F(TargetAccessTest, AStopsReadsAreServedFromWholePages) {
  target_.cache_reads(true);
  const std::uint32_t values[] = {11, 22, 33};
  put(kData + 0x100, values, sizeof values);
  const int before = memory_.reads();
  EXPECT_EQ(target_.read_word(kData + 0x100), 11u);
  EXPECT_EQ(target_.read_word(kData + 0x104), 22u);
  EXPECT_EQ(target_.read_word(kData + 0x108), 33u);
  EXPECT_EQ(memory_.reads() - before, 1) << "one page read";

  EXPECT_TRUE(target_.write_word(kData + 0x104, 99));
  EXPECT_EQ(target_.read_word(kData + 0x104), 99u);
  const std::uint8_t trap = 0xCC;
  // Written to the memory directly, past target_, so note_written has to put the byte into the
  // cached page; without it the cache would keep the old one.
  memory_.write_memory(kData + 0x108, &trap, 1);
  target_.note_written(kData + 0x108, &trap, 1);
  EXPECT_EQ(target_.read_byte(kData + 0x108), 0xCC);

  // Changed behind the access's back: seen once the pages are forgotten.
  const std::uint32_t changed = 44;
  put(kData + 0x100, &changed, 4);
  EXPECT_EQ(target_.read_word(kData + 0x100), 11u);
  target_.forget_reads();
  EXPECT_EQ(target_.read_word(kData + 0x100), 44u);

  // A region smaller than a page, and a read across the page's end.
  memory_.map(0x30000, 8);
  memory_.put_word(0x30004, 0x5A5A5A5A);
  // The page around 0x30000 cannot be read as a whole, so the read falls back to the four bytes
  // asked for.
  EXPECT_EQ(target_.read_word(0x30004), 0x5A5A5A5Au);
  EXPECT_EQ(target_.read_word(0x30008), 0u);
  memory_.map(0x41000, 0x2000);
  memory_.put_word(0x41FFE, 0x12345678);
  memory_.put_word(0x42002, 0x9ABCDEF0);
  EXPECT_EQ(target_.read_word(0x41FFE), 0x12345678u);
  // Bytes 0x42000 to 0x42003 are 34 12 from the first word and F0 DE from the second, which gives
  // 0xDEF01234.
  EXPECT_EQ(target_.read_word(0x42000), 0xDEF01234u);
}

// ST(0) as the thread context's floating-point save area holds it: ten
// bytes, little-endian, the integer bit of the mantissa explicit.
TEST(X87Extended, TheTenBytesAsADouble) {
  struct Case {
    std::uint64_t mantissa;
    std::uint16_t sign_exponent;
    double expected;
  };
  // The exponent is biased by 0x3FFF and the bit above it is the sign. For 10.0 the mantissa is
  // 1.01 in binary, 1.25, and 0x4002 - 0x3FFF = 3, so 1.25 * 8 = 10.
  const Case cases[] = {
      {0, 0, 0.0},
      {0x8000000000000000ull, 0x3FFF, 1.0},
      {0xC000000000000000ull, 0xBFFF, -1.5},
      {0xC90FDAA22168C000ull, 0x4000, 3.14159265358979311600},
      {0xA000000000000000ull, 0x4002, 10.0},
      {0x8000000000000000ull, 0x7FFF, HUGE_VAL},
      {0x8000000000000000ull, 0xFFFF, -HUGE_VAL},
      {0x8000000000000000ull, 0x7FFE, HUGE_VAL},  // beyond a double
      {0x8000000000000000ull, 0x0001, 0.0},       // below a double
  };
  for (const Case& c : cases) {
    std::uint8_t bytes[10];
    // Bytes 0 to 7 are the mantissa, 8 and 9 sign and exponent. Copying the integers gives the
    // save area's order because the host is little-endian too.
    std::memcpy(bytes, &c.mantissa, 8);
    std::memcpy(bytes + 8, &c.sign_exponent, 2);
    EXPECT_EQ(x87_extended_to_double(bytes), c.expected) << std::hex << c.mantissa << " " << c.sign_exponent;
  }
  // Exponent bits all ones as for infinity, but with fraction bits set: not a number. It equals
  // nothing, itself included, so it cannot be a row of the table.
  std::uint8_t nan[10] = {1, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F};
  EXPECT_TRUE(std::isnan(x87_extended_to_double(nan)));
}

}  // namespace
