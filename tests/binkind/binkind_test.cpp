// The inspector over hand-made files: kinds, the DLL and module lists, the
// name tests, every fault line, and the memory a region falls back on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "binkind/binkind.h"
#include "tests/binkind/lists.h"
#include "binkind/region.h"
#include "tests/binkind/pebuild.h"
#include "tests/util/support.h"

namespace {

using namespace pebuild;
namespace fs = std::filesystem;

// The bytes go through a string built from both ends of the range, so the zero bytes inside an
// image are kept and do not cut it short.
void write(const std::string& name, const Raw& bytes) {
  testutil::write_file(name, std::string(bytes.begin(), bytes.end()));
}

class Binkind : public testutil::TempDirTest {
 protected:
  // The executable is closed before the base class takes its turn with the folder, because Windows
  // does not remove a file that is still open. The null arguments withdraw whatever memory
  // functions RegionMemory installed, which would otherwise stay in force for the next test.
  void TearDown() override {
    binkind::close_exe();
    binkind::set_region_memory(nullptr, nullptr);
    TempDirTest::TearDown();
  }

  // Opens bytes as the executable and tells its kind.
  int open(const Raw& bytes, const std::string& name = "prog.exe") {
    // The default name overwrites the same prog.exe at every call, so a test that opens twice
    // calls close_exe in between. The check of set_exe is an EXPECT because gtest allows ASSERT
    // only in functions returning void; after a failure the kind is still asked for.
    write(name, bytes);
    EXPECT_EQ(binkind::set_exe(nullptr, name.c_str()), 1);
    return binkind::get_binkind();
  }

  static std::vector<std::string> dlls() { return binkindtest::dlls(); }
  static std::vector<std::string> modules() { return binkindtest::modules(); }

  // A record (binkind, line) whose message holds text is in the fault log.
  static bool logged(int line, const std::string& text) {
    // A record is found by its source, its line number and the line break after the number, so a
    // search for 50 does not stop at 501. The message runs from there to the next source marker,
    // or to the end of the log. Both the head and the text go through on_disk, since either can
    // hold a line break.
    const std::string log = testutil::read_file("error.lst");
    const std::string source = "\tbinkind\t";
    const std::string head = testutil::on_disk(source + std::to_string(line) + "\n\t");
    // The search goes on past a record whose message differs, because one line can report several
    // times: the two bad indexes in ABadNameIndexSkipsItsModuleOnly are both recorded under 748.
    for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
      std::size_t next = log.find(source, at + head.size());
      std::string message = log.substr(at + head.size(), next == std::string::npos ? next : next - at - head.size());
      if (message.find(testutil::on_disk(text)) != std::string::npos) return true;
    }
    return false;
  }
  // The test is for the file itself: an error.lst that exists but holds nothing would still count
  // as a fault.
  static bool log_empty() { return !testutil::file_exists("error.lst"); }
};

// Two system names in different cases and one name that is kept, so only MYLIB.DLL is expected in
// the DLL list.
const std::vector<std::string> kImports = {"KERNEL32.dll", "user32.DLL", "MYLIB.DLL"};

TEST_F(Binkind, OpensAFileAndTellsWhetherItIsAProgram) {
  // The text is longer than the eight bytes of a trailer, and the result is 0, which stands for a
  // file that is there but is no program; the missing file gives -1.
  testutil::write_file("notes.txt", "plain text, long enough for a trailer");
  EXPECT_EQ(binkind::set_exe(nullptr, "notes.txt"), 0);
  EXPECT_EQ(binkind::set_exe(nullptr, "missing.exe"), -1);
  EXPECT_TRUE(logged(87, "opening missing.exe"));
  EXPECT_EQ(binkind::get_binkind(), binkind::kKindNone);  // nothing open
  EXPECT_EQ(binkind::close_exe(), 0);

  fs::create_directory("bin");
  write("bin/tool.exe", importing({}));
  EXPECT_EQ(binkind::set_exe("bin", "tool.exe"), 1);  // found along the search path
  EXPECT_EQ(binkind::get_binkind(), binkind::kKindPlain);
}

