// Reading the executables of a run: headers, the place and layout of the
// debugging information, the side file, file lists, relocation and the
// exclusion lists.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/inferior/exeinfo.h"
#include "tests/inferior/fake_memory.h"
#include "monitor/inferior/target_access.h"
#include "tests/inferior/image_fixture.h"
#include "tests/inferior/recording_reader.h"
#include "tests/inferior/temp_dir.h"

// The program model's module, as far as these tests need one.
class Module {
 public:
  explicit Module(int id) : id(id) {}
  int id;
  std::int64_t moved = 0;
};

namespace {

// A null value removes the variable. On Windows _putenv_s does that when given an empty string, so
// there an empty value and a missing one cannot be told apart; elsewhere setenv keeps an empty
// variable.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Stands in for the program that owns the modules: it records messages, errors and relocations and
// counts the other calls, so tests can check what the list asked for and how often.
class FakeHost : public ExeinfoHost {
 public:
  void information(const char* text) override { info.push_back(text); }
  void set_error(const char* text) override { error = text; }
  // Clearing keeps the vector's reserved capacity, so modules added afterwards still do not move
  // in memory.
  void create_module_table() override {
    ++tables;
    modules.clear();
  }
  Module* last_module() override { return modules.empty() ? nullptr : &modules.back(); }
  // Null asks for the first module, and the last one is followed by null. The position comes from
  // pointer subtraction, so m must point into this vector: with three modules, the one at index 1
  // gives index 2, and index 2 gives null.
  Module* module_after(Module* m) override {
    if (modules.empty()) return nullptr;
    if (m == nullptr) return &modules.front();
    std::size_t i = static_cast<std::size_t>(m - modules.data()) + 1;
    return i < modules.size() ? &modules[i] : nullptr;
  }
  // The deltas add up in moved, so after several runs it shows a module's total displacement,
  // while relocations keeps the single steps in order.
  void relocate_module(Module* m, std::int32_t delta, exeinfo& e) override {
    m->moved += delta;
    relocations.push_back({m->id, delta, &e});
  }
  void load_modules() override { ++loads; }
  void plant_entry_breakpoints() override { ++plants; }

  struct Relocation {
    int id;
    std::int32_t delta;
    exeinfo* file;
  };
  std::vector<std::string> info;
  std::string error;
  std::vector<Module> modules;  // reserved up front: pointers stay valid
  std::vector<Relocation> relocations;
  int tables = 0, loads = 0, plants = 0;
};

// Joins a list to the recording host in a temporary folder. The recorded reader calls and the
// current executable live outside the fixture, so both are reset around each test.
class ExeinfoTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    // Executables keep pointers to their first and last module. A vector growing past its capacity
    // would leave them dangling, and 64 is well above the five modules that the largest test adds.
    host_.modules.reserve(64);
    list_.set_host(&host_);
    // The record outlives a test, and many tests check its exact size.
    reader_calls().clear();
    set_reader_result(1);
  }
  void TearDown() override {
    list_.set_host(nullptr);
    // read_all leaves the current executable pointing into list_, which goes away with the
    // fixture.
    set_current_exeinfo(nullptr);
    InTempDir::TearDown();
  }
  // Compares whole messages but accepts them at any position, so it proves that something was
  // said, not when.
  bool said(const std::string& text) const {
    for (const std::string& t : host_.info)
      if (t == text) return true;
    return false;
  }
  // Writes the file and reads it at once. The path given here is also the name that turns up in
  // the messages, which is why cases use different names.
  int read(const std::string& path, const Bytes& bytes, exeinfo& e) {
    write_file(path, bytes);
    return e.read_executable(path.c_str());
  }

  FakeHost host_;
  ExeinfoList list_;
};

// A small image with one section and the debugging block at its very end. Tests find the block's
// start again as the file size less 0x2000, the trailer's default distance.
Bytes pe_with_trailer(const Trailer& t) {
  PeSpec spec;
  spec.sections = {{".text", 0x1000, 0x100, Bytes(64, 0x90)}};
  Bytes b = make_pe(spec);
  append_debug_block(b, t);
  return b;
}

