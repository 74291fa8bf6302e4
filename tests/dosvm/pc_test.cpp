// The emulated PC running small nasm programs from programs/. Most programs
// check themselves and print one line per check; the table holds what the
// console must show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/dosvm/dos.h"
#include "platform/dosvm/pc.h"
#include "util/format.h"

namespace fs = std::filesystem;
using dosvm::Block;
using dosvm::Pc;
using dosvm::PcConfig;
using dosvm::PcState;
using dosvm::Reg;

#include "tests/dosvm/drive.h"

namespace {

// Each test has a drive C: of its own holding every program.
class PcTest : public ::testing::Test {
 protected:
  void SetUp() override { drive_ = dosvmtest::make_test_drive({DOSVM_PROGRAMS}); }

  // The PC is built on the first call, with the drive and budget of that moment. A test that wants
  // another budget_ must set it before its first pc() or run(). Later calls return the same PC, so
  // resident programs and console text carry over from one run to the next.
  Pc& pc() {
    if (!pc_) pc_ = std::make_unique<Pc>(PcConfig{drive_, budget_});
    return *pc_;
  }

  // A program that fails to load is not run; the state returned is then the one that start() left.
  PcState run(const std::string& program, const std::string& tail = "") {
    int err = pc().start(program, tail);
    EXPECT_EQ(err, 0) << program;
    return err ? pc().state() : pc().run();
  }

  // The walk follows the chain of memory control blocks, free ones included, and gives 0 when the
  // chain is intact.
  std::vector<Block> blocks() {
    std::vector<Block> out;
    EXPECT_EQ(pc().dos().arena().walk(out), 0);
    return out;
  }