TEST_F(Binkind, TheTrailerOrTheDebugDirectoryGivesTheKind) {
  // The signature alone decides here, as no directory entries are supplied. Both NB signatures
  // give the one kind 9, FB0A gives 6.
  const struct {
    const char* signature;
    int kind;
  } trailers[] = {{"NB09", 9}, {"NB11", 9}, {"FB0A", 6}};
  for (const auto& t : trailers) {
    SCOPED_TRACE(t.signature);
    EXPECT_EQ(open(with_trailer(importing({}), t.signature, {})), t.kind);
    binkind::close_exe();
  }
  EXPECT_EQ(open(importing(kImports)), binkind::kKindPlain);
  binkind::close_exe();
  // The database file is never written, so the kind must come from the debug directory alone; the
  // file is needed only when the modules are listed.
  EXPECT_EQ(open(naming_database("the db.pdb", 7)), binkind::kKindProgramDatabase);
  EXPECT_TRUE(log_empty()) << testutil::read_file("error.lst");
}

TEST_F(Binkind, ImportsLessTheSystemDllsInTheirStoredCase) {
  open(importing(kImports));
  EXPECT_EQ(dlls(), std::vector<std::string>{"MYLIB.DLL"});
  binkind::close_exe();
  // GDI32.DLL, comm and Shell.dll drop out, with or without an extension and in any case. The
  // other two keep their order and their spelling.
  open(importing({"msvcrt.dll", "GDI32.DLL", "comm", "dbg_shapes.dll", "Shell.dll"}));
  EXPECT_EQ(dlls(), (std::vector<std::string>{"msvcrt.dll", "dbg_shapes.dll"}));
}

TEST_F(Binkind, TheSystemNamesAreWholeNamesInAnyCase) {
  for (const char* name : {"KERNEL", "kernel.dll", "Kernel32", "GDI", "gdi32.dll", "USER", "user32",
                           "SYSTEM.DLL", "system32", "MOUSE", "display.dll", "SOUND", "COMM.DLL",
                           "SHELL", "commdlg.dll", "KEYBOARD", "win87em", "BC30RTL.DLL"}) {
    EXPECT_TRUE(binkind::is_system_dll(name)) << name;
  }
  // Near misses: a longer name that begins with a system name, the right stem with another
  // extension, another number at the end, and the empty string.
  for (const char* name : {"KERNEL32.DLL.BAK", "ADVAPI32.DLL", "MSVCRT.DLL", "USER64", "", "GDI32.EXE"}) {
    EXPECT_FALSE(binkind::is_system_dll(name)) << name;
  }
}

TEST_F(Binkind, UserModulesLeaveOutTheRuntimesObjectsAndDlls) {
  // The table fixes where case counts. A DLL is left out in capitals and in small letters, but
  // startup\i386 is left out only in small letters and c0ntw.ASM only with its extension in
  // capitals. A name is also left out when obj\i386 runs on into other text, as in
  // my\obj\i386x.obj.
  const struct {
    const char* name;
    bool user;
  } cases[] = {
      {"src\\main.obj", true},          {"loop.obj", true},
      {"obj\\i386\\foo.obj", false},    {"..\\lib\\x.dll", false},
      {"LIB\\X.DLL", false},            {"kernel32.def", false},
      {"stdio\\obj\\i386\\printf.obj", false}, {"startup\\i386\\crt0.obj", false},
      {"dos\\obj\\i386\\dosmap.obj", false},   {"dos\\obj\\i386\\other.obj", false},
      {"c0ntw.ASM", false},             {"c0ntw.asm", true},
      {"my\\obj\\i386x.obj", false},    {"heap\\obj\\i386", false},
      {"Startup\\i386\\crt0.obj", true},
  };
  for (const auto& c : cases) EXPECT_EQ(binkind::is_user_module(c.name), c.user) << c.name;
}

TEST_F(Binkind, ModulesOfADirectoryWithANamesTable) {
  // Modules refer to these names by a number that starts at 1: 2 is src\main.obj, 3 the runtime
  // object that is filtered out, 4 b.obj. The unused x in front makes a count from 0 show up as
  // wrong names. The table is the last directory entry, after the modules that need it, so the
  // names cannot be expected to have been met first.
  Bytes names = cvbuild::names_subsection({"x", "src\\main.obj", "obj\\i386\\foo.obj", "b.obj"});
  for (const char* signature : {"FB0A", "NB11"}) {
    SCOPED_TRACE(signature);
    open(with_trailer(importing({}), signature,
                      {{0x120, indexed_module(2)}, {0x120, indexed_module(3)}, {0x121, Bytes().u32(0)},
                       {0x120, indexed_module(4)}, {0x130, names}}));
    EXPECT_EQ(modules(), (std::vector<std::string>{"src\\main.obj", "b.obj"}));
    binkind::close_exe();
  }
  EXPECT_TRUE(log_empty()) << testutil::read_file("error.lst");
}

