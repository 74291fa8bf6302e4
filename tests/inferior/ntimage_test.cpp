// Image records from PE bytes: sections, static data, export names, and the
// search by module name.
#include <memory>

#include <gtest/gtest.h>

#include "monitor/inferior/ntimage.h"
#include "tests/inferior/image_fixture.h"
#include "tests/inferior/temp_dir.h"

namespace {

// An image source over bytes held by the test.
class Source : public ImageSource {
 public:
  explicit Source(Bytes bytes) : bytes_(std::move(bytes)) {}
  bool valid() const override { return true; }
  // Any offset is accepted, even one past the end; the read that follows is what fails.
  bool seek(std::uint32_t offset) override {
    at_ = offset;
    return true;
  }
  bool read(void* buffer, std::size_t size) override {
    // The room left is found by subtraction after the position is known to lie inside, so a huge
    // size cannot overflow the check. A short read fails as a whole, copies nothing and leaves the
    // position alone.
    if (at_ > bytes_.size() || bytes_.size() - at_ < size) return false;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size), static_cast<std::uint8_t*>(buffer));
    at_ += size;
    return true;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// The optional header's data range (0x2000, 0x800 long) is kept apart from the .data section
// (0x3000, 0x200 long), so a test can tell which of the two an answer came from.
PeSpec typical() {
  PeSpec spec;
  spec.base_of_data = 0x2000;
  spec.size_of_initialized_data = 0x800;
  spec.sections = {{".text", 0x1000, 0x400, Bytes(16, 0x90)},
                   {".data", 0x3000, 0x200, Bytes(16, 0)},
                   {".bss", 0x4000, 0x100, {}}};
  return spec;
}

class NTHeaderTest : public InTempDir {
 protected:
  std::unique_ptr<NTHeader> image(const PeSpec& spec, const char* name = nullptr, std::uint32_t base = 0x400000) {
    // The source lives only for this call, so what a test asks of the record later has to come
    // from what the constructor stored.
    Source source(make_pe(spec));
    return std::make_unique<NTHeader>(&source, base, name, nullptr);
  }
};

TEST_F(NTHeaderTest, ReadsSectionsAndTheGivenName) {
  auto h = image(typical(), "prog.exe");
  EXPECT_EQ(h->section_count(), 3u);
  EXPECT_EQ(h->section_va(1), 0x1000u);
  EXPECT_EQ(h->section_va(3), 0x4000u) << "the last section";
  EXPECT_EQ(h->section_size(2), 0x200u);
  EXPECT_EQ(h->data_start(), 0x2000u);
  EXPECT_EQ(h->data_size(), 0x800u);
  EXPECT_EQ(h->data_section_start(), 0x3000u);
  EXPECT_EQ(h->data_section_size(), 0x200u);
  EXPECT_EQ(h->module_name(), "prog.exe");
  EXPECT_EQ(h->load_base(), 0x400000u);
  EXPECT_EQ(fault_count(), 0);
}

// Section numbers run from 1, so with three sections both 0 and 4 are outside. The address and
// size lookups answer 0 and record a fault each.
TEST_F(NTHeaderTest, SectionNumbersOutsideTheTableAreFaults) {
  auto h = image(typical(), "prog.exe");
  EXPECT_EQ(h->section_va(4), 0u);
  EXPECT_TRUE(has_fault("ntimage", 204, "section 4 max 3"));
  EXPECT_EQ(h->section_va(0), 0u);
  EXPECT_TRUE(has_fault("ntimage", 204, "section 0 max 3"));
  EXPECT_EQ(h->section_size(4), 0u);
  EXPECT_TRUE(has_fault("ntimage", 216, "segment index has exceeded max no of sections!"));
  EXPECT_EQ(h->section(0), nullptr);
}

// Both ranges count, relative to the load base, and exclude their end: 0x400000 + 0x2000 + 0x800
// gives 0x402800 as the first address outside, and 0x403000 + 0x200 gives 0x403200. The .bss at
// 0x404000 is not static data here.
TEST_F(NTHeaderTest, StaticDataRangesIncludeTheirFirstByte) {
  auto h = image(typical(), "prog.exe");
  struct Case {
    std::uint32_t address;
    bool inside;
  } cases[] = {
      {0x402000, true},  {0x4027FF, true}, {0x402800, false}, {0x401FFF, false},
      {0x403000, true},  {0x4031FF, true}, {0x403200, false}, {0x404000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(h->in_static_data(c.address), c.inside) << std::hex << c.address;
}

TEST_F(NTHeaderTest, AnImageWithoutDataSectionUsesTheOptionalHeaderRange) {
  PeSpec spec = typical();
  // The second entry is .data. Address 0x402100 still lies in the optional header's range, while
  // 0x403100 was covered by the removed section alone.
  spec.sections.erase(spec.sections.begin() + 1);
  auto h = image(spec, "prog.exe");
  EXPECT_TRUE(has_fault("ntimage", 122, "Failed to find .data section"));
  EXPECT_EQ(h->section_count(), 2u) << "construction completes";
  EXPECT_TRUE(h->in_static_data(0x402100));
  EXPECT_FALSE(h->in_static_data(0x403100));
  EXPECT_EQ(h->data_section_size(), 0u);
}

TEST_F(NTHeaderTest, MissingBssIsRecordedButHarmless) {
  PeSpec spec = typical();
  spec.sections.pop_back();
  auto h = image(spec, "prog.exe");
  EXPECT_TRUE(has_fault("ntimage", 126, "Failed to find .bss section"));
  EXPECT_EQ(h->section_count(), 2u);
}

TEST_F(NTHeaderTest, DllNameComesFromTheExportTable) {
  PeSpec spec = typical();
  spec.export_name = "Shapes.DLL";
  // No name is passed, which sends the constructor to the export table; the added .edata is the
  // fourth section.
  auto h = image(spec);
  EXPECT_EQ(h->module_name(), "Shapes.DLL");
  EXPECT_EQ(h->section_count(), 4u);
}

TEST_F(NTHeaderTest, DllWithoutEdataIsNamedQuestionDll) {
  auto h = image(typical());
  EXPECT_EQ(h->module_name(), "?DLL");
  EXPECT_TRUE(has_fault("ntimage", 235, "Failed to find .edata"));
}

TEST_F(NTHeaderTest, UnreadableExportNameGivesQuestionDll) {
  PeSpec spec = typical();
  spec.export_name = "lost.dll";
  Bytes bytes = make_pe(spec);
  // The name's RVA points far beyond the file.
  Source probe(bytes);
  // This first record serves only to find where .edata lies in the file. The name RVA is the field
  // at 12 of the export directory, which is patched before the second record is built.
  NTHeader first(&probe, 0, nullptr, nullptr);
  const PeSectionHeader* edata = first.find_section(".edata");
  ASSERT_NE(edata, nullptr);
  put32(bytes, edata->pointer_to_raw_data + 12, 0x7FFFFFF0);
  Source source(bytes);
  NTHeader h(&source, 0, nullptr, nullptr);
  EXPECT_EQ(h.module_name(), "?DLL");
  EXPECT_TRUE(has_fault("ntimage", 284, "Failed to read char Name byte 0"));
}

// The cuts fall in three places: inside the 64-byte DOS header, 100 bytes into the 248 bytes of PE
// headers, and halfway through the second 40-byte section entry. Only the last leaves a whole
// section, so the count is 1 and not the 3 that the header claims.
TEST_F(NTHeaderTest, TruncatedImagesKeepWhatWasRead) {
  Bytes whole = make_pe(typical());
  struct Case {
    std::size_t keep;
    int line;
    const char* message;
    std::uint32_t sections;
  } cases[] = {
      {30, 73, "Failed to read dll dos_header", 0},
      {0x80 + 100, 92, "ReadFile failed", 0},
      {0x80 + 248 + 40 + 20, 115, "Failed to ReadFile", 1},
  };
  for (const Case& c : cases) {
    Source source(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep)));
    NTHeader h(&source, 0x400000, "prog.exe", nullptr);
    EXPECT_TRUE(has_fault("ntimage", c.line, c.message)) << c.keep;
    EXPECT_EQ(h.section_count(), c.sections) << c.keep;
    EXPECT_FALSE(h.has_module_name()) << "the constructor ended before the name";
    EXPECT_EQ(h.section_va(c.sections + 1), 0u);
  }
}

// A count far beyond the table that follows must not read past it.
TEST_F(NTHeaderTest, ClaimedSectionCountIsCheckedAgainstTheFile) {
  PeSpec spec = typical();
  // The file is 0x600 bytes long and its table starts at 376, so there is room for 29 entries of
  // 40 bytes before the data runs out.
  spec.claimed_sections = 60000;
  auto h = image(spec, "prog.exe");
  EXPECT_LT(h->section_count(), 60000u);
  EXPECT_TRUE(has_fault("ntimage", 115, "Failed to ReadFile"));
}

// With no source given the record opens the file itself. The failed open does not end the
// constructor at once: the seek is still tried and leaves a second fault.
TEST_F(NTHeaderTest, AMissingFileIsRecorded) {
  NTHeader h(nullptr, 0x400000, "gone.exe", "no-such-file.exe");
  EXPECT_TRUE(has_fault("ntimage", 54, "Create File failed"));
  EXPECT_TRUE(has_fault("ntimage", 62, "SetFilePointer failed "));
  EXPECT_FALSE(h.has_module_name());
  EXPECT_FALSE(std::filesystem::exists("no-such-file.exe")) << "opened for reading only, never made";
}

TEST_F(NTHeaderTest, AFileOpenedByNameIsRead) {
  write_file("lib.dll", make_pe(typical()));
  NTHeader h(nullptr, 0x10000000, "lib.dll", "lib.dll");
  EXPECT_EQ(h.section_count(), 3u);
}

// The list mixes an image without a name, one named by its export table and one named by its
// creator. The first must be skipped without a fault, which the zero count shows before the
// failing search records its own.
TEST_F(NTHeaderTest, FindNtheaderIgnoresCaseAndNamelessImages) {
  ImageList images;
  images.push_back(std::make_unique<NTHeader>(0x10000000));  // nothing read: no name
  PeSpec spec = typical();
  spec.export_name = "SHAPES.DLL";
  images.push_back(image(spec, nullptr, 0x20000000));
  images.push_back(image(typical(), "Prog.exe"));
  EXPECT_EQ(find_ntheader(images, "shapes.dll"), images[1].get());
  EXPECT_EQ(find_ntheader(images, "PROG.EXE"), images[2].get());
  EXPECT_EQ(fault_count(), 0) << fault_log();
  EXPECT_EQ(find_ntheader(images, "other.dll"), nullptr);
  EXPECT_TRUE(has_fault("ntimage", 393, "Could not find NTHeader matching name [other.dll]"));
}

}  // namespace