  // Binary mode keeps the bytes as the program wrote them. A file that is missing gives an empty
  // string, so a test that cares must check for existence itself.
  std::string host_file(const std::string& name) {
    std::ifstream in(drive_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path drive_;
  // The number of instructions the PC may execute before it stops a program as runaway.
  uint64_t budget_ = 2'000'000;
  std::unique_ptr<Pc> pc_;
};

struct ProgramCase {
  const char* program;
  const char* console;
  int exit_code;
};

// Four-digit numbers after a 1 are DOS error codes: 0001 invalid function, 0002 file not found,
// 0003 path not found, 0008 insufficient memory, 0009 invalid block, 000B bad format.
const ProgramCase kPrograms[] = {
    {"interrupts.com",
     "int3 ip ok\r\nint3 cs ok\r\nint 80h ip ok\r\nint 80h handler TF IF ok\r\n"
     "int 80h frame IF ok\r\nint 80h result ok\r\nint 81h returned\r\n",
     0},
    {"trap.com",
     "traps ok\r\ntrap ip ok\r\ninstructions before the trap ok\r\nframe TF ok\r\nafter ok\r\n", 0},
    {"services.com",
     "through the table\r\nclaimed 21h saw the call ok\r\nvector 60h offset ok\r\n"
     "vector 60h segment ok\r\nget psp ok\r\nset psp ok\r\nby handle\r\nwrite to 1 0 000B\r\n"
     "write nothing to 2 0 0000\r\nfunction 30h 1 0001\r\nload mode 5 1 0001\r\n",
     0x42},
    {"memory.com",
     "shrink self 0\r\nblock follows ours ok\r\nblock owner ok\r\nblock size ok\r\n"
     "block header ok\r\ntoo much 1 0008\r\ngrow too much 1 0008\r\nroom of block ok\r\n"
     "shrink block 0\r\nlargest after shrink ok\r\nall of it and back 0\r\nfree block 0\r\n"
     "free inside a block 1 0009\r\nfree 1234h 1 0009\r\n",
     0},
    {"parent.com",
     "shrink 0\r\nload 0\r\npsp 16h parent ok\r\npsp 0Ah offset ok\r\npsp 0Ah segment ok\r\n"
     "psp 80h length ok\r\npsp 80h end ok\r\npsp 00h ok\r\nenvironment owner ok\r\n"
     "entry cs ok\r\nentry ip ok\r\nstack ss ok\r\nstack sp ok\r\n"
     "child tail= hello\r\nchild name=C:\\CHILD.COM\r\n"
     "parent current again ok\r\nvector 22h ok\r\nvector 23h back ok\r\nchild blocks freed ok\r\n"
     "mz relocated ok\r\nmz psp ok\r\nmz sp ok\r\n"
     "exec mz 0\r\nsp kept ok\r\nsi kept ok\r\ndi kept ok\r\nbp kept ok\r\n"
     "parent current after exec ok\r\n"
     "missing 1 0002\r\nbad format 1 000B\r\noff C: 1 0003\r\nno memory 1 0008\r\n",
     0},
    {"ret.com", "ret\r\n", 0},
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.program; }

class ProgramTest : public PcTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramTest, ConsoleAndExitCode) {
  const ProgramCase& c = GetParam();
  // The console goes into the failure message because the programs report their own checks there.
  ASSERT_EQ(run(c.program), PcState::kExited) << pc().error() << "\n" << pc().dos().console();
  EXPECT_EQ(pc().dos().console(), c.console);
  EXPECT_EQ(pc().dos().exit_code(), c.exit_code);
  // Whatever a program allocated goes with it.
  auto after = blocks();
  // A single ownerless block means that what was freed has been joined again, not merely marked
  // free.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].owner, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // extension is cut off: interrupts.com becomes interrupts.
                           std::string name = info.param.program;
                           return name.substr(0, name.find('.'));
                         });

TEST_F(PcTest, FilesStayOnDriveC) {
  ASSERT_EQ(run("files.com"), PcState::kExited) << pc().error();
  std::string off_c;
  // The program tries five names that lead off the drive, and both calls on each must give error
  // 3.
  for (int i = 0; i < 5; ++i) off_c += "create off C: 1 0003\r\ndelete off C: 1 0003\r\n";
  EXPECT_EQ(pc().dos().console(),
            "create 0 0005\r\nwrite 0 0005\r\nclose 0\r\nclose again 1 0006\r\n"
            "open for writing 0 0005\r\nwrite over 0 0001\r\nopen mode 7 1 000C\r\n"
            "delete 0\r\ndelete again 1 0002\r\nopen missing 1 0002\r\n"
            "create C:\\.\\KEPT.TXT 0 0005\r\n" +
                off_c + "write to 9 1 0006\r\n");
  // Five bytes were written, then one more over the start after reopening. The file still has
  // five, so opening for writing must not truncate it.
  EXPECT_EQ(host_file("OUT.TXT"), "Jello");
  EXPECT_TRUE(fs::exists(drive_ / "KEPT.TXT"));
  EXPECT_FALSE(fs::exists(drive_ / "GONE.TXT"));
  EXPECT_FALSE(fs::exists(drive_.parent_path() / "ESCAPE.TXT"));
  // The search is for a part of the name, because a host that takes a backslash as an ordinary
  // character could have made a file whose name contains the whole DOS path.
  for (const auto& e : fs::recursive_directory_iterator(drive_)) {
    EXPECT_EQ(e.path().filename().string().find("ESCAPE"), std::string::npos) << e.path();
  }
}

TEST_F(PcTest, KeepFindRemove) {
  // The five runs share one PC and depend on their order: install, a second copy that gives way,
  // find, remove, and a removal that finds nothing.
  ASSERT_EQ(run("tsr.com"), PcState::kExited) << pc().error();
  EXPECT_EQ(pc().dos().exit_code(), 0x300);
  // Its environment and its program block stay.
  auto kept = blocks();
  // In order: the environment, the program block and the free rest. The first two are both owned
  // by the program block's segment.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].owner, kept[1].seg());
  EXPECT_EQ(kept[0].owner, kept[1].seg());

  ASSERT_EQ(run("tsr.com"), PcState::kExited) << pc().error();
  EXPECT_EQ(pc().dos().exit_code(), 1);
  ASSERT_EQ(run("tsr.com", " f"), PcState::kExited) << pc().error();
  ASSERT_EQ(run("tsr.com", " r"), PcState::kExited) << pc().error();
  auto after = blocks();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].owner, 0);
  ASSERT_EQ(run("tsr.com", " r"), PcState::kExited) << pc().error();
  // The console collects the text of all five runs. The second run finds the first copy and is
  // refused when it tries to keep itself.
  EXPECT_EQ(pc().dos().console(),
            "find before keep 1 0002\r\n"
            "find before keep 0 0000\r\nkeep 1 0001\r\n"
            "find 0 0000\r\nremove 0 0000\r\nremove 1 0002\r\n");
}