TEST_F(Binkind, ModulesOfADirectoryWithTheirNamesInline) {
  // FB0A is tried here and in the test with a names table, so the signature does not tell where
  // the names are; here the directory has no 0x130 entry. The 0x127 entry between the modules must
  // be passed over, and the blank in c d.obj must survive.
  for (const char* signature : {"NB09", "FB0A"}) {
    SCOPED_TRACE(signature);
    open(with_trailer(importing({}), signature,
                      {{0x120, named_module("a.obj", 0)}, {0x120, named_module("x.dll", 2)},
                       {0x127, Bytes().u32(0)}, {0x120, named_module("c d.obj", 3)}}));
    EXPECT_EQ(modules(), (std::vector<std::string>{"a.obj", "c d.obj"}));
    binkind::close_exe();
  }
  EXPECT_TRUE(log_empty()) << testutil::read_file("error.lst");
}

TEST_F(Binkind, ABadNameIndexSkipsItsModuleOnly) {
  Bytes names = cvbuild::names_subsection({"a.obj", "b.obj"});
  // With two names the valid numbers are 1 and 2. The modules with 0 and 3 each leave a record,
  // and the one between them is still listed, so a bad index does not end the walk.
  open(with_trailer(importing({}), "FB0A",
                    {{0x120, indexed_module(0)}, {0x120, indexed_module(2)}, {0x120, indexed_module(3)},
                     {0x130, names}}));
  EXPECT_EQ(modules(), std::vector<std::string>{"b.obj"});
  EXPECT_TRUE(logged(748, "module name index 0 outside 1 to 2"));
  EXPECT_TRUE(logged(748, "module name index 3 outside 1 to 2"));
}

TEST_F(Binkind, TheListWalkAndItsEnds) {
  EXPECT_EQ(binkind::get_next_module(), nullptr);  // before any first
  EXPECT_EQ(binkind::get_next_dll(), nullptr);
  open(with_trailer(importing({}), "NB09", {{0x120, named_module("a.obj")}, {0x120, named_module("b.obj")}}));
  // Opening a file does not build the module list; only get_first_module does, so there is nothing
  // to step through yet.
  EXPECT_EQ(binkind::get_next_module(), nullptr);
  EXPECT_STREQ(binkind::get_first_module(), "a.obj");
  EXPECT_STREQ(binkind::get_next_module(), "b.obj");
  EXPECT_EQ(binkind::get_next_module(), nullptr);
  EXPECT_EQ(binkind::get_next_module(), nullptr);  // stays at the end
  EXPECT_STREQ(binkind::get_first_module(), "a.obj");  // rebuilt

  // A kind without modules leaves the list alone.
  binkind::close_exe();
  open(importing({}));
  // The null comes from the kind, which has no modules. A kind that has them but cannot be read
  // answers differently: ADirectoryThatFailsKeepsThePreviousList still gets the old first name.
  EXPECT_EQ(binkind::get_first_module(), nullptr);
}

TEST_F(Binkind, AnotherExecutableClosesTheFirst) {
  write("a.exe", importing({"A.DLL"}));
  write("b.exe", importing({"B.DLL"}));
  // Natively the process's open files are counted; under Wine that folder is
  // the host's, whose count moves with Wine's own threads, and the removal
  // at the end is the check.
  auto open_files = [] {
#if defined(_WIN32)
    // The constant makes the count before and the count after equal, so the comparison further
    // down has no effect on Windows.
    return -1;
#endif
    std::error_code error;
    // Walking the folder takes a descriptor of its own, which appears in both counts and so
    // cancels out. If the folder cannot be read, both counts are -1.
    auto it = fs::directory_iterator("/proc/self/fd", error);
    return error ? -1 : static_cast<int>(std::distance(it, fs::directory_iterator()));
  };
  int before = open_files();
  ASSERT_EQ(binkind::set_exe(nullptr, "a.exe"), 1);
  // There is no close_exe before this call on purpose: set_exe has to release a.exe itself, or the
  // count of open files and the removal at the end would show it.
  ASSERT_EQ(binkind::set_exe(nullptr, "b.exe"), 1);
  EXPECT_EQ(dlls(), std::vector<std::string>{"B.DLL"});
  EXPECT_EQ(binkind::close_exe(), 0);
  EXPECT_EQ(open_files(), before);
  std::error_code error;
  EXPECT_TRUE(fs::remove("a.exe", error)) << error.message();  // Windows keeps an open file
}

