// The executable reader of this build on executables made byte by byte: the
// trailers it recognises without reading them, and the CodeView entries of
// the PE debug directory, of which only the first whose data begins "NB10"
// names a database.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"
#include "tests/inferior/image_fixture.h"
#include "tests/inferior/temp_dir.h"
#include "tests/model/fresh_model.h"

namespace {

constexpr std::uint32_t kDebugEntrySize = 28;
// The optional header's debug-directory entry (data directory 6).
constexpr std::size_t kDebugDirectory = 0x80 + 24 + 96 + 6 * 8;

struct DebugEntry {
  std::uint32_t type;
  std::string data;  // what its PointerToRawData leads to
};

// An image whose ".rdata" section holds the debug directory at offset at
// of the section, the entries' data after it, and raw_size bytes of raw
// data in all; the section's virtual size is 0x1000.
Bytes image_with_debug_directory(const std::vector<DebugEntry>& entries, std::uint32_t at = 0,
                                 std::uint32_t raw_size = 0x200) {
  const std::uint32_t va = 0x2000;
  const std::uint32_t raw = 0x200;  // where make_pe puts the only section's data
  SectionSpec rdata{".rdata", va, 0x1000, Bytes(raw_size, 0)};
  std::uint32_t data_at = at + kDebugEntrySize * static_cast<std::uint32_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t e = at + kDebugEntrySize * i;
    if (e + kDebugEntrySize > rdata.data.size()) break;
    put32(rdata.data, e + 12, entries[i].type);
    put32(rdata.data, e + 24, raw + data_at);
    for (char c : entries[i].data)
      if (data_at < rdata.data.size()) rdata.data[data_at++] = static_cast<std::uint8_t>(c);
  }
  PeSpec spec;
  spec.sections = {rdata};
  Bytes b = make_pe(spec);
  put32(b, kDebugDirectory, va + at);
  put32(b, kDebugDirectory + 4, kDebugEntrySize * static_cast<std::uint32_t>(entries.size()));
  return b;
}

class ExecutableTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    nb10_reset();
    model_ = fresh_model();
    set_current_exeinfo(&exe_);
  }
  void TearDown() override {
    set_current_exeinfo(nullptr);
    model_.reset();
    nb10_reset();
    InTempDir::TearDown();
  }

  // Where find_nb10_record leaves the file: -1 when it finds nothing.
  long nb10_position(const Bytes& image) {
    write_file("prog.exe", image);
    std::FILE* f = std::fopen("prog.exe", "rb");
    long at = find_nb10_record(f) ? std::ftell(f) : -1;
    std::fclose(f);
    return at;
  }

  std::unique_ptr<ProgramModel> model_;
  exeinfo exe_{false};
};

TEST_F(ExecutableTest, TrailersAreRecognisedAndNotRead) {
  struct Case {
    const char* signature;
    int result;
  };
  // Only the first two letters of the signature count.
  for (const Case& c : {Case{"NB09", 1}, Case{"NBzz", 1}, Case{"FB09", 0}}) {
    SCOPED_TRACE(c.signature);
    PeSpec spec;
    spec.sections = {{".text", 0x1000, 0x100, Bytes(64, 0x90)}};
    Bytes b = make_pe(spec);
    Trailer trailer;
    trailer.signature = trailer.base_signature = c.signature;
    append_debug_block(b, trailer);
    write_file("prog.exe", b);
    exeinfo exe(false);
    EXPECT_EQ(pdb_read_executable(exe, "prog.exe"), c.result);
    EXPECT_EQ(exe.debug_format, c.result == 1 ? kCodeView : kNoDebugInfo);
  }
  EXPECT_EQ(nb10_infos().count(), 0u);
  EXPECT_EQ(program_model()->module_list().size(), 0u);
  EXPECT_TRUE(has_fault("exeinfo", 1250, "Borland sig in ordinary nt"));
}

TEST_F(ExecutableTest, OnlyTheFirstCodeViewEntryOfNb10Counts) {
  const long raw = 0x200;
  struct Case {
    const char* what;
    std::vector<DebugEntry> entries;
    long after;  // from the section's raw data; -1 none
  };
  const std::uint32_t data = 3 * kDebugEntrySize;
  const Case cases[] = {
      {"RSDS before NB10", {{2, "RSDS"}, {2, "NB10"}, {2, "NB10"}}, static_cast<long>(data + 4 + 4)},
      {"NB10 of another type", {{1, "NB10"}, {2, "NB09"}, {2, "NB10"}}, static_cast<long>(data + 8 + 4)},
      {"no NB10", {{2, "RSDS"}, {4, "NB10"}, {2, "NB11"}}, -1},
  };
  for (const Case& c : cases) {
    long at = nb10_position(image_with_debug_directory(c.entries));
    EXPECT_EQ(at, c.after < 0 ? -1 : raw + c.after) << c.what;
  }
}

TEST_F(ExecutableTest, ADirectoryInASectionsVirtualTailIsNotFound) {
  // Inside the virtual size (0x1000), past the raw data (0x200).
  EXPECT_EQ(nb10_position(image_with_debug_directory({{2, "NB10"}}, 0x300)), -1);
  EXPECT_TRUE(has_fault("exeinfo", 1330, "not found"));
  // The same entries inside the raw data are found.
  EXPECT_NE(nb10_position(image_with_debug_directory({{2, "NB10"}}, 0x100)), -1);
}

// A found record hands the file to the loader; a database it cannot open
// leaves the executable read without modules.
TEST_F(ExecutableTest, AnNb10RecordWhoseDatabaseIsMissingIsStillRead) {
  std::string record = std::string("NB10") + std::string(4, '\0') + "\x01\x02\x03\x04" + std::string("\x01\0\0\0", 4) +
                       "gone.pdb" + std::string(1, '\0');
  write_file("prog.exe", image_with_debug_directory({{2, record}}));
  EXPECT_EQ(pdb_read_executable(exe_, "prog.exe"), 1);
  EXPECT_EQ(exe_.debug_format, kCodeView);
  EXPECT_EQ(nb10_infos().count(), 1u);
  EXPECT_EQ(program_model()->module_list().size(), 0u);
  EXPECT_TRUE(has_fault("nb10info", 139, "exe dir .\\ szPDB gone.pdb"));
  EXPECT_TRUE(has_fault("nb10info", 158, "MyGuess prog.pdb"));
}

}  // namespace
