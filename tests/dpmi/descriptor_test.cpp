// The DPMI host's descriptors over plain memory: allocation, the services
// that set and read them, and the checks of every access through them.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dpmi/host.h"

namespace {

using dpmi::Host;
using dpmi::HostConfig;
using dpmi::RealAddress;
using dpmi::RealModeCall;

// A megabyte and nothing behind it.
class PlainMemory final : public dpmi::RealMode {
 public:
  // Starts as zeros, so a successful read of untouched memory gives zeros. Tests also look at the
  // bytes directly, past the host.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000);

  bool read(uint32_t linear, void* out, size_t size) override {
    // The first test keeps the subtraction from wrapping, and comparing the size with the room
    // left avoids a sum that could overflow. At 0xFFFFF one byte is left, so a size of 2 is
    // refused; a size of 0 is accepted even at 0x100000.
    if (linear > bytes.size() || size > bytes.size() - linear) return false;
    std::memcpy(out, bytes.data() + linear, size);
    return true;
  }
  bool write(uint32_t linear, const void* in, size_t size) override {
    // Checked before copying, so a write that does not fit changes nothing.
    if (linear > bytes.size() || size > bytes.size() - linear) return false;
    std::memcpy(bytes.data() + linear, in, size);
    return true;
  }
  // Descriptors need only read and write. The rest of the interface reports failure or does
  // nothing.
  RealAddress vector(uint8_t) override { return {}; }
  void set_vector(uint8_t, RealAddress) override {}
  bool interrupt(uint8_t, RealModeCall&) override { return false; }
  bool far_call(RealModeCall&) override { return false; }
  bool reserve_callback(Entry, RealAddress&) override { return false; }
  void release_callback(RealAddress) override {}
};

class DescriptorTest : public ::testing::Test {
 protected:
  HostConfig config(uint16_t descriptors = 8) {
    HostConfig c;
    c.descriptors = descriptors;
    // The callback holds a pointer to the fixture, so a host must not outlive it; the tests keep
    // theirs as local variables.
    c.on_violation = [this](const std::string& text) { seen_.push_back(text); };
    return c;
  }

  uint16_t allocate(Host& host) {
    uint16_t sel = 0;
    EXPECT_TRUE(host.allocate_descriptors(1, sel));
    return sel;
  }

  PlainMemory memory_;
  std::vector<std::string> seen_;
};

TEST_F(DescriptorTest, StructureIsFiftyBytesInTheHostsOrder) {
  // The values are chosen so that, stored low byte first, every byte equals its own offset: edi
  // 0x03020100 gives 00 01 02 03, and ss 0x3130 ends the structure with byte 0x31, the fiftieth. A
  // field in the wrong place, order or width breaks the run.
  RealModeCall r;
  r.edi = 0x03020100;
  r.esi = 0x07060504;
  r.ebp = 0x0B0A0908;
  r.reserved = 0x0F0E0D0C;
  r.ebx = 0x13121110;
  r.edx = 0x17161514;
  r.ecx = 0x1B1A1918;
  r.eax = 0x1F1E1D1C;
  r.flags = 0x2120;
  r.es = 0x2322;
  r.ds = 0x2524;
  r.fs = 0x2726;
  r.gs = 0x2928;
  r.ip = 0x2B2A;
  r.cs = 0x2D2C;
  r.sp = 0x2F2E;
  r.ss = 0x3130;
  uint8_t bytes[dpmi::kRealModeCallSize];
  dpmi::store(r, bytes);
  for (size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], i) << "byte " << i;
  // The way back must restore all fields, the reserved one included.
  EXPECT_EQ(dpmi::load(bytes), r);
}

TEST_F(DescriptorTest, AllocationIsConsecutiveAndBounded) {
  // Room for four: the requests for one and for three use it up, so a further one must fail. A
  // request for none is refused as well.
  Host host(memory_, config(4));
  uint16_t one = 0, three = 0, more = 0;
  ASSERT_TRUE(host.allocate_descriptors(1, one));
  ASSERT_TRUE(host.allocate_descriptors(3, three));
  // A selector's low three bits hold privilege and table, so the index starts at bit 3 and
  // neighbours differ by 8. The run of three is three, three + 8 and three + 16.
  EXPECT_EQ(three % 8, one % 8);
  EXPECT_NE(three, one);
  EXPECT_FALSE(host.allocate_descriptors(1, more));
  EXPECT_FALSE(host.allocate_descriptors(0, more));

  // Freed in the middle: a run of two does not fit the hole of one.
  ASSERT_TRUE(host.free_descriptor(uint16_t(three + 8)));
  // Freeing the same selector twice is refused.
  EXPECT_FALSE(host.free_descriptor(uint16_t(three + 8)));
  EXPECT_FALSE(host.allocate_descriptors(2, more));
  ASSERT_TRUE(host.allocate_descriptors(1, more));
  // One descriptor fits the hole exactly, so the freed selector comes back.
  EXPECT_EQ(more, three + 8);

  // Each of the three is usable on its own.
  for (uint16_t sel : {three, uint16_t(three + 8), uint16_t(three + 16)}) {
    // Setting a base succeeds only for an allocated selector, which makes it a test of each one.
    EXPECT_TRUE(host.set_segment_base(sel, 0x1000)) << std::hex << sel;
  }
}