TEST_F(Binkind, ImportDescriptorsPastAHundredAreSkipped) {
  std::vector<std::string> names;
  // The names run from L0.DLL to L100.DLL, 101 in all and none a system name, so L100.DLL is the
  // one skipped and the record says 1.
  for (int i = 0; i < 101; ++i) names.push_back("L" + std::to_string(i) + ".DLL");
  open(importing(names));
  std::vector<std::string> got = dlls();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "L0.DLL");
  EXPECT_EQ(got.back(), "L99.DLL");
  EXPECT_TRUE(logged(335, "1 import descriptors past the first 100 skipped"));
}

TEST_F(Binkind, ADllNameOverTwoHundredFiftyFiveIsSkipped) {
  // The two lengths lie on either side of the limit. The name that is too long comes first, so the
  // names after it show that only this one is skipped.
  std::string longest(255, 'A'), over(256, 'B');
  open(importing({over, longest, "LAST.DLL"}));
  EXPECT_EQ(dlls(), (std::vector<std::string>{longest, "LAST.DLL"}));
  EXPECT_TRUE(logged(352, "DLL name longer than 255 characters at"));
}

TEST_F(Binkind, TheDatabaseNameIsReadToItsNulBlanksKept) {
  // The number given to sample must equal the one in naming_database, or the database is refused.
  // A name cut at its blank would look for a file called my, which does not exist.
  write("my db.pdb", Raw(jgbuild::build(jgbuild::sample(0x1234, 0)).bytes));
  open(naming_database("my db.pdb", 0x1234));
  EXPECT_EQ(modules(), (std::vector<std::string>{"a.obj", "b.obj"}));
  EXPECT_TRUE(log_empty()) << testutil::read_file("error.lst");
}

TEST_F(Binkind, ModulesOfAProgramDatabase) {
  // The filter for directory modules applies to databases too: of the four names here, foo.obj
  // under obj\i386 and the DLL drop out. Each added module is a copy of the first one with another
  // name.
  jgbuild::Database db = jgbuild::sample(0x4321, 1);
  db.modules[1].name = "obj\\i386\\foo.obj";
  db.modules.push_back(db.modules[0]);
  db.modules.back().name = "..\\lib\\x.dll";
  db.modules.push_back(db.modules[0]);
  db.modules.back().name = "src\\main.obj";
  write("prog.pdb", jgbuild::build(db).bytes);
  open(naming_database("prog.pdb", 0x4321));
  EXPECT_EQ(modules(), (std::vector<std::string>{"a.obj", "src\\main.obj"}));
}

TEST_F(Binkind, AModuleNameTheDatabaseCannotGiveEndsTheWalk) {
  jgbuild::Database db = jgbuild::sample(0x4321, 1);
  // A name of 300 characters cannot be fetched, and unlike a bad name index this ends the walk:
  // a.obj, listed before it, stays, and late.obj is not reached.
  db.modules[1].name = std::string(300, 'm');
  db.modules.push_back(db.modules[0]);
  db.modules.back().name = "late.obj";
  write("prog.pdb", jgbuild::build(db).bytes);
  open(naming_database("prog.pdb", 0x4321));
  EXPECT_EQ(modules(), std::vector<std::string>{"a.obj"});
  EXPECT_TRUE(logged(537, "Failed to get mod name"));
}

TEST_F(Binkind, ADatabaseThatDoesNotOpenKeepsTheList) {
  write("prog.pdb", jgbuild::build(jgbuild::sample(0x4321, 1)).bytes);
  open(naming_database("prog.pdb", 0x4321));
  EXPECT_EQ(modules(), (std::vector<std::string>{"a.obj", "b.obj"}));
  binkind::close_exe();
  // The database on disk still carries 0x4321, so asking for 0x9999 makes the opening fail with
  // code 14. The name that get_first_module then returns is left from the list built before.
  open(naming_database("prog.pdb", 0x9999));
  EXPECT_STREQ(binkind::get_first_module(), "a.obj");
  EXPECT_TRUE(logged(513, "Error opening PDB : "));
  EXPECT_TRUE(logged(513, " : code 14"));
}

