/*
 * Builds small program databases in memory, loads them through the reader and checks the types,
 * classes, functions, source lines and faults that come out. The helpers at the top make single
 * type and symbol records; with_types gathers them into a database of one module, and load writes
 * that to disk and has the reader add it. The tests then ask through the cv_type functions or look
 * into the program model. Both rest on global state, which the fixture resets around each test.
 * Two tests need no database: one reads an image header out of fake target memory, the other
 * checks how stored names are spelled.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"
#include "monitor/reader/reader.h"
#include "tests/inferior/fake_memory.h"
#include "tests/inferior/temp_dir.h"
#include "tests/model/fresh_model.h"
#include "tests/mspdb40/jgbuild.h"
#include "util/format.h"

namespace {

using cvbuild::Bytes;

Bytes type(std::uint16_t leaf, const Bytes& body) { return cvbuild::type_record(leaf, body); }

// A structure or class record: count, field list, property, derived,
// shape, size, name.
Bytes aggregate(std::uint16_t leaf, std::uint16_t fields, std::uint16_t size, const std::string& name) {
  return type(leaf, Bytes().u16(1).u16(fields).u16(0).u16(0).u16(0).u16(size).lp(name));
}

// Field-list sub-records, padded as the writer pads them.
Bytes fields(const std::vector<Bytes>& subs) {
  Bytes b;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    b.bytes(subs[i]);
    // Each pad byte holds 0xf0 plus the number of bytes left to the next multiple of four: a body
    // of 9 bytes gets f3 f2 f1 and ends at 12. The last sub-record gets no padding here.
    if (i + 1 < subs.size())
      while (b.size() % 4 != 0) b.u8(0xf0 | (4 - b.size() % 4));
  }
  return type(0x0204, b);
}

// The offset is passed as raw bytes because its encoding varies: a small value is a plain 16-bit
// word, a larger one is the word 0x8004 followed by 32 bits.
Bytes member(std::uint16_t type_index, std::uint16_t attribute, const Bytes& offset, const std::string& name) {
  return Bytes().u16(0x0406).u16(type_index).u16(attribute).bytes(offset).lp(name);
}

// Symbol records of the program-database layout.
Bytes compile_flags() { return cvbuild::symbol_record(0x0001, Bytes().u8(6).u8(1).u8(0).u8(8).lp("t")); }
// The two words after the length are the offsets within the function where its prologue ends and
// its epilogue starts. With the default length of 0x40 they are 3 and 0x3e.
Bytes proc(const std::string& name, std::uint16_t type_index, std::uint32_t offset, std::uint32_t length = 0x40) {
  return cvbuild::symbol_record(
      0x0205, Bytes().u32(0).u32(0).u32(0).u32(length).u32(3).u32(length - 2).u32(offset).u16(1).u16(type_index).u8(0).lp(name));
}
// Offsets are relative to the frame: the tests give parameters positive ones and locals negative
// ones. The cast stores -4 as 0xfffffffc.
Bytes bprel(std::int32_t offset, std::uint16_t type_index, const std::string& name) {
  return cvbuild::symbol_record(0x0200, Bytes().u32(static_cast<std::uint32_t>(offset)).u16(type_index).lp(name));
}
// Mind the order: the record holds the length before the offset, the reverse of the arguments.
Bytes block(std::uint32_t offset, std::uint32_t length) {
  return cvbuild::symbol_record(0x0207, Bytes().u32(0).u32(0).u32(length).u32(offset).u16(1).lp(""));
}
// Closes the innermost open procedure or block, so a symbol list needs one of these for each proc
// and block in it.
Bytes end() { return cvbuild::symbol_record(0x0006, Bytes()); }

class PdbReaderTest : public InTempDir {
 protected:
  // The model and the current executable are put in place before a test runs, since load passes
  // neither of them to the reader.
  void SetUp() override {
    InTempDir::SetUp();
    nb10_reset();
    model_ = fresh_model();
    exe_ = std::make_unique<exeinfo>(false);
    set_current_exeinfo(exe_.get());
  }
  void TearDown() override {
    // Cleared first, so that the global pointer does not outlive the executable that exe_ owns.
    set_current_exeinfo(nullptr);
    model_.reset();
    nb10_reset();
    InTempDir::TearDown();
  }

  // Writes the database as "prog.pdb" and loads it as the executable
  // "prog.exe" would, from its record after "NB10".
  int load(const jgbuild::Database& db, const std::string& named = "prog.pdb", std::uint32_t signature = 0) {
    jgbuild::File file = jgbuild::build(db);
    std::ofstream((dir_ / "prog.pdb").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    // Offset, signature, age and the NUL-terminated database name, as they follow "NB10" in an
    // image. A signature argument of 0 means the database's own, which makes the record match;
    // another value makes a record that does not.
    Bytes record = Bytes().u32(0).u32(signature ? signature : db.signature).u32(db.age).text(named).u8(0);
    std::string path = (dir_ / "record").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.vector().data()), static_cast<std::streamsize>(record.size()));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // The tests expect 1 for a database that was read and 0 for one that did not open.
    int result = nb10_infos().add(f, "prog.exe");
    std::fclose(f);
    return result;
  }

  // Types are numbered from 0x1000 in the order given, and records refer to each other by those
  // numbers, so inserting one in the middle of a list shifts all later references. The symbols are
  // taken by value because the compile flags record is put in front of them.
  static jgbuild::Database with_types(std::vector<Bytes> types, std::vector<Bytes> symbols = {}) {
    jgbuild::Database db;
    for (const Bytes& t : types) db.types.push_back(t.vector());
    jgbuild::Module m;
    m.name = "a.obj";
    symbols.insert(symbols.begin(), compile_flags());
    m.symbols = jgbuild::symbol_block(symbols);
    db.modules.push_back(m);
    return db;
  }

  std::string decl(std::uint32_t handle) {
    char buffer[256];
    cv_type_decl(handle, buffer, sizeof buffer);
    return buffer;
  }

  std::unique_ptr<ProgramModel> model_;
  std::unique_ptr<exeinfo> exe_;
};

// --- types -------------------------------------------------------------------------

TEST_F(PdbReaderTest, AnswersByKindAndNestedQuestionsKeepTheirRecords) {
  // The records point forwards and backwards on purpose: the array at 1004 leads to the pointer at
  // 1002, on to the modifier at 1001 and to the class at 1000, so one question about the array has
  // to read several records.
  ASSERT_EQ(load(with_types({
                aggregate(0x0005, 0x1003, 8, "Pt"),                         // 1000
                type(0x0001, Bytes().u16(1).u16(0x1000)),                   // 1001 const Pt
                type(0x0002, Bytes().u16(10).u16(0x1001)),                  // 1002 near32 * to it
                fields({member(0x0074, 3, Bytes().u16(0), "x")}),           // 1003
                type(0x0003, Bytes().u16(0x1002).u16(0x0074).u16(12).lp("")),  // 1004 array of 3 pointers
                type(0x0206, Bytes().u8(3).u8(5).u16(0x0075)),              // 1005 bit field
                type(0x0999, Bytes().u16(0)),                               // 1006 unknown leaf
                type(0x0008, Bytes().u16(0x1002).u8(0).u8(0).u16(2).u16(0)),  // 1007 procedure
            })),
            1);
  // A handle carries the database number in its top byte and the type index below it; the first
  // database loaded is number 1.
  const std::uint32_t db = 1u << 24;
  // The count is not stored: the array record holds 12 bytes in all, and its element is a 4-byte
  // pointer, so 12 / 4 gives [3].
  EXPECT_EQ(decl(db | 0x1004), "near32 * const <class Pt>[3]");
  EXPECT_EQ(cv_type_size(db | 0x1004), 12u);
  // The record holds the bare index 0x1002; the answer has the database number added, so it can be
  // used directly for the next question.
  EXPECT_EQ(cv_type_next_type_index(db | 0x1004), db | 0x1002);
  EXPECT_EQ(cv_type_next_type_index(db | 0x1002), db | 0x1001);
  EXPECT_EQ(cv_type_ptype(db | 0x1002), 8);
  EXPECT_EQ(std::string(cv_type_classname(db | 0x1001)), "Pt");
  EXPECT_EQ(cv_type_ptype(db | 0x1006), 22);
  EXPECT_EQ(decl(db | 0x1006), "Unknown");
  // The record stores the width, 3, before the start bit, 5. The size is that of the underlying
  // type 0x0075, four bytes, and not of the three bits.
  EXPECT_EQ(cv_type_startbit(db | 0x1005), 5);
  EXPECT_EQ(cv_type_numberbits(db | 0x1005), 3);
  EXPECT_EQ(cv_type_size(db | 0x1005), 4u);
  // A type that is no bit field answers -1, since 0 is a valid start bit.
  EXPECT_EQ(cv_type_startbit(db | 0x0074), -1);
  EXPECT_EQ(cv_type_classname(db | 0x0074), nullptr);
  EXPECT_EQ(cv_type_ptype(db | 0x1007), 20);
  EXPECT_EQ(cv_type_next_type_index(db | 0x1007), db | 0x1002);
  EXPECT_EQ(cv_type_enum_name(db | 0x1000, 0), nullptr);
}

// Record 1000 modifies type 1000, itself, so following it for a size would not end. The reader's
// limit on nesting stops it, and the answer is 0 with a fault logged.
TEST_F(PdbReaderTest, ASelfReferringModifierEndsItsQuestions) {
  ASSERT_EQ(load(with_types({type(0x0001, Bytes().u16(0).u16(0x1000))})), 1);
  EXPECT_EQ(cv_type_size(1u << 24 | 0x1000), 0u);
  EXPECT_NE(fault_log().find("questions nested deeper"), std::string::npos);
}

// --- classes -----------------------------------------------------------------------

TEST_F(PdbReaderTest, ClassesFromTheirFieldLists) {
  // The walk starts at list 1001, takes "far" and the method, passes over the enumerate and goes
  // on in 1002 for "y". There it is sent back to 1001, which it has already walked, so it stops
  // with a fault and keeps what it has. Without that check the two lists would feed each other for
  // ever.
  ASSERT_EQ(load(with_types({
                aggregate(0x0005, 0x1001, 0, "Fwd"),  // 1000 forward reference
                fields({
                    member(0x0074, 1, Bytes().u16(0x8004).u32(0x12345), "far"),  // offset past 0x8000
                    Bytes().u16(0x0403).u16(3).u16(7).lp("seven"),  // an enumerate inside a class
                    Bytes().u16(0x040c).u16(0x0010).u16(0x1004).u32(0).lp("virt"),  // one virtual method
                    Bytes().u16(0x0405).u16(0x1002),  // continues in 1002
                }),  // 1001
                fields({member(0x0074, 2, Bytes().u16(4), "y"), Bytes().u16(0x0405).u16(0x1001)}),  // 1002 cycles back
                aggregate(0x0004, 0x1001, 16, "Fwd"),  // 1003 the definition
                type(0x0009, Bytes().u16(0x0074).u16(0x1003).u16(0).u8(0).u8(0).u16(0).u16(0).u32(0)),  // 1004
                aggregate(0x0006, 0x1001, 4, "U"),  // 1005 a union is no class
            })),
            1);
  ClassTable& classes = program_model()->classes();
  ClassDescriptor* c = classes.find("Fwd");
  ASSERT_NE(c, nullptr);
  // Records 1000 and 1003 share the name "Fwd"; the class takes its index and its size of 16 from
  // 1003.
  EXPECT_EQ(c->type_index, 0x1003u);
  EXPECT_EQ(c->size, 16u);
  ASSERT_EQ(c->members.size(), 2u);
  EXPECT_EQ(c->members[0]->name, "far");
  EXPECT_EQ(c->members[0]->offset, 0x12345u);
  // The protection kept is not the number in the record: attribute 1 becomes 2 here, and attribute
  // 2 becomes 1 for "y".
  EXPECT_EQ(c->members[0]->protection, 2u);
  EXPECT_EQ(c->members[0]->type.index(), 1u << 24 | 0x74);
  EXPECT_EQ(c->members[1]->name, "y");
  EXPECT_EQ(c->members[1]->protection, 1u);
  ASSERT_EQ(c->member_functions.size(), 1u);
  // A method's stored name is class, "::", name, "@" and its type index in hex, here 1004. The
  // attribute 0x0010 marks it as introducing a virtual function, which is why its sub-record has a
  // further 32-bit word after the type index.
  EXPECT_EQ(c->member_functions[0]->name, "Fwd::virt@1004");
  EXPECT_NE(c->member_functions[0]->flags & kFnVirtual, 0u);
  EXPECT_EQ(classes.find("U"), nullptr);
  EXPECT_TRUE(has_fault("nb10type", 1031, "field list 1001 continues into a list already walked"));
}

// The debuggees define each class once: two definitions of one name are
// made here. The later index becomes the class, and its fields are read.
TEST_F(PdbReaderTest, OfTwoDefinitionsTheLaterIndexIsTheClass) {
  ASSERT_EQ(load(with_types({
                fields({member(0x0074, 0, Bytes().u16(0), "first")}),   // 1000
                aggregate(0x0005, 0x1000, 4, "D"),                       // 1001
                fields({member(0x0074, 0, Bytes().u16(4), "second")}),  // 1002
                aggregate(0x0005, 0x1002, 8, "D"),                       // 1003
            })),
            1);
  ClassDescriptor* c = program_model()->classes().find("D");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type_index, 0x1003u);
  EXPECT_EQ(c->size, 8u);
  EXPECT_NE(c->flags & kClassDefinedTwice, 0u);
  // The first definition's fields are not merged in: the class holds "second" alone.
  ASSERT_EQ(c->members.size(), 1u);
  EXPECT_EQ(c->members[0]->name, "second");
}

// The second sub-record stops after its leaf and type index, where a member still needs an
// attribute, an offset and a name. The walk ends there with a fault, but the class and the member
// read before it remain.
TEST_F(PdbReaderTest, AnOverrunningFieldListEndsItsWalk) {
  ASSERT_EQ(load(with_types({
                fields({member(0x0074, 0, Bytes().u16(0), "a"), Bytes().u16(0x0406).u16(0x0074)}),
                aggregate(0x0005, 0x1000, 4, "S"),
            })),
            1);
  ClassDescriptor* c = program_model()->classes().find("S");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->members.size(), 1u);
  EXPECT_NE(fault_log().find("overruns it"), std::string::npos);
}

// --- symbols -----------------------------------------------------------------------

TEST_F(PdbReaderTest, FunctionsParametersAndBlocks) {
  std::vector<Bytes> types = {
      type(0x0008, Bytes().u16(0x0074).u8(0).u8(0).u16(1).u16(0)),  // 1000: int (one parameter)
  };
  // The order matters, as the records nest by position: what follows a proc or block belongs to it
  // until its end record. The second procedure checks that a name starting with "$" is dropped
  // together with its variables.
  std::vector<Bytes> symbols = {
      proc("f<int(*)()>(int)", 0x1000, 0x100),
      bprel(12, 0x0074, "__$ReturnUdt"),
      bprel(8, 0x0074, "n"),
      bprel(-4, 0x0074, "local"),
      block(0x110, 4), bprel(-8, 0x0074, "a"), end(),
      block(0x120, 4), end(),  // a sibling: nests in the function, not in the first
      end(),
      proc("$dropped", 0x1000, 0x200),
      bprel(8, 0x0074, "lost"),
      end(),
  };
  ASSERT_EQ(load(with_types(types, symbols)), 1);
  ProgramModel& model = *program_model();
  ASSERT_EQ(model.module_list().size(), 1u);
  Module* m = model.module_list().at(0);
  EXPECT_NE(m->flags & 0x1, 0u);
  EXPECT_NE(m->flags & kModCodeView, 0u);
  ASSERT_EQ(m->functions.count(), 1u);
  Function* f = m->functions.at(0);
  // The parameter list "(int)" at the end is cut and the type index added. The parentheses inside
  // the template argument stay, so cutting at the first "(" would give the wrong name.
  EXPECT_EQ(f->name, "f<int(*)()>@1000");
  EXPECT_EQ(f->offset, 0x100u);
  EXPECT_EQ(f->return_type.index(), 1u << 24 | 0x74);
  EXPECT_NE(f->flags & kFnReturnsHidden, 0u);
  // The hidden return slot does not use up the one parameter.
  ASSERT_EQ(f->parameters.size(), 2u);
  // The hidden slot comes first among the symbols but last among the parameters.
  EXPECT_EQ(f->parameters.at(0)->name + " " + f->parameters.at(1)->name, "n __$ReturnUdt");
  ASSERT_NE(f->outermost, nullptr);
  // The variable "a" is missing here because it belongs to the first nested block.
  ASSERT_EQ(f->outermost->autos.size(), 1u);
  EXPECT_EQ(f->outermost->autos.at(0)->name, "local");
  ASSERT_EQ(f->outermost->nested.size(), 2u);
  EXPECT_EQ(f->outermost->nested[1]->offset, 0x120u);
  // Gives the name without its "@1000" in allocated memory that the caller must free.
  char* shown = cv_unmangle_ident(f->name.c_str());
  EXPECT_STREQ(shown, "f<int(*)()>");
  std::free(shown);
  EXPECT_EQ(model.functions().find("$dropped@1000"), nullptr);
}

// The line block is laid out by hand: a header, one file entry with the offsets of its two line
// tables, the name, padding, then the tables. The offsets are worked out before anything is
// written, so a change to one part must be carried into the sums.
TEST_F(PdbReaderTest, SourceFilesAndLines) {
  jgbuild::Database db = with_types({});
  // One file with lines in two sections, both kept as section 1.
  Bytes lines;
  const std::string name = "c:\\s\\a.cpp";
  const std::uint32_t file_at = 20;  // after the header of 1 file and 1 segment
  // After the file entry's start come 4 bytes of count and padding, 8 for two table offsets, 16
  // for two address ranges, and the name with its length byte. For this name of 10 characters that
  // is 20 + 29 + 10 = 59, which the next line rounds up to 60; its outer modulo keeps an aligned
  // value unchanged.
  std::uint32_t table = file_at + 4 + 8 + 16 + 1 + static_cast<std::uint32_t>(name.size());
  table += (4 - table % 4) % 4;
  lines.u16(1).u16(1).u32(file_at).u32(0).u32(0).u16(1).u16(0);
  // The second table starts 12 bytes after the first, because a table with one entry takes 12:
  // section, count, a 32-bit offset, the line number and two bytes of padding.
  lines.u16(2).u16(0).u32(table).u32(table + 12).u32(0x10).u32(0x20).u32(0x30).u32(0x40).lp(name);
  while (lines.size() < table) lines.u8(0);
  lines.u16(1).u16(1).u32(0x10).u16(7).u16(0);
  lines.u16(2).u16(1).u32(0x30).u16(9).u16(0);
  db.modules[0].lines = lines.vector();
  ASSERT_EQ(load(db), 1);
  Module* m = program_model()->module_list().at(0);
  ASSERT_EQ(m->source_files.size(), 1u);
  SourceFile* file = m->source_files[0].get();
  EXPECT_EQ(file->recorded_path(), "c:\\s\\a.cpp");
  EXPECT_EQ(file->name, "a.cpp");
  ASSERT_EQ(file->lines.segments.size(), 2u);
  // This table was written with section 2. The line number 9 below shows that it is the second
  // table all the same.
  EXPECT_EQ(file->lines.segments[1]->section_index, 1u);
  EXPECT_EQ(file->lines.segments[1]->entries[0].line, 9u);
  EXPECT_TRUE(has_fault("nb10srcm", 64, "files 1 segs 1"));
}

// --- opening -----------------------------------------------------------------------

TEST_F(PdbReaderTest, AnUnmatchedDatabaseIsAnErrorReply) {
  // The record asks for signature 0x1234, which the database does not carry, so the open is
  // refused and load returns 0.
  EXPECT_EQ(load(with_types({}), "prog.pdb", 0x1234), 0);
  EXPECT_NE(fault_log().find("Error opening PDB : "), std::string::npos);
}

// --- images from memory ------------------------------------------------------------

TEST_F(PdbReaderTest, ImageFromMemoryTakesTheExportNameAtItsAddress) {
  struct Case {
    const char* edata;
    std::size_t name_length;
    std::string expected;
  };
  // The first case shows that a section whose name merely begins with ".edata" is accepted. The
  // second has no such section and falls back to "?DLL". The third has a name of 200 letters,
  // which is cut to 139.
  const Case cases[] = {
      {".edataX", 8, "ABCDEFGH"},
      {".text", 8, "?DLL"},
      {".edata", 200, std::string(139, 'A')},
  };
  for (const Case& c : cases) {
    FakeTargetMemory memory;
    const std::uint32_t base = 0x10000000;
    // Zero-filled, so the module name ends in a NUL without one being written.
    std::vector<std::uint8_t> image(0x3000, 0);
    image[0] = 'M';
    image[1] = 'Z';
    // Offset 60 of the DOS header holds the position of the PE header.
    image[60] = 0x80;
    std::uint32_t nt = 0x80;
    image[nt + 6] = 2;  // sections
    auto section = [&](int i, const char* name, std::uint32_t va, std::uint32_t size) {
      // Section headers follow the 4-byte signature, the 20-byte file header and the 224-byte
      // optional header, 248 in all, and take 40 bytes each: the first is at 376, the second at
      // 416. Size and address lie 8 and 12 bytes into each.
      std::size_t at = nt + 248 + 40 * static_cast<std::size_t>(i);
      for (std::size_t k = 0; name[k] != '\0' && k < 8; ++k) image[at + k] = static_cast<std::uint8_t>(name[k]);
      jgbuild::put32(image, at + 8, size);
      jgbuild::put32(image, at + 12, va);
    };
    section(0, c.edata, 0x1000, 0x100);
    section(1, ".bss", 0x2000, 0x40);
    jgbuild::put32(image, 0x1000 + 12, 0x1800);  // the name's address, unlike any file offset
    // A short name runs through the alphabet, so a read from a wrong position shows; a long one is
    // all "A".
    for (std::size_t k = 0; k < c.name_length; ++k) image[0x1800 + k] = static_cast<std::uint8_t>('A' + (c.name_length < 26 ? k : 0));
    memory.map_bytes(base, image);
    TargetAccess access(&memory);
    std::unique_ptr<NTHeader> header = NTHeader::from_memory(access, base, nullptr);
    EXPECT_EQ(header->module_name(), c.expected) << c.edata;
    EXPECT_EQ(header->data_start(), 0x2000u);
    EXPECT_EQ(header->data_size(), 0x40u);
  }
  // Looked for after the loop, as each fault comes from a different case: the missing section from
  // the second, the cut name from the third.
  EXPECT_TRUE(has_fault("ntimage", 305, "failed to find edata section"));
  EXPECT_TRUE(has_fault("ntimage", 331, "export name longer than 139 characters cut"));
}

// The type index is written in lower-case hex without leading zeros: 0x1a2b gives "C0::m1@1a2b"
// and 0 gives "C0::m1@0". The values cover one, two and four digits, the step from 9 to a, and
// zeros inside a number. Empty names still get their separator.
TEST(StoredNames, AsPrintfWritesThem) {
  for (std::uint16_t type : {0x0, 0x9, 0xa, 0x10, 0x1000, 0x1a2b, 0xffff}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(typed_name("C0::m1", type), string_printf("%s@%hx", "C0::m1", type));
    EXPECT_EQ(typed_name("", type), string_printf("%s@%hx", "", type));
  }
  EXPECT_EQ(member_name("Shape", "area"), "Shape::area");
  EXPECT_EQ(member_name("", ""), "::");
}

}  // namespace
