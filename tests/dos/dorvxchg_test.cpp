// The resident exchange dorvxchg on the emulated PC.
#include <gtest/gtest.h>

#include <array>

#include "tests/dos/dos_fixture.h"

namespace {

using dosvm::Block;
using dosvm::FarPtr;
using dosvm::PcState;
using dostest::DosTest;

// This order is also the index order of what vectors() returns: 0 is 60h, 1 is 61h, 2 is 62h.
constexpr uint8_t kSignal = 0x60, kEntry = 0x61, kBlock = 0x62;
// DOS puts the way a program ended in the high byte, 3 for one that stayed resident, and its
// return code in the low byte, here 0. A plain exit with code 1 reads as 1.
constexpr uint16_t kKeptResident = 0x300;
constexpr const char* kInstalling = "Installing Dorv Monitor\r\n";
constexpr const char* kAlready = "Dorv Monitor is already loaded!\r\n";
constexpr const char* kRemoved = "Dorv Monitor has been removed\r\n";

using Vectors = std::array<FarPtr, 3>;

class ExchangeTest : public DosTest {
 protected:
  Vectors vectors() { return {pc().vector(kSignal), pc().vector(kEntry), pc().vector(kBlock)}; }

  // Before installation: 62h says no exchange, the others hold something of
  // their own that removal must give back.
  void claim_before() {
    // Four distinct words, so a removal that mixes up the two vectors, or a segment with an
    // offset, fails the comparison.
    pc().set_vector(kSignal, FarPtr{0x1111, 0x2222});
    pc().set_vector(kEntry, FarPtr{0x3333, 0x4444});
    pc().set_vector(kBlock, FarPtr{0, 0});
  }

  // The program block of the resident copy.
  Block resident() {
    // A program block is owned by its own segment. The environment block has the same owner but
    // another segment, so the test skips it. With two programs resident, the first one in the
    // arena's walk is returned.
    auto kept = owned();
    for (const Block& b : kept) {
      if (b.owner == b.seg()) return b;
    }
    // ASSERT_ macros need a void function, so this records the failure and hands back an empty
    // block.
    ADD_FAILURE() << "nothing resident";
    return Block{};
  }