TEST_F(PcTest, RemovalRefusedUnderAnotherProgramsBlock) {
  // One program goes through the whole sequence: the removal is refused with error 3 at first and
  // accepted later, after which the find fails with error 2.
  ASSERT_EQ(run("above.com"), PcState::kExited) << pc().error();
  EXPECT_EQ(pc().dos().console(),
            "find before keep 1 0002\r\ninstall 0\r\nremove 1 0003\r\nremove 0 0000\r\n"
            "find 1 0002\r\n");
}

TEST_F(PcTest, KeepWithFunction31h) {
  ASSERT_EQ(run("tsr.com", " k"), PcState::kExited) << pc().error();
  // High byte 3 for staying resident, low byte 5 for the return code the program gave.
  EXPECT_EQ(pc().dos().exit_code(), 0x305);
  auto kept = blocks();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].owner, kept[1].seg());
  // The block is cut down to what was kept: 0x20 paragraphs of 16 bytes, or 512 bytes.
  EXPECT_EQ(kept[1].size, 0x20);
}

TEST_F(PcTest, EachProgramRunsItsOwnCodeWhereAnotherRan) {
  // Memory is free again after the first program, so the second loads over it. Instructions
  // remembered from the first would show as its text and its exit code 1.
  ASSERT_EQ(run("first.com"), PcState::kExited) << pc().error();
  EXPECT_EQ(pc().dos().exit_code(), 1);
  ASSERT_EQ(run("second.com"), PcState::kExited) << pc().error();
  EXPECT_EQ(pc().dos().exit_code(), 2);
  EXPECT_EQ(pc().dos().console(), "first\r\nsecond\r\n");
}

// An MZ header of the given fields (words from offset 2 on) and total size.
std::string mz(std::initializer_list<uint16_t> words, size_t size) {
  // Fields not given stay zero. The size must leave room for the signature and all the words,
  // since the loop does not check: 15 words need 32 bytes.
  std::string b(size, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  size_t at = 2;
  for (uint16_t w : words) {
    // Low byte first, as the header stores its words: 0x0200 becomes 00 02.
    b[at++] = char(w);
    b[at++] = char(w >> 8);
  }
  return b;
}

// How the limits are met: 4 pages of 512 bytes do not fit in a 0x40-byte file, and a 4-byte
// relocation entry at 0x3E ends at 0x42. Behind a 2-paragraph header 0x20 bytes of image remain,
// so a word to relocate at 0x1F runs over the end while one at 0x1E just fits. A file without MZ
// loads as a COM program whatever its name, up to 0xFF00 bytes.
struct LoadCase {
  const char* name;
  std::string bytes;
  int error;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Words after "MZ": bytes on the last page, pages, relocations, header
// paragraphs, min and max allocation, SS, SP, checksum, IP, CS, table offset.
const LoadCase kLoads[] = {
    {"missing", "", 2},
    {"short_header", "MZ\x10", 11},
    {"pages_past_the_file", mz({0, 4, 0, 2}, 0x40), 11},
    {"header_past_the_image", mz({0x40, 1, 0, 8}, 0x40), 11},
    {"last_page_count_over_511", mz({512, 1, 0, 2}, 0x400), 11},
    {"relocation_table_past_the_file", mz({0x40, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0x3E}, 0x40), 11},
    {"relocation_past_the_image",
     mz({0x40, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0x1F, 0}, 0x40), 11},
    {"com_over_65280_bytes", std::string(0xFF01, '\x90'), 11},
    {"larger_than_memory", std::string(0xA0001, '\x90'), 8},
    {"relocated_in_the_image",
     mz({0x40, 1, 1, 2, 0, 0, 0, 0x20, 0, 0, 0, 0x1C, 0, 0x1E, 0}, 0x40), 0},
};

class LoadTest : public PcTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, FailedLoadLeavesNothing) {
  const LoadCase& c = GetParam();
  // Empty bytes stand for no file at all. The temporary stream is closed at the end of this
  // statement, so the file is complete before the PC opens it.
  if (!c.bytes.empty()) std::ofstream(drive_ / "PROG.EXE", std::ios::binary) << c.bytes;
  EXPECT_EQ(pc().start("PROG.EXE", ""), c.error);
  // The accepted case ends here: it shows that the last valid relocation loads, and its program is
  // never run.
  if (c.error == 0) return;
  EXPECT_EQ(pc().state(), PcState::kIdle);
  auto after = blocks();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].owner, 0);
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadTest, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PcTest, StartOffDriveCIsError3) {
  // Error 3, path not found, and not 2: the path is refused before the file matters.
  EXPECT_EQ(pc().start("..\\files.com", ""), 3);
  EXPECT_EQ(pc().start("A:\\files.com", ""), 3);
  EXPECT_EQ(pc().state(), PcState::kIdle);
}

