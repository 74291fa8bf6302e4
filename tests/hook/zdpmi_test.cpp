// hook's DPMI wrappers over the host and the emulated PC: the ones hook
// does not call itself as well, since they are part of its library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/hook/hook_fixture.h"

namespace {

using hooktest::HookTest;
using dosvm::FarPtr;
namespace fs = std::filesystem;

// Drives the pm_ wrappers first with no DPMI host and then, after host(), against the emulated
// PC's memory, vectors and small DOS programs. Status wrappers return 0 for success and 1 for
// failure, but those that make a pointer or selector return 0 for failure, and pm_ptr_valid
// returns 1 for a usable pointer. Tests using signal.com or regs.com must run it before looking at
// its effects.
class ZdpmiTest : public HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    for (const char* p : {"regs.com", "signal.com"}) {
      fs::copy_file(fs::path(DPMI_TEST_PROGRAMS) / p, drive_ / p);
    }
  }
};

TEST_F(ZdpmiTest, WithoutAHostEveryWrapperFails) {
  uint16_t seg = 0, off = 0, sel = 0;
  uint8_t major = 0, minor = 0, d[8] = {};
  uint32_t address = 0;
  dpmi::RealModeCall regs;
  EXPECT_EQ(pm_get_rm_ivector(0x62, &seg, &off), 1);
  EXPECT_EQ(pm_set_rm_ivector(0x62, 1, 2), 1);
  EXPECT_EQ(pm_alloc_selector(&sel), 1);
  EXPECT_EQ(pm_get_descriptor(0x0F, d), 1);
  EXPECT_EQ(pm_get_rm_callback([](dpmi::RealModeCall&) {}, &address), 1);
  EXPECT_EQ(pm_rm_interrupt(0x66, &regs), 1);
  EXPECT_EQ(pm_protected_ptr(0x12340010), 0u);
  // 0 would mean that a host is there, so 1 is the failing answer here too.
  EXPECT_EQ(pm_dpmi_present(), 1);
  EXPECT_EQ(pm_get_version(&major, &minor), 1);
  EXPECT_EQ(pm_giveup_timeslice(), 1);
  EXPECT_FALSE(pm_read(0x000F0000, d, 1));
}

TEST_F(ZdpmiTest, ProtectedPointersOfRealModeAddresses) {
  host();
  // The argument packs segment 1234h and offset 0010h. The selector's base becomes 0x1234 * 16 =
  // 0x12340 and the offset is kept, which lets pm_real_ptr divide the base by 16 and get the same
  // address back.
  FarPointer p = pm_protected_ptr(0x12340010);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(far_offset(p), 0x10);
  EXPECT_EQ(pm_get_selector_address(far_selector(p)), 0x12340u);
  EXPECT_EQ(pm_real_ptr(p), 0x12340010u);
  EXPECT_EQ(pm_print_selector(far_selector(p)), "ADDR=012340 LIMIT=ffff ACCESS=f2:3PSD-W-");
  EXPECT_EQ(pm_ptr_valid(make_far(far_selector(p), 0xFFFF)), 1);
  EXPECT_EQ(pm_set_selector_limit(far_selector(p), 0x00FF), 0);
  // A limit is the last valid offset, not a size: with 0x00FF, offset 0xFF passes and 0x100 does
  // not.
  EXPECT_EQ(pm_ptr_valid(make_far(far_selector(p), 0x00FF)), 1);
  EXPECT_EQ(pm_ptr_valid(make_far(far_selector(p), 0x0100)), 0);
  // A base beyond the first megabyte has no real-mode address.
  EXPECT_EQ(pm_set_selector_address(far_selector(p), 0x0010, 0x0000), 0);
  // The address went in as high and low word, so 0x0010 and 0x0000 make the base 0x100000.
  EXPECT_EQ(pm_real_ptr(p), 0u);
  EXPECT_EQ(pm_cancel_protected_ptr(p), 0);
  EXPECT_EQ(pm_ptr_valid(p), 0);
  // The selector is already given back, so a second cancel has to fail.
  EXPECT_EQ(pm_cancel_protected_ptr(p), 1);
}

