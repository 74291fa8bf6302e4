// The fixture writer's debuggees read through their program databases
// (NAME.pdb.exe naming NAME.pdb) and compared with the intermediate model
// the writer wrote them from: every module, file, line, function, variable,
// block, data symbol and class, and every type query on every record.
// Where this build's model of a program differs from monitor_cv's model of
// the same program, kDifferences below says so and checks it. Skipped when
// the win32 build has not made the fixtures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/inferior/ntimage.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/model.h"
#include "monitor/model/namecon.h"
#include "monitor/pdbreader/nb10.h"
#include "monitor/reader/reader.h"
#include "tests/pdbreader/compare.h"
#include "tests/pdbreader/fixture.h"

namespace {

using namespace pdbfixture;

class PdbFixtureTest : public LoadTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Stages NAME's image and database in the test's folder and loads them;
  // the library's own view of the types is then server_.
  bool stage_and_load(const std::string& name) {
    image_ = stage(name);
    if (image_.empty() || load(image_, fs::path(image_).extension() == ".dll") != 1) return false;
    server_ = type_server(name + ".pdb", nb10_signature(read_bytes(dir_ / image_)));
    return server_ != nullptr;
  }

  std::string image_;
  PdbTypeServer* server_ = nullptr;
};

TEST_P(PdbFixtureTest, TheDatabaseGivesTheWritersModel) {
  std::string name = GetParam();
  if (name.empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string() << " (build the win32 preset)";
  Json program = read_model(name);
  ASSERT_FALSE(program.is_discarded()) << name;
  ASSERT_TRUE(stage_and_load(name)) << name;
  EXPECT_EQ(executables_[0]->debug_format, kCodeView);
  // Near code and near data, from the first compile-flags record.
  EXPECT_EQ(executables_[0]->borland_model, 2);
  EXPECT_EQ(nb10_infos().count(), 1u);
  EXPECT_EQ(program_model()->module_list().size(), list(program, "modules").size());
  compare_model(*program_model(), program, 1, 0, server_);
}

// A DLL's image made from process memory is named by its export directory
// there, or "?DLL" without an ".edata" section.
class PdbImageTest : public InTempDir {};

TEST_F(PdbImageTest, DllsAreNamedFromTheirExportsInMemory) {
  int dlls = 0, without_exports = 0;
  for (const std::string& name : debuggees()) {
    fs::path image = image_of(name);
    if (image.extension() != ".dll") continue;
    ++dlls;
    Json program = read_model(name);
    bool exports = false;
    for (const Json& section : list(program, "sections")) exports = exports || begins(str(section, "name"), ".edata");
    FakeTargetMemory memory;
    std::uint32_t base = map_image(memory, read_bytes(image));
    TargetAccess access(&memory);
    std::unique_ptr<NTHeader> header = NTHeader::from_memory(access, base, nullptr);
    EXPECT_EQ(header->module_name(), exports ? str(program, "program") : "?DLL") << name;
    without_exports += !exports;
  }
  if (dlls == 0) GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  EXPECT_GT(without_exports, 0);
  EXPECT_LT(without_exports, dlls);
}

// --- where this build's model differs from monitor_cv's -------------------

// A debuggee read by this build, for the differences to look at.
struct Loaded {
  ProgramModel& model;
  const Json& program;
  const Records& records;
  const std::vector<std::uint8_t>& image;
};

// Each difference says what this build does, with monitor_cv's behaviour
// in brackets, and checks it on a debuggee where the two builds' answers
// really differ (or, where no debuggee can show it, that the rule holds).
struct Difference {
  const char* id;
  const char* debuggee;
  void (*check)(const Loaded&);
};

std::vector<const Json*> of_leaf(const Json& program, const char* leaf) {
  std::vector<const Json*> out;
  for (const Json& t : list(program, "types"))
    if (str(t, "leaf") == leaf) out.push_back(&t);
  return out;
}

std::uint32_t index_of(const Json& program, const Json* t) {
  return 0x1000 + static_cast<std::uint32_t>(t - list(program, "types").data());
}

const Difference kDifferences[] = {
    // Procedures are stored under the database's plain names, methods as
    // "%s::%s@%hx" of those (the Borland-encoded names).
    {"stored_names", "dbg_objects",
     [](const Loaded& l) {
       int encoded_apart = 0;
       for (const Json& m : list(l.program, "modules"))
         for (const Json& f : list(m, "functions")) {
           if (!makes_function(f)) continue;
           EXPECT_NE(l.model.functions().find(stored_name(f).c_str()), nullptr) << stored_name(f);
           if (str(f, "cv_name") != str(f, "pdb_name")) {
             ++encoded_apart;
             std::string cv_stored = str(f, "cv_name") + "@" + hex(num(f, "type") & 0xffff);
             EXPECT_EQ(l.model.functions().find(cv_stored.c_str()), nullptr) << cv_stored;
           }
         }
       EXPECT_GT(encoded_apart, 0);
       for (const Json* t : of_leaf(l.program, "LF_CLASS")) {
         ClassDescriptor* cls = l.model.classes().find(str(*t, "pdb_name").c_str());
         if (cls != nullptr) {
           EXPECT_EQ(cls->raw_name, str(*t, "pdb_name"));
         }
       }
     }},
    // A display name is the stored name up to its '@' (the Borland
    // unmangler's text).
    {"display_names", "dbg_objects",
     [](const Loaded& l) {
       for (const Json& m : list(l.program, "modules"))
         for (const Json& f : list(m, "functions")) {
           if (!makes_function(f)) continue;
           std::string stored = stored_name(f);
           char* shown = cv_unmangle_ident(stored.c_str());
           EXPECT_EQ(std::string(shown), stored.substr(0, stored.find('@')));
           std::free(shown);
         }
     }},
    // A bit field's size is its record's length less 2, 4 for every one
    // (the width in bits).
    {"bit_field_size", "dbg_globals",
     [](const Loaded& l) {
       int narrow = 0;
       for (const Json* t : of_leaf(l.program, "LF_BITFIELD")) {
         EXPECT_EQ(cv_type_size(l.records.handle(index_of(l.program, t))), 4u);
         narrow += num(*t, "length") != 4;
       }
       EXPECT_GT(narrow, 0);
     }},
    // No enumerator has a name (the first enumerator of the value).
    {"enum_name_none", "dbg_globals",
     [](const Loaded& l) {
       int values = 0;
       for (const Json* t : of_leaf(l.program, "LF_ENUM")) {
         const Json* fields = l.records.type(num(*t, "fieldlist"));
         ASSERT_NE(fields, nullptr);
         for (const Json& e : list(*fields, "fields")) {
           ++values;
           EXPECT_EQ(cv_type_enum_name(l.records.handle(index_of(l.program, t)),
                                       static_cast<std::int32_t>(num(e, "value"))),
                     nullptr);
         }
       }
       EXPECT_GT(values, 0);
     }},
    // Lists have no declaration and answer their record's length as size
    // ("UnexpectedEnd(Type_%lx)" and 0); a structure of size 0 answers its
    // record's length less 2 (0).
    {"decl_and_size_defaults", "dbg_dll",
     [](const Loaded& l) {
       char buffer[256];
       for (const char* leaf : {"LF_ARGLIST", "LF_FIELDLIST"}) {
         std::vector<const Json*> lists = of_leaf(l.program, leaf);
         EXPECT_FALSE(lists.empty()) << leaf;
         for (const Json* t : lists) {
           std::uint32_t index = index_of(l.program, t);
           cv_type_decl(l.records.handle(index), buffer, sizeof buffer);
           EXPECT_STREQ(buffer, "") << leaf;
           EXPECT_EQ(cv_type_size(l.records.handle(index)), l.records.length_field(index)) << leaf;
           EXPECT_GT(l.records.length_field(index), 0u) << leaf;
         }
       }
       int forward = 0;
       for (const Json* t : of_leaf(l.program, "LF_STRUCTURE")) {
         if (num(*t, "size") != 0) continue;
         ++forward;
         std::uint32_t index = index_of(l.program, t);
         EXPECT_EQ(cv_type_size(l.records.handle(index)), l.records.length_field(index) - 2);
       }
       EXPECT_GT(forward, 0);
     }},
    // Of two definitions of one name the one with the higher index becomes
    // the class (the first one read). The debuggees define each name once;
    // a definition after a forward reference of its name is the class.
    {"duplicates", "dbg_shapes",
     [](const Loaded& l) {
       int after_forward = 0;
       for (const Json* t : of_leaf(l.program, "LF_CLASS")) {
         if (num(*t, "size") == 0) continue;
         ClassDescriptor* cls = l.model.classes().find(str(*t, "pdb_name").c_str());
         ASSERT_NE(cls, nullptr);
         EXPECT_EQ(cls->type_index, index_of(l.program, t));
         EXPECT_EQ(cls->flags & kClassDefinedTwice, 0u);
         for (const Json* f : of_leaf(l.program, "LF_CLASS"))
           after_forward += f < t && num(*f, "size") == 0 && str(*f, "pdb_name") == str(*t, "pdb_name");
       }
       EXPECT_GT(after_forward, 0);
     }},
    // A union answers its size and name but never becomes a class (as in
    // monitor_cv).
    {"unions", "dbg_globals",
     [](const Loaded& l) {
       std::vector<const Json*> unions = of_leaf(l.program, "LF_UNION");
       EXPECT_FALSE(unions.empty());
       for (const Json* t : unions) {
         std::uint32_t h = l.records.handle(index_of(l.program, t));
         EXPECT_EQ(cv_type_size(h), num(*t, "size"));
         EXPECT_STREQ(cv_type_classname(h), str(*t, "pdb_name").c_str());
         EXPECT_EQ(l.model.classes().find(str(*t, "pdb_name").c_str()), nullptr);
       }
     }},
    // Virtual bases keep the offset of their pointer (placed from the end
    // of the complete object).
    {"no_virtual_base_offsets", "dbg_objects",
     [](const Loaded& l) {
       int virtual_bases = 0, unplaced = 0;
       for (ClassDescriptor* cls : l.model.classes().all()) {
         std::int64_t running = cls->size;
         for (auto it = cls->virtual_bases.rbegin(); it != cls->virtual_bases.rend(); ++it) {
           ++virtual_bases;
           VirtualBaseClass* v = it->get();
           if (v->cls == nullptr) continue;
           running -= v->cls->non_virtual_size;
           unplaced += v->offset != static_cast<std::uint32_t>(running);
         }
       }
       EXPECT_GT(virtual_bases, 0);
       EXPECT_GT(unplaced, 0);
     }},
    // No class's derivation is computed (each class's depth of bases).
    {"no_derivations", "dbg_objects",
     [](const Loaded& l) {
       int derived = 0;
       for (ClassDescriptor* cls : l.model.classes().all()) {
         if (cls->is_pseudo()) continue;
         EXPECT_EQ(cls->derivation, -1) << cls->name;
         derived += !cls->bases.empty();
       }
       EXPECT_GT(derived, 0);
     }},
    // No constructor has its object holder (its one visible parameter that
    // points at its class, as a copy constructor's).
    {"no_object_holders", "dbg_objects",
     [](const Loaded& l) {
       int holders = 0;
       for (Module* m : l.model.module_list())
         for (Function* f : m->functions) {
           if (!f->is_constructor()) continue;
           EXPECT_EQ(f->object_holder, nullptr) << f->name;
           holders += f->parameters.find_this(f->klass, f->debug_format()) != nullptr;
         }
       EXPECT_GT(holders, 0);
     }},
    // Modules have no code ranges (the module records' segments).
    {"no_module_ranges", "dbg_objects",
     [](const Loaded& l) {
       for (Module* m : l.model.module_list()) EXPECT_TRUE(m->segments.empty()) << m->name;
       for (const Json& m : list(l.program, "modules")) EXPECT_FALSE(list(m, "contributions").empty());
     }},
    // Every line table is under section 1 (the table's own section). The
    // debuggees' code is all in section 1.
    {"segment_1", "dbg_globals",
     [](const Loaded& l) {
       for (Module* m : l.model.module_list())
         for (auto& file : m->source_files)
           for (auto& segment : file->lines.segments) EXPECT_EQ(segment->section_index, 1u) << file->name;
     }},
    // An image's first static range is its .bss section (BaseOfData and
    // SizeOfInitializedData).
    {"bss", "dbg_globals",
     [](const Loaded& l) {
       FakeTargetMemory memory;
       std::uint32_t base = map_image(memory, l.image);
       TargetAccess access(&memory);
       std::unique_ptr<NTHeader> header = NTHeader::from_memory(access, base, "dbg_globals.exe");
       const PeSectionHeader* bss = nullptr;
       for (const PeSectionHeader& s : header->sections())
         if (std::string(s.name) == ".bss") bss = &s;
       ASSERT_NE(bss, nullptr);
       EXPECT_EQ(header->data_start(), bss->virtual_address);
       EXPECT_EQ(header->data_size(), bss->virtual_size);
       EXPECT_NE(header->data_start(), header->nt_headers().base_of_data);
       EXPECT_TRUE(header->in_static_data(base + bss->virtual_address + 1));
     }},
    // "program_details" answers 1: the modules' convention has detail flag
    // 1 and puts a function's entry at its start (0, after the first 8B EC).
    {"program_details_1", "dbg_loop",
     [](const Loaded& l) {
       for (Module* m : l.model.module_list()) {
         ASSERT_NE(m->convention, nullptr);
         EXPECT_EQ(m->convention, second_convention()) << m->name;
         EXPECT_EQ(m->convention->detail_flag(), 1);
         EXPECT_EQ(m->convention->prologue_end(0x401000, 0x20), 0x401000u);
       }
       EXPECT_NE(codeview_convention()->detail_flag(), 1);
     }},
    // A frame walk ends at the return address 0xFFFFFFFF (0xFFFFFFFB), and
    // the core's models are of the program-database build.
    {"frame_walk_end", "dbg_loop",
     [](const Loaded& l) {
       EXPECT_EQ(reader_build().frame_walk_end, 0xFFFFFFFFu);
       EXPECT_TRUE(reader_build().pdb_build);
       EXPECT_TRUE(l.model.settings().pdb_build);
     }},
};

class DifferenceTest : public PdbFixtureTest {};

TEST_P(DifferenceTest, ShowsOnItsDebuggee) {
  const std::string id = GetParam();
  const Difference* row = nullptr;
  for (const Difference& d : kDifferences)
    if (id == d.id) row = &d;
  ASSERT_NE(row, nullptr);
  if (image_of(row->debuggee).empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string();
  Json program = read_model(row->debuggee);
  ASSERT_TRUE(stage_and_load(row->debuggee));
  Records records(program, 1, server_);
  std::vector<std::uint8_t> bytes = read_bytes(dir_ / image_);
  row->check(Loaded{*program_model(), program, records, bytes});
}

std::vector<std::string> difference_ids() {
  std::vector<std::string> ids;
  for (const Difference& d : kDifferences) ids.push_back(d.id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Builds, DifferenceTest, ::testing::ValuesIn(difference_ids()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Debuggees, PdbFixtureTest, ::testing::ValuesIn(debuggees()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("none") : info.param;
                         });

}  // namespace