struct StopCase {
  const char* program;
  const char* error;  // %04X takes the program's PSP
};

// The wildtop case shows that addresses do not wrap at one megabyte: FFFF:0010 is 0xFFFF0 + 0x10 =
// 0x100000, not 0.
const StopCase kStops[] = {
    {"runaway.com", "runaway: 100000 instructions without an end, at %04X:0100"},
    {"badop.com", "bad opcode 0F FF at %04X:0101"},
    {"wild.com", "wild jump to 0000:0000 (linear 00000), where no program is"},
    {"wildtop.com", "wild jump to FFFF:0010 (linear 100000), where no program is"},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.program; }

class StopTest : public PcTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopsWithAClearError) {
  // Must come before run(), which builds the PC with it. The runaway message quotes this number.
  budget_ = 100'000;
  ASSERT_EQ(run(GetParam().program), PcState::kStopped);
  // Texts without a conversion simply ignore the extra argument.
  EXPECT_EQ(pc().error(), string_printf(GetParam().error, pc().dos().current_psp()));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest, ::testing::ValuesIn(kStops), [](const auto& info) {
  std::string name = info.param.program;
  return name.substr(0, name.find('.'));
});

TEST_F(PcTest, DamagedMemoryControlBlocksStopThePc) {
  ASSERT_EQ(run("damage.com"), PcState::kStopped);
  EXPECT_EQ(pc().error(), string_printf("memory control blocks damaged, at %04X:0112",
                                        pc().dos().current_psp()));
}

TEST_F(PcTest, JumpIntoFreedMemoryIsWild) {
  ASSERT_EQ(run("wildfree.com"), PcState::kStopped);
  uint16_t psp = pc().dos().current_psp();
  // The target lies 0x100 paragraphs, 4096 bytes, above the PSP. With a PSP of 0800 the text would
  // read 0900:0000 and linear 09000.
  EXPECT_EQ(pc().error(), string_printf("wild jump to %04X:0000 (linear %05X), where no program is",
                                        psp + 0x100, (psp + 0x100) * 16));
}

TEST_F(PcTest, SliceEndsWithThePcStillRunning) {
  ASSERT_EQ(pc().start("runaway.com", ""), 0);
  // The argument limits this slice only; using it up leaves the PC running, whereas using up the
  // budget stops it.
  EXPECT_EQ(pc().run(1000), PcState::kRunning);
  EXPECT_EQ(pc().instructions(), 1000u);
  // The next slice goes on where this one ended, not at the linear address.
  EXPECT_EQ(pc().reg(Reg::kIP), 0x100);
  EXPECT_EQ(pc().run(500), PcState::kRunning);
  // The count runs on across slices: 1000 + 500.
  EXPECT_EQ(pc().instructions(), 1500u);
  EXPECT_EQ(pc().reg(Reg::kIP), 0x100);
}

}  // namespace