TEST_F(ExeinfoTest, TrailerLeadsToTheDirectory) {
  Bytes b = pe_with_trailer(Trailer{});
  exeinfo e(false);
  ASSERT_EQ(read("prog.exe", b, e), 1);
  EXPECT_EQ(e.debug_format, kCodeView);
  EXPECT_TRUE(e.pe);
  EXPECT_TRUE(e.has_new_header);
  // The trailer stores a distance back from the end of the file, not an offset from its start.
  EXPECT_EQ(e.debug_base, b.size() - 0x2000);
  ASSERT_EQ(reader_calls().size(), 1u);
  EXPECT_EQ(reader_calls()[0].what, "cv_load");
  EXPECT_EQ(reader_calls()[0].argument, e.debug_base);
  // The directory offset counts from the debug base, and the file must already stand there when
  // the reader is called: base plus 0x1000.
  EXPECT_EQ(reader_calls()[0].position, static_cast<long>(e.debug_base + 0x1000));
  EXPECT_TRUE(said("reading prog.exe"));
}

TEST_F(ExeinfoTest, SignaturesMayDifferInTheirDigits) {
  Trailer t;
  // The signature at the end and the one at the base are checked separately: FB and NB are both
  // accepted, and their digits need not agree.
  t.signature = "FB09";
  t.base_signature = "NB08";
  exeinfo e(false);
  EXPECT_EQ(read("prog.exe", pe_with_trailer(t), e), 1);
  EXPECT_EQ(e.debug_format, kCodeView);
}

TEST_F(ExeinfoTest, BadTrailersAreReported) {
  struct Case {
    const char* name;
    Trailer trailer;
    std::string info;
    int fault_line;  // 0: none
  };
  Trailer no_sig;
  // A letter where a digit belongs makes the trailer count as absent, so this is an ordinary "no
  // information" and records no fault.
  no_sig.signature = "NBx9";
  Trailer bad_second;
  bad_second.base_signature = "XY12";
  Trailer too_far;
  // A distance larger than the file would put the base before its beginning.
  too_far.distance_override = 0x7FFFFFF0;
  Trailer too_near;
  // A base four bytes from the end would lie inside the trailer itself.
  too_near.distance_override = 4;
  Trailer dir_outside;
  // The block is 0x2000 bytes long, so a directory at 0x3000 from its base is 0x1000 past the end
  // of the file.
  dir_outside.directory = 0x3000;
  const Case cases[] = {
      {"nosig.exe", no_sig, "No debugging information present in nosig.exe", 0},
      {"second.exe", bad_second, "2nd debugging signature not found - found XY12", 0},
      {"far.exe", too_far, "Failed to go to base address in far.exe", 963},
      {"near.exe", too_near, "Failed to go to base address in near.exe", 963},
      {"dir.exe", dir_outside, "Failed to go to codeview directory in dir.exe", 1010},
  };
  for (const Case& c : cases) {
    exeinfo e(false);
    EXPECT_EQ(read(c.name, pe_with_trailer(c.trailer), e), 0) << c.name;
    EXPECT_TRUE(said(c.info)) << c.name;
    if (c.fault_line) {
      // The fault at 963 repeats the message for the user, while the one at 1010 has only a
      // general text, so the two are compared with different strings.
      std::string text = c.fault_line == 963 ? c.info : "Failed to fseek";
      EXPECT_TRUE(has_fault("exeinfo", c.fault_line, text)) << c.name;
    }
  }
  // Every refusal must come before a reader is called.
  EXPECT_TRUE(reader_calls().empty());
}