TEST_F(DescriptorTest, ServicesRefuseASelectorThatIsNotAllocated) {
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  ASSERT_TRUE(host.free_descriptor(sel));
  uint32_t base = 0;
  std::array<uint8_t, 8> raw{};
  uint16_t alias = 0;
  // The freed selector, the null selector, the freed one with bit 2 cleared so that it names the
  // global table, and one whose index lies far beyond the eight descriptors.
  for (uint16_t bad : {sel, uint16_t(0), uint16_t(sel & ~4), uint16_t(0xFFFF)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(host.free_descriptor(bad));
    EXPECT_FALSE(host.get_segment_base(bad, base));
    EXPECT_FALSE(host.set_segment_base(bad, 0));
    EXPECT_FALSE(host.set_segment_limit(bad, 0));
    EXPECT_FALSE(host.set_access_rights(bad, 0xF2, 0));
    EXPECT_FALSE(host.create_alias(bad, alias));
    EXPECT_FALSE(host.get_descriptor(bad, raw));
  }
}

TEST_F(DescriptorTest, FreshDescriptorIsAnEmptyDataSegment) {
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  std::array<uint8_t, 8> raw{};
  ASSERT_TRUE(host.get_descriptor(sel, raw));
  // Base and limit are 0, and 0xF2 in byte 5 means present, privilege level 3, writable data. A
  // limit of 0 still covers one byte, because the limit is the last valid offset.
  EXPECT_EQ(raw, (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0xF2, 0, 0}));
}

struct LimitCase {
  uint32_t limit;
  bool accepted;
  uint8_t byte6;  // limit bits 16-19 and granularity
  uint16_t low;   // limit bits 0-15 as stored
};

// A descriptor has 20 bits for the limit. Larger ones are stored in 4 KiB pages with bit 0x80 of
// byte 6 set, which works only if the low 12 bits are all ones: 0x1FFFFF becomes page limit 0x1FF,
// while 0x1FFFFE and 0x100000 cannot be expressed and are refused.
const LimitCase kLimits[] = {
    {0x0000, true, 0x00, 0x0000},     {0xFFFF, true, 0x00, 0xFFFF},
    {0x10000, true, 0x01, 0x0000},    {0xFFFFF, true, 0x0F, 0xFFFF},
    {0x1FFFFF, true, 0x80, 0x01FF},   {0xFFFFFFFF, true, 0x8F, 0xFFFF},
    {0x100000, false, 0, 0},          {0x1FFFFE, false, 0, 0},
};

TEST_F(DescriptorTest, LimitsAboveOneMegabyteArePageGranular) {
  for (const LimitCase& c : kLimits) {
    SCOPED_TRACE(c.limit);
    // A new host for each case, so no limit is set over an earlier one.
    Host host(memory_, config());
    uint16_t sel = allocate(host);
    ASSERT_EQ(host.set_segment_limit(sel, c.limit), c.accepted);
    if (!c.accepted) continue;
    std::array<uint8_t, 8> raw{};
    ASSERT_TRUE(host.get_descriptor(sel, raw));
    EXPECT_EQ(raw[0] | raw[1] << 8, c.low);
    EXPECT_EQ(raw[6], c.byte6);
  }
}

TEST_F(DescriptorTest, BaseAndRightsAreWhereTheDescriptorKeepsThem) {
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  ASSERT_TRUE(host.set_segment_base(sel, 0x12345678));
  ASSERT_TRUE(host.set_segment_limit(sel, 0xFFFF));
  ASSERT_TRUE(host.set_access_rights(sel, 0xB2, 0x40));
  uint32_t base = 0;
  ASSERT_TRUE(host.get_segment_base(sel, base));
  EXPECT_EQ(base, 0x12345678u);
  std::array<uint8_t, 8> raw{};
  ASSERT_TRUE(host.get_descriptor(sel, raw));
  // The base is split: its low three bytes are in bytes 2 to 4 and its top byte, 0x12, is in byte
  // 7. Byte 6 shares the flags 0x40 with limit bits 16-19, which are 0 here.
  EXPECT_EQ(raw, (std::array<uint8_t, 8>{0xFF, 0xFF, 0x78, 0x56, 0x34, 0xB2, 0x40, 0x12}));

  // Neither a system descriptor nor extended bit 5.
  EXPECT_FALSE(host.set_access_rights(sel, 0x82, 0));
  EXPECT_FALSE(host.set_access_rights(sel, 0xF2, 0x20));
  // The refused calls must leave the rights from before in place.
  ASSERT_TRUE(host.get_descriptor(sel, raw));
  EXPECT_EQ(raw[5], 0xB2);
  EXPECT_EQ(raw[6], 0x40);
}