TEST_F(ZdpmiTest, AliasOfACodeSegmentIsWritableData) {
  host();
  uint16_t code = 0;
  ASSERT_EQ(pm_alloc_selector(&code), 0);
  ASSERT_EQ(pm_set_selector_address(code, 0x0002, 0x0000), 0);
  ASSERT_EQ(pm_set_selector_limit(code, 0x0FFF), 0);
  ASSERT_EQ(pm_set_selector_access(code, 0x9A), 0);
  EXPECT_EQ(pm_print_selector(code), "ADDR=020000 LIMIT=0fff ACCESS=9a:0PSC-W-");
  // Protected mode forbids writing through a code selector. The alias has the same base and limit,
  // with access 0x92 instead of 0x9A: the bit that marks code is cleared.
  uint16_t alias = pm_create_cs_alias(code);
  ASSERT_NE(alias, 0);
  EXPECT_EQ(pm_print_selector(alias), "ADDR=020000 LIMIT=0fff ACCESS=92:0PSD-W-");
  EXPECT_TRUE(pm_write(make_far(alias, 0x10), "ok", 2));
  // Base 0x20000 plus 0x10 is real-mode 2000:0010. The low byte comes first, so 'o' is the low
  // half of the word.
  EXPECT_EQ(pc().memory().word(0x2000, 0x10), 'o' | 'k' << 8);
  EXPECT_EQ(pm_create_cs_alias(0x1234), 0);
}

// Kept outside the test because the callback captures nothing; it holds the registers as they were
// before EAX was changed.
dpmi::RealModeCall seen;

// The real-mode side resumes after its INT 60h with AX from the routine.
TEST_F(ZdpmiTest, CallbackThroughTheTrampolineResumesAfterTheInterrupt) {
  host();
  uint32_t address = 0;
  ASSERT_EQ(pm_get_rm_callback(
                [](dpmi::RealModeCall& regs) {
                  seen = regs;
                  regs.eax = 0xBEEF;
                },
                &address),
            0);
  // The callback address is packed like a far pointer: segment in the high word, offset in the low
  // word.
  ASSERT_EQ(pm_set_rm_ivector(0x60, uint16_t(address >> 16), uint16_t(address)), 0);
  run("signal.com");
  EXPECT_EQ(console_.find("bad"), std::string::npos) << console_;
  EXPECT_EQ(seen.ip, seen.edi);  // the interrupt's return address, in DI by the program
  EXPECT_EQ(seen.cs, seen.ds);
  EXPECT_EQ(seen.ebx, 0x2222u);
}

TEST_F(ZdpmiTest, RealModeInterruptsCallsAndTheMultiplex) {
  host();
  run("regs.com");
  // DOS reports 3 in the high byte for a program that stayed resident. Without that, the vectors
  // used below would lead to memory already released.
  ASSERT_EQ(exit_code() >> 8, 3);
  dpmi::RealModeCall regs;
  regs.ebx = 2;
  regs.ecx = 3;
  EXPECT_EQ(pm_rm_interrupt(0x66, &regs), 0);
  EXPECT_EQ(regs.eax, 5u);
  EXPECT_TRUE(regs.flags & 1);  // the handler's carry, not the host's
  // Vector 67h is used as a place to find a procedure's address, which is then called directly,
  // not through an interrupt.
  FarPtr procedure = pc().vector(0x67);
  dpmi::RealModeCall call;
  call.cs = procedure.seg;
  call.ip = procedure.off;
  call.ebx = 7;
  EXPECT_EQ(pm_rm_call(&call), 0);
  EXPECT_EQ(call.eax, 7u);

  // 69h gives the address of the routine to signal and 6Ah that of the word it counts in, so two
  // signals leave 2 there.
  FarPtr counter = pc().vector(0x69), count = pc().vector(0x6A);
  EXPECT_EQ(pm_vm_signal(counter.seg, counter.off), 0);
  EXPECT_EQ(pm_vm_signal(counter.seg, counter.off), 0);
  EXPECT_EQ(pc().memory().word(count.seg, count.off), 2);
  EXPECT_EQ(pm_giveup_timeslice(), 0);
  uint8_t major = 0, minor = 0;
  EXPECT_EQ(pm_dpmi_present(), 0);
  EXPECT_EQ(pm_get_version(&major, &minor), 0);
  EXPECT_EQ(major, 0);
  // Version 0.90 has its minor part as decimal 90, not 9.
  EXPECT_EQ(minor, 90);
}

}  // namespace