TEST_F(ExeinfoTest, BorlandLayoutBehindTheTrailer) {
  for (std::uint16_t version : {std::uint16_t{0x0300}, std::uint16_t{0x0400}}) {
    Trailer t;
    // A directory offset with all bits set is no offset: it sends the reading to the Borland
    // layout, whose magic and version are expected 16 and 18 bytes after the base.
    t.directory = 0xFFFFFFFF;
    Bytes b = pe_with_trailer(t);
    std::size_t base = b.size() - 0x2000;
    put16(b, base + 16, 0x52FB);
    put16(b, base + 18, version);
    exeinfo e(false);
    // Both rounds share one record, and each expects exactly one call.
    reader_calls().clear();
    ASSERT_EQ(read("old.exe", b, e), 1);
    // 1024 is 0x0400, the first version that counts as the newer form; 0x0300 is 768 and stays
    // with the older one.
    EXPECT_EQ(e.debug_format, version >= 1024 ? kBorlandOldV4 : kBorlandOld);
    EXPECT_EQ(e.borland_version, version);
    EXPECT_EQ(e.borland_model, 7) << "kept from the reader";
    ASSERT_EQ(reader_calls().size(), 1u);
    EXPECT_EQ(reader_calls()[0].what, "borland_load");
    EXPECT_EQ(reader_calls()[0].argument, version);
    EXPECT_EQ(reader_calls()[0].position, static_cast<long>(base + 16));
  }
}

TEST_F(ExeinfoTest, BorlandLayoutWithAnotherMagicIsStillRead) {
  Trailer t;
  t.directory = 0xFFFFFFFF;
  Bytes b = pe_with_trailer(t);
  put16(b, b.size() - 0x2000 + 16, 0x1234);
  exeinfo e(false);
  // Another magic is recorded as a fault but does not stop the reading, unlike a bad signature.
  EXPECT_EQ(read("odd.exe", b, e), 1);
  EXPECT_EQ(e.debug_format, kBorlandOld);
  EXPECT_TRUE(has_fault("exeinfo", 1000, "Unexpected magic no of 1234"));
}

TEST_F(ExeinfoTest, BorlandMagicBehindTheDosImage) {
  // 3 pages with 0x90 bytes on the last: 2 * 512 + 0x90.
  Bytes b = make_mz(0x90, 3, 0, 0x490);
  append16(b, 0x52FB);
  append16(b, 0x0200);
  append_text(b, "rest of the information");
  exeinfo e(false);
  ASSERT_EQ(read("dos.exe", b, e), 1);
  EXPECT_EQ(e.dos_image_size, 0x490u);
  EXPECT_EQ(e.initial_ip, 0x1234);
  EXPECT_EQ(e.initial_cs, 0x5678);
  EXPECT_FALSE(e.has_new_header);
  EXPECT_EQ(e.debug_format, kBorlandOld);
  ASSERT_EQ(reader_calls().size(), 1u);
  // The magic follows the image directly at 0x490, and the reader starts after its two bytes, at
  // 0x492. In the layout behind a trailer the expected position is that of the magic itself.
  EXPECT_EQ(reader_calls()[0].position, 0x492);
}

TEST_F(ExeinfoTest, DosImageWithoutAnythingHasNoInformation) {
  exeinfo e(false);
  // 0 bytes on the last page means a full page, so one page is 512 bytes. The file ends where its
  // image ends and nothing can follow.
  EXPECT_EQ(read("plain.exe", make_mz(0, 1, 0, 512), e), 0);
  EXPECT_TRUE(said("No debugging information present in plain.exe"));
  EXPECT_EQ(read("text.exe", Bytes{'h', 'i', '\n'}, e), 0);
  EXPECT_TRUE(said("text.exe is not an executable file"));
  // One object serves all three reads, so a failed read must not hinder the next.
  EXPECT_EQ(e.read_executable("absent.exe"), 0);
  EXPECT_TRUE(said("Failed to open absent.exe"));
}

TEST_F(ExeinfoTest, NeHeaderTablesAreGathered) {
  Bytes b = make_ne("hello", {"KERNEL", "USER"});
  append_debug_block(b, Trailer{});
  exeinfo e(false);
  ASSERT_EQ(read("hello.exe", b, e), 1);
  EXPECT_FALSE(e.pe);
  // Set for NE and PE files alike; pe tells the two apart.
  EXPECT_TRUE(e.has_new_header);
  // The name went in as "hello" and is expected in capitals.
  EXPECT_EQ(e.ne_module_name, "HELLO");
  EXPECT_EQ(e.ne_module_references, (std::vector<std::string>{"KERNEL", "USER"}));
  ASSERT_EQ(e.ne_entries.size(), 2u);
  EXPECT_EQ(e.ne_entries[1].segment, 1);
  EXPECT_EQ(e.ne_entries[1].offset, 0x20);
  EXPECT_EQ(e.debug_format, kCodeView);
}