// --- every fault line that a damaged file reaches ------------------------------

enum class Call { Kind, Dlls, Modules };

// One damaged executable and the record it must leave: call picks the query that runs into the
// damage, while line and text are what the fault log has to hold.
struct Damage {
  const char* what;
  Raw bytes;
  Call call;
  int line;
  const char* text;
  std::vector<std::string> listed = {};  // the DLLs that come before the fault
};

// The image is taken by value, so one intact image can be cut at several lengths. The size must be
// below the image's own, as a larger one would append zeros.
Raw truncated(Raw bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Debugging information whose trailer, directory offset or entries are bent.
Raw bent_trailer(const char* signature, std::uint32_t distance) {
  Raw image = with_trailer(importing({}), signature, {});
  // The last four bytes of the trailer tell how far before the end of the file the debugging
  // information begins. A distance of 0x7FFFFFF0 puts that base before the file's first byte.
  put32(image, image.size() - 4, distance);
  return image;
}
Raw bent_directory(const char* signature, std::uint32_t directory) {
  Raw image = importing({});
  // The debugging information is appended at the image's old end, so the base has to be measured
  // first. The directory's offset follows the four bytes of the signature there.
  std::size_t base = image.size();
  image = with_trailer(image, signature, {});
  put32(image, base + 4, directory);
  return image;
}
Raw bent_entry(std::uint16_t type, std::uint32_t offset, std::uint32_t size) {
  Raw image = with_trailer(importing({}), "NB09", {{type, named_module("a.obj")}});
  // Counted back from the end: 8 bytes of trailer, then the 12 bytes of the only directory entry,
  // which has its offset at 4 and its size at 8.
  std::size_t entry = image.size() - 8 - 12;
  put32(image, entry + 4, offset);
  put32(image, entry + 8, size);
  return image;
}

std::vector<Damage> damages() {
  Raw plain = importing(kImports);
  // No section is called .idata, which fails the DLL query. The same image cut at kSectionsAt + 50
  // keeps the first 40-byte section header and 10 bytes of the second, hence the record for header
  // 1, counted from 0.
  Raw two_sections = pe_image({{".text", 0x1000, 0x200, 0x200}, {".data", 0x2000, 0x400, 0x200}}, 0x600);
  Raw far_imports = importing({});
  // The imports lie in the second section; 40 skips the first header and 20 reaches the raw data's
  // file position, which turns negative when taken as a signed offset.
  put32(far_imports, kSectionsAt + 40 + 20, 0x80000000);
  // The import descriptors start at 0x400 and take 20 bytes each, so the cut leaves one and a
  // half.
  Raw unfinished_imports = truncated(importing(kImports), 0x400 + 30);
  Raw negative_name = importing({"A.DLL"});
  // Offset 12 of a descriptor holds the address of the DLL's name. The address 0x10 lies so far
  // below the section that the file position worked out from it is negative. In the next image the
  // second descriptor, 20 bytes on, gets the same, and A.DLL is listed before the fault.
  put32(negative_name, 0x400 + 12, 0x10);
  Raw negative_second = importing({"A.DLL", "B.DLL"});
  put32(negative_second, 0x400 + 20 + 12, 0x10);
  // An empty directory, and one whose header would begin 4 bytes before the end.
  Raw stub = with_trailer(importing({}), "NB09", {});
  std::size_t stub_base = importing({}).size();
  Raw short_directory = stub;
  put32(short_directory, stub_base + 4, static_cast<std::uint32_t>(stub.size() - stub_base - 4));
  Raw many_entries = stub;
  // Before the 8-byte trailer lies a 16-byte directory header with its entry count at offset 4.
  // The value 0x10000000 is the 268435456 entries the record must name.
  put32(many_entries, stub.size() - 8 - 16 + 4, 0x10000000);
  Raw inline_overrun = with_trailer(importing({}), "NB09", {{0x120, named_module("a.obj").u8(0)}});
  {
    // The name's length byte claims more than the subsection holds.
    std::size_t entry = inline_overrun.size() - 8 - 12;
    // Only the size in the directory entry shrinks, by the zero byte added above and two more. The
    // file keeps all its bytes, so the fault is the name passing its module and not the end of the
    // file.
    put32(inline_overrun, entry + 8, jgbuild::get32(inline_overrun, entry + 8) - 3);
  }
  return {
      {"a file of five bytes", Raw{'M', 'Z', 0, 0, 0}, Call::Kind, 135, "Failed to seek"},
      {"no DOS header", truncated(plain, 20), Call::Kind, 203, "DOS Header fread failed\n"},
      {"no NT headers", truncated(plain, 100), Call::Kind, 210, "NT Header fread failed\n"},
      {"a section header cut", truncated(two_sections, kSectionsAt + 50), Call::Kind, 227,
       "Failed to read IMAGE SECTION HEADER 1"},
      {"no DOS header", truncated(plain, 20), Call::Dlls, 298, "DOS Header fread failed\n"},
      {"no NT headers", truncated(plain, 100), Call::Dlls, 305, "NT Header fread failed\n"},
      {"no .idata section", two_sections, Call::Dlls, 312, "failed to fread"},
      {"imports before the file", far_imports, Call::Dlls, 322, "failed to fseek"},
      {"descriptors cut", unfinished_imports, Call::Dlls, 329, "failed to fread"},
      {"a name before the file", negative_name, Call::Dlls, 347, "failed to fseek"},
      {"a second name before the file", negative_second, Call::Dlls, 387, "failed to fseek", {"A.DLL"}},
      {"an FB base before the file", bent_trailer("FB0A", 0x7FFFFFF0), Call::Modules, 465, "failed to fseek"},
      {"an FB directory before the file", bent_directory("FB0A", 0x80000000), Call::Modules, 473,
       "failed to zfseek"},
      {"an NB base before the file", bent_trailer("NB09", 0x7FFFFFF0), Call::Modules, 489, "failed to fseek"},
      {"an NB directory before the file", bent_directory("NB09", 0x80000000), Call::Modules, 497,
       "failed to zfseek"},
      {"a directory header cut", short_directory, Call::Modules, 501, "passes the end of the file"},
      {"entries past the end", many_entries, Call::Modules, 503,
       "directory of 268435456 entries at"},
      {"a module before the file", bent_entry(0x120, 0x80000000, 8), Call::Modules, 736, "Failed to go to"},
      {"a module past the end", bent_entry(0x120, 8, 0x100000), Call::Modules, 806,
       "region of 100000 bytes at"},
      {"a name past its module", inline_overrun, Call::Modules, 757, "ends inside its name"},
      {"names before the file", bent_entry(0x130, 0x80000000, 8), Call::Modules, 1061, "Failed to go to"},
  };
}

TEST_F(Binkind, DamageReachesEveryFaultLine) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(std::string(d.what) + " (" + std::to_string(d.line) + ")");
    // Each row starts without a log, so a record left by an earlier row cannot satisfy the check.
    fs::remove("error.lst");
    write("bad.exe", d.bytes);
    // Even the five-byte file opens with 1: the damage shows only when the kind or a list is asked
    // for.
    ASSERT_EQ(binkind::set_exe(nullptr, "bad.exe"), 1);
    int kind = binkind::get_binkind();
    switch (d.call) {
      case Call::Kind: EXPECT_EQ(kind, binkind::kKindNone); break;
      case Call::Dlls: EXPECT_EQ(dlls(), d.listed); break;
      case Call::Modules: binkind::get_first_module(); break;  // the list may stay
    }
    EXPECT_TRUE(logged(d.line, d.text)) << testutil::read_file("error.lst");
    EXPECT_EQ(binkind::close_exe(), 0);
  }
}

