// The saved frame's layout is what the processor leaves: a handler's PUSHA,
// PUSH DS, PUSH ES under the interrupt's IP, CS and FLAGS.
#include <gtest/gtest.h>

#include <array>

#include "dos/z_ms_rmi.h"
#include "tests/dos/dos_fixture.h"

namespace {

using dosvm::Reg;

class FrameTest : public dostest::DosTest {};

TEST_F(FrameTest, SlotsHoldTheRegistersTheProcessorPushed) {
  uint16_t ss = 0, at = 0, sp_at_break = 0;
  std::array<uint8_t, saved_frame::kSize> frame{};
  pc().set_vector(0x66, pc().add_host_entry([&] {
    ss = pc().reg(Reg::kSS);
    at = uint16_t(pc().reg(Reg::kSP) + 6);  // above INT 66h's own frame
    // The program's later calls reuse the stack below its SP.
    pc().memory().read(ss, at, frame.data(), frame.size());
    pc().interrupt_return(-1);
  }));
  ASSERT_EQ(pc().start("frame.com", ""), 0);
  uint16_t psp = pc().dos().current_psp();
  sp_at_break = uint16_t(pc().reg(Reg::kSP) - 6);
  ASSERT_EQ(pc().run(), dosvm::PcState::kExited) << pc().error();
  ASSERT_EQ(ss, psp);

  using namespace saved_frame;
  struct Slot {
    uint16_t offset;
    uint16_t value;
  };
  const Slot kSlots[] = {
      {kES, 0x0ABC}, {kDS, psp},    {kDI, 0x6666},      {kSI, 0x5555}, {kBP, 0x7777},
      {kSP, sp_at_break}, {kBX, 0x2222}, {kDX, 0x4444}, {kCX, 0x3333}, {kAX, 0x1111},
      {kIP, 0x0141}, {kCS, psp},
  };
  for (const Slot& s : kSlots) {
    EXPECT_EQ(frame[s.offset] | frame[s.offset + 1] << 8, s.value) << "offset " << s.offset;
  }
  EXPECT_NE(frame[kFlags + 1] << 8 & dosvm::kInterruptFlag, 0);
  EXPECT_EQ(at + kSize, sp_at_break + 6);
}

}  // namespace
