// Modules: relocation, address searches, exclusion by id and by pattern.
#include <gtest/gtest.h>

#include "monitor/model/reply.h"
#include "monitor/inferior/exeinfo.h"
#include "support.h"

namespace {

class ModuleTest : public ModelTest {
 protected:
  // An image at base with sections at 0x1000 (code) and 0x3000 (data).
  NTHeader image(std::uint32_t base) {
    NTHeader h(base);
    std::vector<PeSectionHeader> sections(2);
    std::snprintf(sections[0].name, sizeof sections[0].name, ".text");
    sections[0].virtual_address = 0x1000;
    std::snprintf(sections[1].name, sizeof sections[1].name, ".data");
    sections[1].virtual_address = 0x3000;
    h.set_headers(PeDosHeader{}, PeNtHeaders{}, sections);
    return h;
  }
};

// Offsets start relative to their section, and relocate makes them absolute as image base plus
// section address plus offset. Section numbers count from 1, so f in .text ends at 0x400000 +
// 0x1000 + 0x10 = 0x401010, and the symbol in section 2, .data, at 0x400000 + 0x3000 + 0x8 =
// 0x403008. Blocks, nested blocks and line entries carry offsets of their own, so each kind is
// checked separately.
TEST_F(ModuleTest, RelocationMovesFunctionsBlocksLinesAndData) {
  exeinfo exe(false);
  Module* m = module("a.obj");
  m->executable = &exe;
  Function* f = function(m, "f", 0x1000, 0x10, 0x20);
  f->set_block(new Block(0x10, 0x20));
  f->outermost->add_block(new Block(0x14, 0x8));
  SourceFile* src = file(m, "a.cpp");
  lines(src, {{1, 0x10}, {2, 0x18}}, 0, 1);
  auto* s = new StaticSymbol;
  s->name = "counter";
  s->segment_index = 2;
  s->address_ = 0x8;
  m->add_data_symbol(s);

  // The executable holds only a pointer to the header, so the image has to stay alive for as long
  // as relocate may read it.
  NTHeader first = image(0x400000);
  exe.image = &first;
  m->relocate(0x400000, exe);
  EXPECT_EQ(f->offset, 0x401010u);
  EXPECT_EQ(f->outermost->offset, 0x401010u);
  EXPECT_EQ(f->outermost->nested[0]->offset, 0x401014u);
  EXPECT_EQ(src->lines.segments[0]->entries[1].offset, 0x401018);
  EXPECT_EQ(s->address_, 0x403008u);
  // What the executable reader records after a relocation: a second run at
  // the same base moves nothing.
  exe.base = 0x400000;
  // From here the offsets are absolute, so a later run may add only the change in base and must
  // not count the section's own address a second time.
  exe.record_section_bases(first);
  m->relocate(0, exe);
  EXPECT_EQ(f->offset, 0x401010u);
  EXPECT_EQ(s->address_, 0x403008u);
  // A run at another base moves by the difference.
  NTHeader second = image(0x500000);
  exe.image = &second;
  // The first argument is the distance from the recorded base, 0x500000 - 0x400000, not the new
  // base itself.
  m->relocate(0x100000, exe);
  EXPECT_EQ(f->offset, 0x501010u);
  EXPECT_EQ(src->lines.segments[0]->entries[0].offset, 0x501010);
  EXPECT_EQ(fault_log(), "");
}

// A section number outside 1 to 2 has no section address to add, so only the delta is applied:
// 0x10 becomes 0x400010 and 0x20 becomes 0x400020. Each bad function leaves its own fault record,
// and the run goes on to the next one.
TEST_F(ModuleTest, BadSectionNumbersAreFaultsAndMoveOnlyByDelta) {
  exeinfo exe(false);
  Module* m = module("a.obj");
  m->executable = &exe;
  Function* zero = function(m, "zero", 0x1000, 0x10, 0x20);
  zero->section = 0;
  Function* past = function(m, "past", 0x1001, 0x20, 0x20);
  past->section = 9;
  NTHeader h = image(0x400000);
  exe.image = &h;
  m->relocate(0x400000, exe);
  EXPECT_EQ(zero->offset, 0x400010u);
  EXPECT_EQ(past->offset, 0x400020u);
  std::string faults = fault_log();
  EXPECT_NE(faults.find("function: segment index 0"), std::string::npos) << faults;
  EXPECT_NE(faults.find("function: section 9 not in the image (2 sections)"), std::string::npos) << faults;
}

// The search goes by segment starts and ignores lengths: the nearest start below the address wins.
// 0x1800 lies far past a's 0x10 bytes and still gives a, while 0x2001 lies above both starts and
// gives b.
TEST_F(ModuleTest, ModuleForAddress) {
  Module* a = module("a.obj");
  Module* b = module("b.obj");
  Module* c = module("c.obj");
  Module* none = module("none.obj");
  (void)none;  // no segment record: a fault, and skipped
  ModuleSegment s;
  s.offset = 0x1000;
  s.length = 0x10;
  a->add_segment(s);
  s.offset = 0x2000;
  b->add_segment(s);
  s.offset = 0;
  c->add_segment(s);  // offset 0 never answers
  ModuleList& list = model().module_list();
  EXPECT_EQ(list.module_for_address(0, 0x1800), a);  // past the end of a's segment still
  EXPECT_EQ(list.module_for_address(0, 0x2001), b);
  // An address equal to a start does not count as below it, so a is passed over here, and c cannot
  // step in because its offset is 0.
  EXPECT_EQ(list.module_for_address(0, 0x1000), nullptr);
  EXPECT_EQ(list.module_for_address(5, 0x1800), nullptr);
  EXPECT_NE(fault_log().find("Module none.obj : segment = 0"), std::string::npos);
}

// Function ranges are half open: f covers 0x100 up to but not including 0x120. The segment number
// has to agree as well, which is why 0x210 finds g in segment 1 and nothing in segment 0.
TEST_F(ModuleTest, FunctionAndLineSearches) {
  Module* a = module("a.obj");
  Module* b = module("b.obj");
  Function* f = function(a, "f", 0x1000, 0x100, 0x20);
  Function* g = function(b, "g", 0x1001, 0x200, 0x20);
  g->segment = 1;
  SourceFile* src = file(b, "b.cpp");
  lines(src, {{7, 0x200}, {8, 0x210}}, 1);
  ModuleList& list = model().module_list();
  EXPECT_EQ(list.function_at(0, 0x110), f);
  EXPECT_EQ(list.function_at(0, 0x120), nullptr);  // the end is outside
  EXPECT_EQ(list.function_at(0, 0x210), nullptr);  // another segment number
  EXPECT_EQ(list.function_containing(1, 0x210), g);
  SourceFile* found = nullptr;
  LineEntry* entry = nullptr;
  ASSERT_TRUE(list.find_source_line(1, 0x210, found, entry));
  EXPECT_EQ(found, src);
  EXPECT_EQ(entry->line, 8u);
  Module* owner = nullptr;
  ASSERT_TRUE(list.find_file_line("b.cpp", 7, owner, found, entry));
  EXPECT_EQ(owner, b);
  EXPECT_FALSE(list.find_file_line("b.cpp", 9, owner, found, entry));
}

// Module patterns are stored in upper case and matched without regard to case, but removal
// compares the text as given. Removing "kernel*" therefore finds nothing, leaves a fault record
// and keeps the module excluded until "KERNEL*" is removed.
TEST_F(ModuleTest, PatternsFoldCase) {
  Module* k = module("KERNEL32");
  Module* u = module("user32");
  ModuleTable& table = model().modules();
  table.add_re("kernel*");
  EXPECT_TRUE(k->excluded());
  EXPECT_FALSE(u->excluded());
  ReplyBuffer listed;
  table.patterns().list(listed.writer());
  EXPECT_STREQ(listed.str(), "KERNEL*;0");
  table.remove_re("kernel*");
  EXPECT_NE(fault_log().find("mre kernel* not found"), std::string::npos);
  EXPECT_TRUE(k->excluded());
  table.remove_re("KERNEL*");
  EXPECT_FALSE(k->excluded());
}

// Exclusion by id leaves no trace beyond the flag that patterns also set. Once the last matching
// pattern goes, the module is included again, even though it was excluded by id before.
TEST_F(ModuleTest, ExclusionByIdIsOnlyTheFlag) {
  Module* k = module("kernel.obj");
  ModuleTable& table = model().modules();
  char id[12];
  id_text(id, k->id());
  table.add_re("kern*");
  model().module_list().set_excluded({id, "beef"}, true);
  EXPECT_NE(fault_log().find("Unable to translate beef"), std::string::npos);
  table.add_re("k*");
  table.remove_re("KERN*");
  EXPECT_TRUE(k->excluded());  // another pattern still matches
  table.remove_re("K*");
  EXPECT_FALSE(k->excluded());
  // Including by id asks about the patterns that cover it.
  table.add_re("ker*");
  // A refusal from the uplink leaves the pattern in place, which is why the same call can ask
  // again and succeed after the answer changes.
  uplink.answer = false;
  EXPECT_FALSE(table.remove_res_covering({id}));
  EXPECT_EQ(uplink.questions.back(), "KER*;0");
  uplink.answer = true;
  EXPECT_TRUE(table.remove_res_covering({id}));
  EXPECT_TRUE(table.patterns().empty());
}

TEST_F(ModuleTest, BucketCountsOfZeroOrLessFallBack) {
  ModelSettings settings;
  settings.nfunctions = 0;
  settings.nmodules = -3;
  settings.nclasses = 100;
  // The settings take effect only when a model is made, so this has to come before the first
  // record is added.
  make_model(settings);
  EXPECT_EQ(model().functions().table().bucket_count(), 1024u);
  Module* m = module("a.obj");
  EXPECT_EQ(model().modules().find("a.obj"), m);
  klass("Small", 4);
  EXPECT_NE(model().classes().find("Small"), nullptr);
}

}  // namespace