TEST_F(Binkind, ADirectoryThatFailsKeepsThePreviousList) {
  open(with_trailer(importing({}), "NB09", {{0x120, named_module("a.obj")}}));
  EXPECT_EQ(modules(), std::vector<std::string>{"a.obj"});
  binkind::close_exe();
  write("bad.exe", bent_trailer("NB09", 0x7FFFFFF0));
  ASSERT_EQ(binkind::set_exe(nullptr, "bad.exe"), 1);
  // Makes sure that the damaged file still counts as a kind with modules; otherwise the old name
  // below would not show what a failed read does.
  ASSERT_EQ(binkind::get_binkind(), binkind::kKindCodeView);
  EXPECT_STREQ(binkind::get_first_module(), "a.obj");
}

// --- the memory of regions ------------------------------------------------------

struct FakeMemory {
  // The counters and switches are static because the memory table holds plain function pointers,
  // whose lambdas cannot capture an object. They outlive a test, so SetUp resets them.
  static inline int allocs = 0, locks = 0, frees = 0;
  static inline bool alloc_fails = false, lock_fails = false, stays_locked = false, free_fails = false;
  static void reset() {
    allocs = locks = frees = 0;
    alloc_fails = lock_fails = stays_locked = free_fails = false;
  }
  static binkind::MovableMemory memory() {
    const binkind::MovableMemory& real = binkind::platform_movable_memory();
    // The platform's functions are kept in statics for the same reason: the lambdas below can name
    // them without capturing.
    static binkind::MovableHandle (*real_alloc)(std::size_t) = real.alloc;
    static void* (*real_lock)(binkind::MovableHandle) = real.lock;
    static int (*real_unlock)(binkind::MovableHandle) = real.unlock;
    static binkind::MovableHandle (*real_free)(binkind::MovableHandle) = real.free;
    return {
        [](std::size_t size) -> binkind::MovableHandle {
          // Counted before the switch is looked at, so allocs also includes attempts that are made
          // to fail.
          ++allocs;
          return alloc_fails ? nullptr : real_alloc(size);
        },
        [](binkind::MovableHandle h) -> void* {
          ++locks;
          return lock_fails ? nullptr : real_lock(h);
        },
        [](binkind::MovableHandle h) { return real_unlock(h) + (stays_locked ? 1 : 0); },
        [](binkind::MovableHandle h) -> binkind::MovableHandle {
          ++frees;
          // The block is really freed first and failure is only reported afterwards, by handing
          // back the handle, so the test leaks nothing.
          binkind::MovableHandle left = real_free(h);
          return free_fails ? h : left;
        },
    };
  }
};