// Cut short at every step, a file is refused with a message, never read
// past its end.
TEST_F(ExeinfoTest, TruncatedFilesAreRefusedAtEachStep) {
  // A complete file that reads well, so each refusal below comes from the cut alone.
  Bytes whole = pe_with_trailer(Trailer{});
  struct Case {
    // Bytes left from the start. 1 is less than the two-byte signature, and 4 and 21 end inside
    // the DOS header. 62 cuts through the new header's offset, which takes up bytes 0x3C to 0x3F.
    // The longer cuts get past that field but have lost the trailer.
    std::size_t keep;
    const char* info;
  } cases[] = {
      {1, "cut.exe is not an executable file"},
      {4, "Failed to read cut.exe"},
      {21, "Failed to read cut.exe"},
      {62, "Failed to find new exe offset in cut.exe"},
      {0x81, "No debugging information present in cut.exe"},
      {0x200, "No debugging information present in cut.exe"},
  };
  for (const Case& c : cases) {
    // The cases share a file name and some of their messages, so an old message left here could
    // satisfy the next check.
    host_.info.clear();
    exeinfo e(false);
    EXPECT_EQ(read("cut.exe", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep)), e), 0)
        << c.keep;
    EXPECT_TRUE(said(c.info)) << c.keep << ": " << (host_.info.empty() ? "" : host_.info.back());
  }
  // Bytes cut from the end: the trailer's distance now points elsewhere.
  exeinfo e(false);
  Bytes shorter(whole.begin(), whole.end() - 3);
  EXPECT_EQ(read("short.exe", shorter, e), 0);
  EXPECT_TRUE(reader_calls().empty());
}

TEST_F(ExeinfoTest, SideFileHoldsTheInformation) {
  PeSpec spec;
  spec.sections = {{".text", 0x1000, 0x100, Bytes(16, 0x90)}};
  // This image gets no trailer, which is what makes the reader turn to the .tds file beside it.
  write_file("side.exe", make_pe(spec));
  Bytes tds = {'F', 'B', '0', '9'};
  // After its four-byte signature the side file holds the directory's offset, 0x40 here, counted
  // from the start of the file.
  append32(tds, 0x40);
  tds.resize(0x100, 0);
  write_file("side.tds", tds);
  exeinfo e(false);
  ASSERT_EQ(e.read_executable("side.exe"), 1);
  // The message about the executable still appears although the read as a whole succeeds.
  EXPECT_TRUE(said("No debugging information present in side.exe"));
  EXPECT_TRUE(said("reading side.tds"));
  EXPECT_EQ(e.debug_format, kCodeView);
  // Offsets in a side file count from its beginning, so the base is 0 and the directory is at 0x40
  // itself.
  EXPECT_EQ(e.debug_base, 0u);
  ASSERT_EQ(reader_calls().size(), 1u);
  EXPECT_EQ(reader_calls()[0].position, 0x40);
  EXPECT_EQ(reader_calls()[0].argument, 0u);
}