TEST_F(DescriptorTest, GranularityOfTheRightsKeepsTheStoredLimit) {
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  ASSERT_TRUE(host.set_segment_limit(sel, 0x000F));
  // The stored limit 0x0F now counts pages, and the low 12 bits count as ones: 0x0F << 12 | 0xFFF
  // is 0xFFFF. That is why the next two reads part at 0x10000.
  ASSERT_TRUE(host.set_access_rights(sel, 0xF2, 0x80));
  uint8_t b = 0;
  EXPECT_TRUE(host.read(sel, 0xFFFF, &b, 1));
  EXPECT_FALSE(host.read(sel, 0x10000, &b, 1));
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(DescriptorTest, AliasIsWritableDataOverTheSameMemory) {
  Host host(memory_, config());
  uint16_t code = allocate(host);
  ASSERT_TRUE(host.set_segment_base(code, 0x20000));
  ASSERT_TRUE(host.set_segment_limit(code, 0x1FFF));
  ASSERT_TRUE(host.set_access_rights(code, 0xFA, 0));  // execute and read
  uint16_t alias = 0;
  ASSERT_TRUE(host.create_alias(code, alias));
  EXPECT_NE(alias, code);
  std::array<uint8_t, 8> c{}, a{};
  ASSERT_TRUE(host.get_descriptor(code, c));
  ASSERT_TRUE(host.get_descriptor(alias, a));
  EXPECT_EQ(a[5], 0xF2);
  // Only the rights may differ. With that byte made equal, one comparison covers base, limit and
  // flags.
  a[5] = c[5];
  EXPECT_EQ(a, c);

  uint16_t word = 0x5AA5;
  // The last word inside the limit 0x1FFF. Base 0x20000 puts it at 0x21FFE, low byte first.
  EXPECT_TRUE(host.write(alias, 0x1FFE, &word, 2));
  EXPECT_EQ(memory_.bytes[0x21FFE], 0xA5);
  EXPECT_EQ(memory_.bytes[0x21FFF], 0x5A);
  uint16_t back = 0;
  // Read through the code selector, which cannot be written, to show that both reach the same
  // bytes.
  EXPECT_TRUE(host.read(code, 0x1FFE, &back, 2));
  EXPECT_EQ(back, 0x5AA5);
  EXPECT_TRUE(seen_.empty());
}

// In an expand-down segment the valid offsets lie above the limit, up to 0xFFFF, or up to 4 GiB
// with the flag 0x40. Limit 0x7FFF therefore allows 0x8000 bytes at 0x8000 and refuses offset
// 0x7FFF. A descriptor may also allow what the memory lacks: 0xFFFF0 + 0x0F is the last byte of
// the megabyte, so a word there fails. For the 4 GiB case, 0xFFFFFFF0 + 0x20 no longer fits in 32
// bits.
struct AccessCase {
  const char* name;
  uint8_t rights, extended;
  uint32_t base, limit, offset;
  size_t size;
  bool writing;
  // A part of the expected violation text, not the whole of it.
  const char* refusal;  // nullptr: allowed
};

// Base 0xF0000 unless a case says otherwise: the top 64 KiB of the memory.
const AccessCase kAccesses[] = {
    {"first byte", 0xF2, 0, 0xF0000, 0xFFFF, 0, 1, false, nullptr},
    {"last byte", 0xF2, 0, 0xF0000, 0xFFFF, 0xFFFF, 1, true, nullptr},
    {"nothing at all past the limit", 0xF2, 0, 0xF0000, 0x0FFF, 0x5000, 0, false, nullptr},
    {"one past the limit", 0xF2, 0, 0xF0000, 0x0FFF, 0x1000, 1, false, "beyond limit FFF"},
    {"word across the limit", 0xF2, 0, 0xF0000, 0x0FFF, 0x0FFF, 2, true, "beyond limit FFF"},
    {"block straddling the limit", 0xF2, 0, 0xF0000, 0xFFFF, 0xFFF0, 0x20, false,
     "beyond limit FFFF"},
    {"huge offset", 0xF2, 0, 0xF0000, 0xFFFF, 0xFFFFFFFF, 1, false, "beyond limit FFFF"},
    {"limit 0 holds one byte", 0xF2, 0, 0xF0000, 0, 0, 1, false, nullptr},
    {"limit 0 not two", 0xF2, 0, 0xF0000, 0, 0, 2, false, "beyond limit 0"},
    {"read-only data read", 0xF0, 0, 0xF0000, 0xFFFF, 0x10, 4, false, nullptr},
    {"read-only data written", 0xF0, 0, 0xF0000, 0xFFFF, 0x10, 4, true, "segment not writable"},
    {"code read", 0xFA, 0, 0xF0000, 0xFFFF, 0x10, 4, false, nullptr},
    {"code written", 0xFA, 0, 0xF0000, 0xFFFF, 0x10, 4, true, "segment not writable"},
    {"execute-only code read", 0xF8, 0, 0xF0000, 0xFFFF, 0x10, 4, false,
     "code segment not readable"},
    {"not present", 0x72, 0, 0xF0000, 0xFFFF, 0x10, 4, false, "segment not present"},
    {"expand-down above the limit", 0xF6, 0, 0xE0000, 0x7FFF, 0x8000, 0x8000, true, nullptr},
    {"expand-down at the limit", 0xF6, 0, 0xE0000, 0x7FFF, 0x7FFF, 1, false,
     "outside expand-down limit 7FFF"},
    {"expand-down past 64 KiB", 0xF6, 0, 0xE0000, 0x7FFF, 0xFFFF, 2, false,
     "outside expand-down limit 7FFF"},
    {"expand-down big past 64 KiB", 0xF6, 0x40, 0xE0000, 0x7FFF, 0xFFFF, 2, false, nullptr},
    {"past the memory", 0xF2, 0, 0xFFFF0, 0xFFFF, 0x0F, 2, false, "no memory there"},
    {"beyond 4 GiB", 0xF2, 0x80, 0xFFFFFFF0, 0xFFFFFFFF, 0x20, 1, false, "beyond 4 GiB"},
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessTest : public DescriptorTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, IsCheckedAgainstTheDescriptor) {
  const AccessCase& c = GetParam();
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  ASSERT_TRUE(host.set_segment_base(sel, c.base));
  ASSERT_TRUE(host.set_segment_limit(sel, c.limit));
  // Rights go last, since their extended byte also sets the granularity for the limit already
  // stored. The 4 GiB case passes 0x80 to go with its page-granular limit.
  ASSERT_TRUE(host.set_access_rights(sel, c.rights, c.extended));
  // Memory holds zeros, so 0x77 tells the outcomes apart: a read replaces it with zeros, and a
  // write must leave the caller's buffer alone.
  std::vector<uint8_t> data(c.size, 0x77);
  std::vector<uint8_t> before = memory_.bytes;
  bool ok = c.writing ? host.write(sel, c.offset, data.data(), c.size)
                      : host.read(sel, c.offset, data.data(), c.size);
  EXPECT_EQ(ok, c.refusal == nullptr);
  if (c.refusal == nullptr) {
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(data, std::vector<uint8_t>(c.size, c.writing ? 0x77 : 0));
    return;
  }
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(c.refusal), std::string::npos) << seen_[0];
  // The host's own list and the callback must have received the same texts.
  EXPECT_EQ(host.violations(), seen_);
  // Nothing written; a refused read gives zeros.
  EXPECT_TRUE(memory_.bytes == before);
  if (!c.writing) {
    EXPECT_EQ(data, std::vector<uint8_t>(c.size, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Accesses, AccessTest, ::testing::ValuesIn(kAccesses),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // Blanks and hyphens become underscores, as test names need, so two
                             // case names must not differ in those alone. The cast is there
                             // because isalnum is undefined for negative characters.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(DescriptorTest, ViolationTextNamesTheAccess) {
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  uint32_t value = 0;
  // A fresh descriptor has limit 0, so offset 0x10 is beyond it without further setup.
  EXPECT_FALSE(host.write(sel, 0x10, &value, 4));
  ASSERT_EQ(seen_.size(), 1u);
  char expected[80];
  std::snprintf(expected, sizeof expected, "write of 4 bytes at %04X:00000010: beyond limit 0",
                sel);
  EXPECT_EQ(seen_[0], expected);
}

TEST_F(DescriptorTest, FreedSelectorReachesNothing) {
  Host host(memory_, config());
  uint16_t sel = allocate(host);
  // With this limit offset 0 would be readable, so the refusal can only come from freeing the
  // selector.
  ASSERT_TRUE(host.set_segment_limit(sel, 0xFFFF));
  ASSERT_TRUE(host.free_descriptor(sel));
  // Starts at 1 so that the zero a refused read leaves behind can be seen.
  uint8_t b = 1;
  EXPECT_FALSE(host.read(sel, 0, &b, 1));
  EXPECT_EQ(b, 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find("no such selector"), std::string::npos);
}

}  // namespace