// A heap that never gives a block, which forces regions onto movable memory. Its free has nothing
// to do.
const binkind::RegionHeap kNoHeap{[](std::size_t) -> void* { return nullptr; }, [](void*) {}};

class RegionMemory : public Binkind {
 protected:
  void SetUp() override {
    Binkind::SetUp();
    FakeMemory::reset();
    memory_ = FakeMemory::memory();
    // The memory goes in before the file is opened, so every region of the test uses it. It points
    // at a member, which lasts until TearDown has withdrawn it.
    binkind::set_region_memory(&kNoHeap, &memory_);
    open(with_trailer(importing({}), "NB09", {{0x120, named_module("a.obj")}}));
  }
  binkind::MovableMemory memory_{};
};

TEST_F(RegionMemory, WithoutTheHeapRegionsAreMovableMemory) {
  EXPECT_EQ(modules(), std::vector<std::string>{"a.obj"});
  EXPECT_EQ(FakeMemory::allocs, 2);  // the entries and the module
  EXPECT_EQ(FakeMemory::frees, 2);
  EXPECT_TRUE(logged(979, "ptr == 0"));
  EXPECT_FALSE(logged(1002, "handle != 0"));
}

TEST_F(RegionMemory, NoMovableMemoryLeavesTheRegionOut) {
  // The switch is set after SetUp has opened the file, so the failure falls on the reading of the
  // module list.
  FakeMemory::alloc_fails = true;
  EXPECT_TRUE(modules().empty());
  EXPECT_TRUE(logged(982, "handle == 0"));
  // One entry of 12 bytes and one more byte make 13, which the record shows in hexadecimal as d.
  EXPECT_TRUE(logged(812, "Out of memory reading d"));  // the directory's one entry, and one byte
}

TEST_F(RegionMemory, ABlockThatCannotBeLockedIsFreed) {
  FakeMemory::lock_fails = true;
  EXPECT_TRUE(modules().empty());
  EXPECT_TRUE(logged(989, "Out of memory allocating d"));
  // The block was allocated although it could not be locked, so it must still be given back; equal
  // counts show that it is.
  EXPECT_EQ(FakeMemory::frees, FakeMemory::allocs);
}

TEST_F(RegionMemory, FreeingFailuresAreRecorded) {
  FakeMemory::stays_locked = true;
  FakeMemory::free_fails = true;
  // Trouble on release is only recorded: the names have been taken from the regions by then, and
  // the list is complete. The unlock and the free each leave their own record.
  EXPECT_EQ(modules(), std::vector<std::string>{"a.obj"});
  EXPECT_TRUE(logged(1002, "handle != 0"));
  EXPECT_TRUE(logged(1004, "handle != 0"));
}

}  // namespace