TEST_F(ExeinfoTest, SideFilesThatAreNotUsable) {
  PeSpec spec;
  spec.sections = {{".text", 0x1000, 0x100, Bytes(16, 0x90)}};
  Bytes image = make_pe(spec);
  write_file("bad.tds", Bytes{'X', 'B', '0', '9', 0, 0, 0, 0});
  // The last four bytes, lowest first, are the offset 0x10000, far beyond the eight bytes of this
  // file.
  write_file("far.tds", Bytes{'N', 'B', '0', '9', 0, 0, 1, 0});
  exeinfo a(false), b(false), c(false), d(false);
  EXPECT_EQ(read("bad.exe", image, a), 0) << "no signature in the side file";
  EXPECT_EQ(read("far.exe", image, b), 0);
  EXPECT_TRUE(said("Failed to go to codeview directory in far.exe"));
  EXPECT_TRUE(has_fault("exeinfo", 788, "Failed to fseek"));
  // A path without '.' has no side file; nor does a '.' in a directory.
  write_file("noext.tds", Bytes{'N', 'B', '0', '9', 8, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(read("noext", image, c), 0);
  // Windows needs this directory for the path used below; elsewhere the backslash is an ordinary
  // character in a file name.
  std::filesystem::create_directory("dir.v2");
  // A usable side file placed as a trap: cutting "dir.v2\prog" at its last '.' would give
  // "dir.tds", and the read would then succeed. noext.tds does the same for a path with no '.' at
  // all.
  write_file("dir.tds", Bytes{'N', 'B', '0', '9', 8, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(read("dir.v2\\prog", image, d), 0);
  EXPECT_TRUE(reader_calls().empty());
}

TEST_F(ExeinfoTest, NamesOfAnExecutable) {
  exeinfo e(true);
  e.set_path("c:\\apps\\tool.v1\\shapes.dll");
  EXPECT_EQ(e.base_name(), "shapes.dll");
  // Just the '.' after the last backslash starts an extension, so the one in "tool.v1" stays.
  EXPECT_EQ(e.name_without_extension(), "c:\\apps\\tool.v1\\shapes");
  EXPECT_TRUE(e.is_dll());
  exeinfo bare(false);
  bare.set_path("prog");
  EXPECT_EQ(bare.base_name(), "prog");
  EXPECT_EQ(bare.name_without_extension(), "prog");
}

// --- file lists ---------------------------------------------------------------

std::vector<std::string> searched_dirs;
// A finder without a disk: it finds util.dll in a\b and nothing else. searched_dirs is overwritten
// on each call, so it shows the directories of the latest search, not of all of them.
bool finder_in(const char* name, const std::vector<std::string>& dirs, std::string& found) {
  searched_dirs = dirs;
  for (const std::string& d : dirs) {
    if (d == "a\\b" && std::string(name) == "util.dll") {
      found = d + "\\" + name;
      return true;
    }
  }
  return false;
}

// Changes PATH for the whole process, so the old value is saved first and put back afterwards.
class FileListTest : public ExeinfoTest {
 protected:
  void SetUp() override {
    ExeinfoTest::SetUp();
    const char* path = std::getenv("PATH");
    // Copied at once, because a later change of the environment may invalidate the pointer from
    // getenv. had_path_ remembers the difference between an empty PATH and none.
    saved_path_ = path ? path : "";
    had_path_ = path != nullptr;
    list_.set_file_finder(finder_in);
    searched_dirs.clear();
  }
  void TearDown() override {
    set_env("PATH", had_path_ ? saved_path_.c_str() : nullptr);
    ExeinfoTest::TearDown();
  }
  std::vector<std::string> split(const char* text) {
    // The splitter takes a writable buffer, so a string literal cannot be handed to it directly.
    std::string copy = text;
    return list_.split_file_list(copy.data());
  }
  std::string saved_path_;
  bool had_path_ = false;
};

TEST_F(FileListTest, BareDllNamesAreSearchedAlongPathThenTheExeDirectory) {
  // The blank after the semicolon is not part of the second directory.
  set_env("PATH", "c:\\bin; d:\\tools");
  auto names = split("a\\b\\prog.exe util.dll other.dll x\\own.dll");
  // The first name sets the exe directory, a\b. util.dll is found there and gets its path,
  // other.dll is found nowhere and stays bare, and x\own.dll already names a directory and is not
  // searched for.
  EXPECT_EQ(names, (std::vector<std::string>{"a\\b\\prog.exe", "a\\b\\util.dll", "other.dll", "x\\own.dll"}));
  EXPECT_EQ(list_.exe_directory(), "a\\b");
  EXPECT_EQ(searched_dirs, (std::vector<std::string>{"c:\\bin", "d:\\tools", "a\\b"}));
}

TEST_F(FileListTest, WithoutAnExeDirectoryNamesStayAsGiven) {
  // The fake finder would find util.dll in this directory, so a name that stays bare shows that no
  // search was made.
  set_env("PATH", "a\\b");
  auto names = split("prog.exe util.dll");
  EXPECT_EQ(names, (std::vector<std::string>{"prog.exe", "util.dll"}));
  EXPECT_EQ(list_.exe_directory(), "");
  EXPECT_TRUE(searched_dirs.empty());
}

TEST_F(FileListTest, NoPathAndExtraBlanks) {
  set_env("PATH", nullptr);
  auto names = split("a\\b\\prog.exe  util.dll ");
  // Two blanks in a row and the one at the end must not produce empty names.
  EXPECT_EQ(names, (std::vector<std::string>{"a\\b\\prog.exe", "a\\b\\util.dll"}));
  EXPECT_EQ(searched_dirs, (std::vector<std::string>{"a\\b"}));
  EXPECT_TRUE(split("").empty());
}

// The real search, in directories of this machine.
TEST_F(FileListTest, DefaultFinderOpensFilesInTheDirectories) {
  // Null brings back the finder that looks at real files.
  list_.set_file_finder(nullptr);
  std::filesystem::create_directory("libs");
  write_file("libs/util.dll", Bytes{1});
  std::string libs = (dir_ / "libs").string();
  set_env("PATH", libs.c_str());
  // The exe's name needs a directory, even one that does not exist, since without one no search is
  // made.
  auto names = split("x\\prog.exe util.dll none.dll");
  ASSERT_EQ(names.size(), 3u);
  // How directory and name are joined is left open; it is enough that the name was changed and
  // still contains util.dll.
  EXPECT_NE(names[1], "util.dll");
  EXPECT_NE(names[1].find("util.dll"), std::string::npos);
  EXPECT_EQ(names[2], "none.dll");
}

// --- the list of a run --------------------------------------------------------

// Each read of this stand-in reader adds the given number of modules.
std::vector<int> modules_per_file;
FakeHost* reading_host = nullptr;
// Takes its file number from the count of messages so far, so info must be empty before read_all
// and nothing else may write to it meanwhile. A negative entry is a failed read, and 0 is a good
// read that made no modules. A file with no entry makes at() throw.
int add_modules(exeinfo& e, const char* path) {
  std::size_t i = static_cast<std::size_t>(reading_host->info.size());
  int n = modules_per_file.at(i);
  reading_host->info.push_back(path);
  // Leaves before the path and format are set, but after the message was added, so the next file
  // still gets its own entry.
  if (n < 0) return 0;
  e.set_path(path);
  e.debug_format = kCodeView;
  // Ids run on across files: after a file with two modules, the next one made gets id 3.
  for (int k = 0; k < n; ++k)
    reading_host->modules.emplace_back(static_cast<int>(reading_host->modules.size()) + 1);
  return 1;
}

TEST_F(ExeinfoTest, ReadAllGivesEachFileItsOwnModules) {
  reading_host = &host_;
  // One entry per file: prog.exe makes modules 1 and 2, bad.dll fails, empty.dll makes none, and
  // shapes.dll makes 3, 4 and 5.
  modules_per_file = {2, -1, 0, 3};
  list_.set_reader(add_modules);
  ASSERT_EQ(list_.read_all("prog.exe bad.dll empty.dll shapes.dll"), 1);
  // The failed file keeps its place, so positions in the list match the names given.
  ASSERT_EQ(list_.count(), 4u);
  EXPECT_EQ(host_.tables, 1);
  // The first name is taken as the program and the later ones as its DLLs.
  EXPECT_FALSE(list_.at(0)->is_dll());
  EXPECT_TRUE(list_.at(3)->is_dll());
  EXPECT_EQ(list_.at(0)->first_module->id, 1);
  EXPECT_EQ(list_.at(0)->last_module->id, 2);
  EXPECT_EQ(list_.at(1)->first_module, nullptr);
  EXPECT_EQ(list_.at(2)->first_module, nullptr) << "a file that made no modules owns none";
  EXPECT_EQ(list_.at(3)->first_module->id, 3);
  EXPECT_EQ(list_.at(3)->last_module->id, 5);
  // Reading goes through the whole list, but the program itself must be current at the end.
  EXPECT_EQ(current_exeinfo(), list_.at(0));
  ASSERT_EQ(reader_calls().size(), 1u);
  EXPECT_EQ(reader_calls()[0].what, "cv_post_process");
}

TEST_F(ExeinfoTest, ReadAllFailsOnlyWhenNothingIsRead) {
  reading_host = &host_;
  modules_per_file = {-1, -1};
  list_.set_reader(add_modules);
  EXPECT_EQ(list_.read_all("prog.exe lib.dll"), 0);
  // With several failures the error names the first file.
  EXPECT_EQ(host_.error, "failed to read prog.exe - see information messages");
  EXPECT_EQ(list_.count(), 2u) << "failed files stay in the list";
  EXPECT_TRUE(reader_calls().empty());
}

TEST_F(ExeinfoTest, ReadAllOnRealFiles) {
  write_file("prog.exe", pe_with_trailer(Trailer{}));
  ASSERT_EQ(list_.read_all("prog.exe missing.dll"), 1);
  EXPECT_TRUE(said("Failed to open missing.dll"));
  ASSERT_EQ(reader_calls().size(), 2u);
  EXPECT_EQ(reader_calls()[0].what, "cv_load");
  EXPECT_EQ(reader_calls()[1].what, "cv_post_process");
}

// --- relocation -------------------------------------------------------------

std::unique_ptr<NTHeader> fake_image(std::uint32_t base, const char* name, int sections) {
  auto image = std::make_unique<NTHeader>(base);
  std::vector<PeSectionHeader> table(static_cast<std::size_t>(sections));
  // Section 1 is at 0x1000, section 2 at 0x2000 and so on, up to 0x19000 for section 25.
  for (int i = 0; i < sections; ++i) table[static_cast<std::size_t>(i)].virtual_address = 0x1000u * (i + 1);
  image->set_headers(PeDosHeader(), PeNtHeaders(), table);
  image->set_module_name(name);
  return image;
}

// Starts from three files that have been read: prog.exe with modules 1 and 2, shapes.dll with 3
// and gone.dll with 4. No test gives gone.dll an image.
class RelocationTest : public ExeinfoTest {
 protected:
  void SetUp() override {
    ExeinfoTest::SetUp();
    reading_host = &host_;
    modules_per_file = {2, 1, 1};
    list_.set_reader(add_modules);
    ASSERT_EQ(list_.read_all("dir\\prog.exe dir\\shapes.dll dir\\gone.dll"), 1);
  }
};

TEST_F(RelocationTest, ModulesMoveToTheirImages) {
  ImageList images;
  // The images come in another order than the files, and in capitals without a directory, so a
  // match has to go by base name, ignoring case.
  images.push_back(fake_image(0x10000000, "SHAPES.DLL", 3));
  images.push_back(fake_image(0x400000, "prog.exe", 25));
  list_.relocate_all(images);
  // Modules 1, 2 and 3 move. Module 4 stays where it is because its file has no image, and the
  // fault checked below records that.
  ASSERT_EQ(host_.relocations.size(), 3u);
  EXPECT_EQ(host_.relocations[0].id, 1);
  EXPECT_EQ(host_.relocations[0].delta, 0x400000);
  EXPECT_EQ(host_.relocations[1].id, 2);
  EXPECT_EQ(host_.relocations[2].id, 3);
  EXPECT_EQ(host_.relocations[2].delta, 0x10000000);
  EXPECT_TRUE(has_fault("exeinfo", 199, "Could not find NTHeader for EXE"));
  EXPECT_EQ(host_.loads, 1);
  exeinfo* prog = list_.at(0);
  EXPECT_EQ(prog->base, 0x400000u);
  // The executable points at the caller's image, so the image list has to live as long as that
  // pointer is used.
  EXPECT_EQ(prog->image, images[1].get());
  EXPECT_EQ(prog->section_base(1), 0x1000u);
  EXPECT_EQ(prog->section_base(25), 0x19000u) << "more sections than 19 are kept too";
  // Section numbers start at 1; 0 and numbers past the last section give 0.
  EXPECT_EQ(prog->section_base(26), 0u);
  EXPECT_EQ(prog->section_base(0), 0u);
}

TEST_F(RelocationTest, ASecondRunMovesByTheDifferenceOnly) {
  ImageList first;
  first.push_back(fake_image(0x400000, "prog.exe", 2));
  first.push_back(fake_image(0x10000000, "shapes.dll", 2));
  list_.relocate_all(first);
  host_.relocations.clear();
  list_.relocate_all(first);
  ASSERT_EQ(host_.relocations.size(), 3u);
  // The hook is still called for modules that stay in place, with a delta of 0.
  for (const auto& r : host_.relocations) EXPECT_EQ(r.delta, 0) << r.id;
  ImageList moved;
  moved.push_back(fake_image(0x400000, "prog.exe", 2));
  moved.push_back(fake_image(0x0FF00000, "shapes.dll", 2));
  host_.relocations.clear();
  list_.relocate_all(moved);
  // Taken from the last base, not from zero: 0x0FF00000 - 0x10000000 = -0x100000. Index 2 is
  // module 3, the one of shapes.dll.
  EXPECT_EQ(host_.relocations[2].delta, -0x100000);
  // The steps 0x10000000, 0 and -0x100000 add up to the new base.
  EXPECT_EQ(host_.modules[2].moved, 0x0FF00000);
}

TEST_F(ExeinfoTest, HeapAndStaticAddresses) {
  FakeTargetMemory memory;
  TargetAccess target(&memory);
  set_current_target(&target);
  target.set_stack_top(0x130000);
  // With the top set above, addresses between 0x12F000 and 0x130000 count as stack; the table
  // below shows that neither end does.
  target.frame().context().registers().esp = 0x12F000;
  exeinfo e(false);
  auto image = fake_image(0x400000, "prog.exe", 0);
  // The range is relative to the image: 0x400000 + 0x3000 = 0x403000, and its 0x100 bytes end at
  // 0x4030FF.
  image->set_first_static_range(0x3000, 0x100);
  e.image = image.get();
  struct Case {
    std::uint32_t address;
    bool is_static, is_heap;
  } cases[] = {
      {0x403000, true, false},  {0x4030FF, true, false}, {0x403100, false, true},
      {0x12F800, false, false}, {0x12F000, false, true}, {0x130000, false, true},
      {0x00500000, false, true}, {0x80000000, false, true},
  };
  for (const Case& c : cases) {
    // An address counts as heap when it is neither static nor stack, so even 0x80000000 does.
    // 0x12F800 is the one case where both answers are false.
    EXPECT_EQ(e.is_static_address(c.address), c.is_static) << std::hex << c.address;
    EXPECT_EQ(e.is_heap_address(0, c.address), c.is_heap) << std::hex << c.address;
  }
  // target is local to this test, so the global pointer must not outlive it.
  set_current_target(nullptr);
}

TEST_F(ExeinfoTest, ExclusionsPerExecutable) {
  list_.set_exclusions("prog.exe", {"main", "util"});
  list_.set_exclusions("shapes.dll", {"shapes"});
  EXPECT_TRUE(list_.is_module_excluded("prog.exe", "util"));
  EXPECT_FALSE(list_.is_module_excluded("prog.exe", "shapes"));
  EXPECT_FALSE(list_.is_module_excluded("PROG.EXE", "util")) << "names compare exactly";
  // A second call for the same executable replaces its list and does not add to it; the list of
  // shapes.dll is untouched.
  list_.set_exclusions("prog.exe", {"other"});
  EXPECT_FALSE(list_.is_module_excluded("prog.exe", "util"));
  EXPECT_TRUE(list_.is_module_excluded("prog.exe", "other"));
  EXPECT_TRUE(list_.is_module_excluded("shapes.dll", "shapes"));
  list_.plant_entry_breakpoints();
  // The list passes the request on to its host once, even with no executables read.
  EXPECT_EQ(host_.plants, 1);
}

}  // namespace