  // A failed ASSERT_ leaves only this helper; the calling test carries on after it.
  void install() {
    run("dorvxchg.com");
    ASSERT_EQ(console_, kInstalling);
    ASSERT_EQ(exit_code(), kKeptResident);
  }
};

TEST_F(ExchangeTest, InstallPublishesTheWholeBlockResident) {
  claim_before();
  install();
  Block kept = resident();
  FarPtr block = pc().vector(kBlock);
  EXPECT_EQ(block.off, 0);
  EXPECT_GT(block.seg, kept.seg());
  // All 65,536 bytes that hook's selector reaches stay resident.
  EXPECT_LE(uint32_t(block.seg) + 0x1000, uint32_t(kept.seg()) + kept.size);
  EXPECT_EQ(pc().memory().word(block.seg, 4), 1);
  // claim_before() put an address here. Installing clears it to 0:0, the unclaimed state, and
  // keeps the old value for removal to give back.
  EXPECT_EQ(pc().vector(kSignal), (FarPtr{0, 0}));
  EXPECT_EQ(pc().vector(kEntry).seg, kept.seg());
}

TEST_F(ExchangeTest, SecondInstallNeverTouchesAVector) {
  install();
  Vectors set = vectors();
  // Hook is connected: its callback holds 60h.
  pc().set_vector(kSignal, FarPtr{0x5555, 0x0010});
  // The snapshot predates the claim on 60h, so that entry is read again before the second copy
  // starts.
  set[0] = pc().vector(kSignal);
  // Started by hand instead of through run(), which would show the vectors only at the end.
  // Stepping one instruction at a time also catches a vector that is changed and then put back
  // before the exit.
  ASSERT_EQ(pc().start("dorvxchg.com", ""), 0);
  while (pc().state() == PcState::kRunning) {
    pc().run(1);
    ASSERT_EQ(vectors(), set) << "after " << pc().instructions() << " instructions";
  }
  ASSERT_EQ(pc().state(), PcState::kExited) << pc().error();
  // run() was bypassed, so console_ still holds the first installation's text. The console itself
  // has both runs: the first copy's line, then the second copy's two.
  EXPECT_EQ(pc().dos().console(), std::string(kInstalling) + kInstalling + kAlready);
  EXPECT_EQ(exit_code(), 1);
}

TEST_F(ExchangeTest, Int61PassesTheSignalOnOnlyWhen60hIsClaimed) {
  install();
  // The program prints its own verdicts, first with 60h unclaimed and then with a handler on it.
  run("int61.com");
  EXPECT_EQ(console_,
            "block offset ok\r\n"
            "registers kept\r\nmessage id kept ok\r\nwait level kept ok\r\n"
            "unclaimed: no handler ok\r\n"
            "registers kept\r\nmessage id kept ok\r\nwait level kept ok\r\n"
            "claimed: handler once ok\r\n");
}

struct ArgumentCase {
  const char* tail;
  bool removes;
};

// Quotes make the leading blanks of the tail visible in a failure message.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << '"' << c.tail << '"'; }

// Only the first two characters of the first argument count.
const ArgumentCase kArguments[] = {
    {" /r", true}, {" /R", true},  {" /Rx", true}, {"  /r extra", true},
    {" /x", false}, {" r", false}, {" -r", false}, {" x /r", false},
};

class ArgumentTest : public ExchangeTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, RemovesOrInstalls) {
  // A resident copy makes the two outcomes differ: a tail that asks for removal succeeds, and any
  // other takes the installation path and ends with exit code 1.
  install();
  run("dorvxchg.com", GetParam().tail);
  if (GetParam().removes) {
    EXPECT_EQ(console_, kRemoved);
    EXPECT_EQ(exit_code(), 0);
  } else {
    EXPECT_EQ(console_, std::string(kInstalling) + kAlready);
    EXPECT_EQ(exit_code(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentTest, ::testing::ValuesIn(kArguments));

TEST_F(ExchangeTest, AnyOtherFirstArgumentInstalls) {
  // ArgumentTest sees this tail refused because a copy is loaded; without one it installs like an
  // empty tail.
  run("dorvxchg.com", " /x");
  EXPECT_EQ(console_, kInstalling);
  EXPECT_EQ(exit_code(), kKeptResident);
}

TEST_F(ExchangeTest, RemovalPutsTheVectorsBack) {
  claim_before();
  // Vector 62h is 0:0 here, so the later comparison also shows that the exchange is no longer
  // announced.
  Vectors before = vectors();
  install();
  run("dorvxchg.com", " /r");
  EXPECT_EQ(console_, kRemoved);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(vectors(), before);
  // Both the program block and its environment must be gone.
  EXPECT_TRUE(owned().empty());
  // And it can be installed again.
  install();
}

TEST_F(ExchangeTest, RemovalWithoutAResidentCopy) {
  claim_before();
  Vectors before = vectors();
  run("dorvxchg.com", " /r");
  EXPECT_EQ(console_, "Dorv Monitor is not loaded!\r\n");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(vectors(), before);
}

TEST_F(ExchangeTest, RemovalRefusedUnderAnotherResidentProgram) {
  install();
  run("keep.com");
  // Taken after keep.com has ended, so that only what the refused removal does can make a
  // difference.
  Vectors set = vectors();
  Block kept = resident();
  run("dorvxchg.com", " /r");
  EXPECT_EQ(console_, "Cannot remove Dorv Monitor, another program is loaded above it\r\n");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(vectors(), set);
  EXPECT_EQ(resident().seg(), kept.seg());
}

TEST_F(ExchangeTest, RemovalRefusedWhileHookHoldsVector60h) {
  claim_before();
  Vectors before = vectors();
  install();
  pc().set_vector(kSignal, FarPtr{0x5555, 0x0010});
  Vectors set = vectors();
  run("dorvxchg.com", " /r");
  EXPECT_EQ(console_, "Cannot remove Dorv Monitor, it is in use\r\n");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(vectors(), set);
  // set[2] is vector 62h. The refused removal leaves the word at offset 4 of the block at 1, as
  // installation set it.
  EXPECT_EQ(pc().memory().word(set[2].seg, 4), 1);

  // Hook disconnected.
  pc().set_vector(kSignal, FarPtr{0, 0});
  // With 60h at 0:0 again the removal goes through, and 60h gets the value from before
  // installation, not the zero it holds now.
  run("dorvxchg.com", " /r");
  EXPECT_EQ(console_, kRemoved);
  EXPECT_EQ(vectors(), before);
}

TEST_F(ExchangeTest, InstallWithoutRoomForTheBlockChangesNothing) {
  claim_before();
  Vectors before = vectors();
  // The exchange runs as a child of crowd.com, so the console mixes the lines of both. 8 is the
  // DOS error for insufficient memory, and the exec 0 after it belongs to the parent.
  run("crowd.com");
  EXPECT_EQ(console_,
            "crowd 0\r\n" + std::string(kInstalling) +
                "Failed to install Dorv Monitor,[8]\r\nexec 0\r\n");
  EXPECT_EQ(vectors(), before);
  EXPECT_TRUE(owned().empty());
}

}  // namespace
