// The access library's functions over small hand-made databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/mspdb40/mspdb40.h"
#include "tests/mspdb40/jgbuild.h"
#include "tests/mspdb40/pdbtest.h"

namespace {

namespace fs = std::filesystem;
using jgbuild::Raw;
using pdbtest::Opened;

// Both the sample files and the calls that open them use this signature, so mismatch cases derive
// theirs by changing it.
constexpr std::uint32_t kSignature = 0x5EED0001;

// The running counter proves that the codes have no gaps and that the rows are in code order.
// Distinct texts matter because other tests compare the text to confirm which error was reported.
TEST(ErrorTable, CodesRunFromZeroAndTextsAreShortAndDistinct) {
  std::set<std::string> texts;
  std::int32_t next = 0;
  for (const pdbtest::ErrorRow& row : pdbtest::errors()) {
    EXPECT_EQ(row.code, next++);
    EXPECT_GT(std::strlen(row.text), 0u);
    EXPECT_LE(std::strlen(row.text), 255u) << row.code;
    EXPECT_TRUE(texts.insert(row.text).second) << row.text;
  }
  EXPECT_EQ(pdbtest::errors().front().code, kPdbOk);
}

// Each test writes its databases into a folder and opens them through the library's C functions,
// then compares the answers with the structures the files were built from.
class Api : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = pdbtest::test_folder(); }

  // Returns the path as a string because the library takes plain character paths.
  std::string write(const std::string& name, const jgbuild::File& file) {
    fs::path path = dir_ / name;
    pdbtest::write_bytes(path, file.bytes);
    return path.string();
  }

  // Reads the whole type range back as raw records for comparison with Database::types. The checks
  // are non-fatal because a fatal one cannot be used in a function that returns a value.
  std::vector<Raw> records(PdbDatabase* database) {
    PdbTypeServer* types = nullptr;
    EXPECT_EQ(PDBOpenTpi(database, "r", &types), 1);
    std::vector<Raw> out;
    // The upper bound is exclusive: for three types from 0x1000 the loop reads 0x1000 to 0x1002.
    for (std::int32_t ti = TypesQueryTiMin(types); ti < TypesQueryTiMac(types); ++ti) {
      const std::uint8_t* record = nullptr;
      EXPECT_EQ(TypesQueryPbCVRecordForTi(types, static_cast<std::uint16_t>(ti), &record), 1);
      // A refused query leaves the pointer null, and the length bytes below could not be read.
      if (record == nullptr) break;
      // The first two bytes hold the length, low byte first, and do not count themselves. Bytes 06
      // 00 therefore mean a record of 8 bytes in all.
      std::size_t length = record[0] | record[1] << 8;
      out.emplace_back(record, record + 2 + length);
    }
    return out;
  }

  fs::path dir_;
};

// Fetches a module's block in two calls: a null buffer asks for the size, then a buffer of that
// size receives the bytes. An empty block's data() may itself be null, which makes the second call
// another size query with the same answer of 0.
Raw query(std::int32_t (*fn)(PdbModule*, std::uint8_t*, std::int32_t*), PdbModule* module) {
  // Starts at -1, so a query that failed to write the size would not pass for an empty block.
  std::int32_t size = -1;
  EXPECT_EQ(fn(module, nullptr, &size), 1);
  Raw block(static_cast<std::size_t>(size));
  EXPECT_EQ(fn(module, block.data(), &size), 1);
  EXPECT_EQ(size, static_cast<std::int32_t>(block.size()));
  return block;
}

TEST_F(Api, ServesTypesAndEveryModuleInOrder) {
  jgbuild::Database db = jgbuild::sample(kSignature, 3);
  // Gives the second module line bytes of its own, so the walk below compares a line block whose
  // contents are known.
  db.modules[1].lines = Raw{9, 8, 7, 6, 5, 4};
  Opened opened;
  pdbtest::open(&opened, write("a.pdb", jgbuild::build(db)), kSignature);
  ASSERT_EQ(opened.result, 1);
  EXPECT_EQ(opened.code, kPdbOk);
  EXPECT_EQ(opened.text, pdbtest::error_text(kPdbOk));

  PdbTypeServer* types = nullptr;
  ASSERT_EQ(PDBOpenTpi(opened.database, "r", &types), 1);
  PdbTypeServer* again = nullptr;
  ASSERT_EQ(PDBOpenTpi(opened.database, "r", &again), 1);
  // A second open of the types hands out the same server, not a new one.
  EXPECT_EQ(again, types);
  EXPECT_EQ(TypesQueryTiMin(types), 0x1000);
  // One past the last index: 0x1000 plus three types.
  EXPECT_EQ(TypesQueryTiMac(types), 0x1003);
  EXPECT_EQ(records(opened.database), db.types);
  const std::uint8_t* record = nullptr;
  // The indexes just below and just past the range are refused, and the output pointer keeps its
  // null.
  EXPECT_EQ(TypesQueryPbCVRecordForTi(types, 0x0FFF, &record), 0);
  EXPECT_EQ(TypesQueryPbCVRecordForTi(types, 0x1003, &record), 0);
  EXPECT_EQ(record, nullptr);

  PdbModuleServer* modules = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", "prog.exe", &modules), 1);
  PdbModule* module = nullptr;
  std::size_t k = 0;
  // A null module asks for the first one. The end of the walk is no error: the call still returns
  // 1 and sets the module to null.
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);
  while (module != nullptr) {
    ASSERT_LT(k, db.modules.size());
    std::uint32_t imod = 0;
    EXPECT_EQ(ModQueryImod(module, &imod), 1);
    // Module numbers start at 1, while k counts from 0.
    EXPECT_EQ(imod, k + 1);
    char name[kPdbModuleNameSize];
    std::int32_t length = 0;
    EXPECT_EQ(ModQueryName(module, name, &length), 1);
    EXPECT_STREQ(name, db.modules[k].name.c_str());
    // The length includes the terminating zero.
    EXPECT_EQ(length, static_cast<std::int32_t>(db.modules[k].name.size() + 1));
    EXPECT_EQ(query(ModQuerySymbols, module), db.modules[k].symbols);
    EXPECT_EQ(query(ModQueryLines, module), db.modules[k].lines);
    ++k;
    ASSERT_EQ(DBIQueryNextMod(modules, module, &module), 1);
  }
  // Catches a walk that stops early; the check at the top of the loop catches one that runs too
  // long.
  EXPECT_EQ(k, db.modules.size());
  EXPECT_EQ(DBIClose(modules), 1);
  EXPECT_EQ(PDBClose(opened.database), 1);
  // The handle is dead after PDBClose, so it is cleared to keep it from being used again.
  opened.database = nullptr;
}

// Two module servers opened on the same database keep separate module handles: one server does not
// accept a handle that came from the other.
TEST_F(Api, AModuleOfAnotherServerIsRefused) {
  Opened opened;
  pdbtest::open(&opened, write("a.pdb", jgbuild::build(jgbuild::sample(kSignature, 1))), kSignature);
  ASSERT_EQ(opened.result, 1);
  PdbModuleServer* first = nullptr;
  PdbModuleServer* second = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", nullptr, &first), 1);
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", nullptr, &second), 1);
  PdbModule* a = nullptr;
  PdbModule* b = nullptr;
  ASSERT_EQ(DBIQueryNextMod(first, nullptr, &a), 1);
  ASSERT_EQ(DBIQueryNextMod(second, nullptr, &b), 1);
  // Preset to b, so the check after the refused call shows that the output was left alone.
  PdbModule* next = b;
  EXPECT_EQ(DBIQueryNextMod(second, a, &next), 0);
  EXPECT_EQ(next, b);
  // Closing one server leaves the other's walk going.
  EXPECT_EQ(DBIClose(first), 1);
  // The sample has two modules, so the step after b gives the second and the step after that gives
  // null.
  ASSERT_EQ(DBIQueryNextMod(second, b, &next), 1);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(DBIQueryNextMod(second, next, &next), 1);
  EXPECT_EQ(next, nullptr);
}

// Pins down what the count means on the way in and out, with the same cases for symbols and lines.
TEST_F(Api, BlockQueriesGiveSizesAndRefuseShortCounts) {
  jgbuild::Database db = jgbuild::sample(kSignature, 0);
  db.modules[0].lines = Raw(40, 0x5A);
  Opened opened;
  pdbtest::open(&opened, write("a.pdb", jgbuild::build(db)), kSignature);
  ASSERT_EQ(opened.result, 1);
  PdbModuleServer* modules = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", nullptr, &modules), 1);
  PdbModule* module = nullptr;
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);

  using Query = std::int32_t (*)(PdbModule*, std::uint8_t*, std::int32_t*);
  struct Case {
    const char* what;
    Query query;
    // A reference into db, so db must outlive the table.
    const Raw& block;
  };
  const Case cases[] = {{"symbols", ModQuerySymbols, db.modules[0].symbols},
                        {"lines", ModQueryLines, db.modules[0].lines}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto size = static_cast<std::int32_t>(c.block.size());
    // Eight bytes beyond the block act as a guard, and show whether a query writes past the block
    // when the count would allow it.
    Raw buffer(c.block.size() + 8, 0xEE);
    struct Count {
      std::int32_t given;
      std::int32_t result;
      std::int32_t after;
    };
    // Take the 40 line bytes: counts of 39, 0 and -1 are refused and stay as given, while 40 and
    // 48 both succeed and come back as 40. The zero row needs a block that is not empty.
    for (Count n : {Count{size - 1, 0, size - 1}, Count{0, 0, 0}, Count{-1, 0, -1},
                    Count{size, 1, size}, Count{size + 8, 1, size}}) {
      // Refilled for each count, because a successful copy would hide what a later refusal leaves
      // behind.
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      std::int32_t count = n.given;
      EXPECT_EQ(c.query(module, buffer.data(), &count), n.result) << n.given;
      EXPECT_EQ(count, n.after) << n.given;
      if (n.result == 1) {
        EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), buffer.begin()));
        // The byte after the block must still be filler, even when the caller offered eight bytes
        // more than needed.
        EXPECT_EQ(buffer[c.block.size()], 0xEE);
      } else {
        // A refusal must not copy a part of the block: the whole buffer is still filler.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE),
                  static_cast<std::ptrdiff_t>(buffer.size()));
      }
    }
    // Without a count the query is refused, even with a good module and buffer.
    EXPECT_EQ(c.query(module, buffer.data(), nullptr), 0);
    EXPECT_EQ(c.query(nullptr, nullptr, nullptr), 0);
  }
}

TEST_F(Api, AModuleWithoutAStreamHasEmptyBlocks) {
  jgbuild::Database db = jgbuild::sample(kSignature, 0);
  db.modules[1].stream = jgbuild::kNoStream;
  // The symbols must go with the stream. A module record that claims symbols but has no stream is
  // rejected on opening, as the damage table shows.
  db.modules[1].symbols.clear();
  Opened opened;
  pdbtest::open(&opened, write("a.pdb", jgbuild::build(db)), kSignature);
  ASSERT_EQ(opened.result, 1) << opened.text;
  PdbModuleServer* modules = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", nullptr, &modules), 1);
  PdbModule* module = nullptr;
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);
  ASSERT_EQ(DBIQueryNextMod(modules, module, &module), 1);
  ASSERT_NE(module, nullptr);
  // The missing stream is not an error to the caller: both queries succeed with size 0.
  EXPECT_TRUE(query(ModQuerySymbols, module).empty());
  EXPECT_TRUE(query(ModQueryLines, module).empty());
}

// The limit counts the terminating zero, so a name of kPdbModuleNameSize - 1 characters fits
// exactly and one character more is refused. The database opens in both cases; only the name query
// fails.
TEST_F(Api, ModuleNamesMustFitTheNameBuffer) {
  jgbuild::Database db = jgbuild::sample(kSignature, 0);
  db.modules[0].name = std::string(kPdbModuleNameSize - 1, 'm');
  db.modules[1].name = std::string(kPdbModuleNameSize, 'n');
  Opened opened;
  pdbtest::open(&opened, write("a.pdb", jgbuild::build(db)), kSignature);
  ASSERT_EQ(opened.result, 1);
  PdbModuleServer* modules = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened.database, "r", nullptr, &modules), 1);
  PdbModule* module = nullptr;
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);
  // Larger than the limit by 16 bytes, so a name copied too far would still land in the test's own
  // memory.
  std::vector<char> name(kPdbModuleNameSize + 16, '#');
  std::int32_t length = 0;
  EXPECT_EQ(ModQueryName(module, name.data(), &length), 1);
  EXPECT_EQ(length, kPdbModuleNameSize);
  EXPECT_EQ(std::string(name.data()), db.modules[0].name);
  ASSERT_EQ(DBIQueryNextMod(modules, module, &module), 1);
  // Filler and a zero length go back in, so the checks after the refusal can tell that neither
  // output was written.
  std::fill(name.begin(), name.end(), '#');
  length = 0;
  EXPECT_EQ(ModQueryName(module, name.data(), &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(name[0], '#');
}

// Opens three databases at once and interleaves queries and closes, to show that handles and
// record pointers depend on their own database alone.
TEST_F(Api, SeveralDatabasesAnswerSideBySide) {
  const std::uint32_t signatures[] = {0xA1, 0xB2, 0xC3};
  std::vector<jgbuild::Database> dbs;
  Opened opened[3];
  for (int i = 0; i < 3; ++i) {
    // The databases get 2, 3 and 4 types and the bytes 0x00, 0x40 and 0x80 as the last argument,
    // so an answer from the wrong one would not match.
    dbs.push_back(jgbuild::sample(signatures[i], 2 + i, static_cast<std::uint8_t>(0x40 * i)));
    dbs.back().modules[0].name = "m" + std::to_string(i) + ".obj";
    pdbtest::open(&opened[i], write("db" + std::to_string(i) + ".pdb", jgbuild::build(dbs.back())),
                  signatures[i]);
    ASSERT_EQ(opened[i].result, 1);
  }
  // A record of the first database and a module server of the third, kept
  // across the others' queries and closes.
  PdbTypeServer* types0 = nullptr;
  ASSERT_EQ(PDBOpenTpi(opened[0].database, "r", &types0), 1);
  const std::uint8_t* kept = nullptr;
  // The pointer leads into memory that the library holds; it must stay valid while the first
  // database is open.
  ASSERT_EQ(TypesQueryPbCVRecordForTi(types0, 0x1001, &kept), 1);
  PdbModuleServer* modules2 = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened[2].database, "r", nullptr, &modules2), 1);
  PdbModule* module2 = nullptr;
  ASSERT_EQ(DBIQueryNextMod(modules2, nullptr, &module2), 1);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(records(opened[i].database), dbs[i].types) << i;
  // Closing the middle database must not disturb the neighbours on either side.
  EXPECT_EQ(PDBClose(opened[1].database), 1);
  opened[1].database = nullptr;
  PdbModuleServer* modules0 = nullptr;
  ASSERT_EQ(PDBOpenDBI(opened[0].database, "r", nullptr, &modules0), 1);
  // A module server of the first database is opened and closed while its type server and the kept
  // record are still in use.
  EXPECT_EQ(DBIClose(modules0), 1);

  EXPECT_TRUE(std::equal(dbs[0].types[1].begin(), dbs[0].types[1].end(), kept));
  // Still the first database's own range: 0x1000 plus two types.
  EXPECT_EQ(TypesQueryTiMac(types0), 0x1002);
  char name[kPdbModuleNameSize];
  // The length output is optional.
  EXPECT_EQ(ModQueryName(module2, name, nullptr), 1);
  EXPECT_STREQ(name, "m2.obj");
  EXPECT_EQ(records(opened[2].database), dbs[2].types);
}

// Streams larger than a page must come back whole, whatever the page size and in whichever order
// their pages lie in the file.
TEST_F(Api, StreamsAreGatheredAcrossPagesInAnyOrder) {
  jgbuild::Database db = jgbuild::sample(kSignature, 0);
  for (int i = 0; i < 300; ++i) {
    // The second argument runs from 3 to 25 and the third changes with each record, so
    // neighbouring records differ.
    db.types.push_back(jgbuild::type_record(0x0008, 3 + i % 23, static_cast<std::uint8_t>(i)));
  }
  // At least six pages of 512 bytes or two of 2048, whereas 4096 is more than the line bytes
  // alone.
  db.modules[0].lines.assign(3000, 0);
  for (std::size_t i = 0; i < db.modules[0].lines.size(); ++i) {
    db.modules[0].lines[i] = static_cast<std::uint8_t>(i * 7);
  }
  struct Layout {
    std::uint32_t page_size;
    bool reversed;
  };
  for (Layout layout : {Layout{512, false}, Layout{512, true}, Layout{2048, true}, Layout{4096, false}}) {
    SCOPED_TRACE(layout.page_size);
    SCOPED_TRACE(layout.reversed);
    Opened opened;
    // The layout is part of the name, so each round reads a file of its own.
    std::string name = std::to_string(layout.page_size) + (layout.reversed ? "r" : "") + ".pdb";
    pdbtest::open(&opened, write(name, jgbuild::build(db, layout.page_size, layout.reversed)),
                  kSignature);
    ASSERT_EQ(opened.result, 1) << opened.text;
    EXPECT_EQ(records(opened.database), db.types);
    PdbModuleServer* modules = nullptr;
    ASSERT_EQ(PDBOpenDBI(opened.database, "r", nullptr, &modules), 1);
    PdbModule* module = nullptr;
    ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);
    EXPECT_EQ(query(ModQueryLines, module), db.modules[0].lines);
  }
}

// The first index comes from the stream and is not fixed at 0x1000. An empty range has equal
// bounds, so even its first index is refused.
TEST_F(Api, TheTypeRangeIsTheStreamsOwn) {
  struct Case {
    std::uint32_t first;
    std::size_t count;
  };
  for (Case c : {Case{0x1000, 0}, Case{0x2000, 2}}) {
    jgbuild::Database db = jgbuild::sample(kSignature, c.count);
    db.first_type = c.first;
    Opened opened;
    pdbtest::open(&opened, write("t.pdb", jgbuild::build(db)), kSignature);
    ASSERT_EQ(opened.result, 1);
    PdbTypeServer* types = nullptr;
    ASSERT_EQ(PDBOpenTpi(opened.database, "r", &types), 1);
    EXPECT_EQ(TypesQueryTiMin(types), static_cast<std::int32_t>(c.first));
    EXPECT_EQ(TypesQueryTiMac(types), static_cast<std::int32_t>(c.first + c.count));
    EXPECT_EQ(records(opened.database), db.types);
    const std::uint8_t* record = nullptr;
    // Both neighbours of the range are tried. For the case from 0x2000 with two types these are
    // 0x1FFF and 0x2002.
    EXPECT_EQ(TypesQueryPbCVRecordForTi(types, static_cast<std::uint16_t>(c.first - 1), &record), 0);
    EXPECT_EQ(TypesQueryPbCVRecordForTi(types, static_cast<std::uint16_t>(c.first + c.count), &record), 0);
  }
}

TEST_F(Api, ArgumentsAndModesAreChecked) {
  std::string path = write("a.pdb", jgbuild::build(jgbuild::sample(kSignature, 1)));
  std::int32_t code = -1;
  char text[kPdbErrorTextSize];
  // A value that is not null and is never dereferenced, so the check below proves that a failed
  // open clears the output.
  PdbDatabase* database = reinterpret_cast<PdbDatabase*>(&code);
  EXPECT_EQ(PDBOpen(nullptr, "r", kSignature, &code, text, &database), 0);
  EXPECT_EQ(code, kPdbErrArgument);
  EXPECT_EQ(database, nullptr);
  // Only reading is offered: another mode and a missing mode give the same error code.
  EXPECT_EQ(PDBOpen(path.c_str(), "w", kSignature, &code, text, &database), 0);
  EXPECT_EQ(code, kPdbErrMode);
  EXPECT_EQ(std::string(text), pdbtest::error_text(kPdbErrMode));
  EXPECT_EQ(PDBOpen(path.c_str(), nullptr, kSignature, &code, text, &database), 0);
  EXPECT_EQ(code, kPdbErrMode);
  // With nowhere to put the database the call still reports its code through the error outputs.
  EXPECT_EQ(PDBOpenValidate("a.pdb", nullptr, "r", kSignature, 1, &code, text, nullptr), 0);
  EXPECT_EQ(code, kPdbErrArgument);
  EXPECT_EQ(PDBOpenValidate(nullptr, "", "r", kSignature, 1, &code, text, &database), 0);
  EXPECT_EQ(code, kPdbErrArgument);
  // The error outputs may be left out.
  ASSERT_EQ(PDBOpen(path.c_str(), "r", kSignature, nullptr, nullptr, &database), 1);

  PdbTypeServer* types = nullptr;
  PdbModuleServer* modules = nullptr;
  PdbModule* module = nullptr;
  std::uint32_t imod = 0;
  char name[kPdbModuleNameSize];
  const std::uint8_t* record = nullptr;
  // From here each call has one wrong argument and is otherwise complete, so a refusal can only
  // come from that argument.
  EXPECT_EQ(PDBOpenTpi(database, "w", &types), 0);
  EXPECT_EQ(PDBOpenTpi(nullptr, "r", &types), 0);
  EXPECT_EQ(PDBOpenTpi(database, "r", nullptr), 0);
  EXPECT_EQ(PDBOpenDBI(database, "w", nullptr, &modules), 0);
  EXPECT_EQ(PDBOpenDBI(nullptr, "r", nullptr, &modules), 0);
  EXPECT_EQ(PDBOpenDBI(database, "r", nullptr, nullptr), 0);
  EXPECT_EQ(DBIQueryNextMod(nullptr, nullptr, &module), 0);
  EXPECT_EQ(ModQueryImod(nullptr, &imod), 0);
  EXPECT_EQ(ModQueryName(nullptr, name, nullptr), 0);
  // These two return the index itself and not a success flag, so 0 is their answer for a missing
  // server.
  EXPECT_EQ(TypesQueryTiMin(nullptr), 0);
  EXPECT_EQ(TypesQueryTiMac(nullptr), 0);
  EXPECT_EQ(TypesQueryPbCVRecordForTi(nullptr, 0x1000, &record), 0);
  EXPECT_EQ(DBIClose(nullptr), 0);
  EXPECT_EQ(PDBClose(nullptr), 0);
  ASSERT_EQ(PDBOpenDBI(database, "r", nullptr, &modules), 1);
  // A refused step does not spoil the server; the next call starts the walk as usual.
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, nullptr), 0);
  ASSERT_EQ(DBIQueryNextMod(modules, nullptr, &module), 1);
  EXPECT_EQ(ModQueryImod(module, nullptr), 0);
  EXPECT_EQ(ModQueryName(module, nullptr, nullptr), 0);
  // The module server is closed before its database.
  EXPECT_EQ(DBIClose(modules), 1);
  EXPECT_EQ(PDBClose(database), 1);
}

// Where PDBOpenValidate looks: the files are told apart by their type counts.
TEST_F(Api, ValidateLooksWhereTheNameSays) {
  // A second signature, for the file that has the right name but belongs to something else.
  const std::uint32_t kOther = 0x0BAD;
  fs::path exe = dir_ / "exe";
  fs::path elsewhere = dir_ / "elsewhere";
  // Writes a sample with the given identity and number of types. The count serves as a label,
  // since opening reveals nothing else about which file was chosen.
  auto put = [](const fs::path& path, std::uint32_t signature, std::uint32_t age, std::size_t types) {
    jgbuild::Database db = jgbuild::sample(signature, types);
    db.age = age;
    pdbtest::write_bytes(path, jgbuild::build(db).bytes);
    return path.string();
  };
  // The right file in the executable's folder has one type, the one under another name has two,
  // and the one with the right name but the wrong signature has three.
  put(exe / "prog.pdb", kSignature, 2, 1);
  std::string other = put(elsewhere / "other.pdb", kSignature, 2, 2);
  std::string wrong = put(elsewhere / "prog.pdb", kOther, 2, 3);
  std::string missing = (dir_ / "missing" / "prog.pdb").string();
  std::string exe_dir = exe.string();
  // The same folder in both spellings, to show that the separator does not matter on either
  // platform.
  std::string backslashed = exe_dir;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string slashed = exe_dir;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');

  struct Case {
    const char* what;
    std::string name;
    std::string dir;
    std::uint32_t signature;
    std::uint32_t age;
    std::int32_t code;
    std::int32_t types;  // of the file opened
  };
  // An absolute name is tried as it stands, and then its base name in the executable's folder, so
  // a mismatched or missing file still ends at the file with one type. When both tries fail, the
  // more telling error wins: other.pdb exists with age 2 and is asked for with age 3, so the
  // answer is the age error although the folder has no other.pdb.
  const Case cases[] = {
      {"absolute, as given", other, exe_dir, kSignature, 2, kPdbOk, 2},
      {"relative, in the executable's folder", "prog.pdb", exe_dir, kSignature, 2, kPdbOk, 1},
      {"relative with folders, by its base name", "sub\\dir/prog.pdb", exe_dir, kSignature, 2, kPdbOk, 1},
      {"absolute but mismatched, then the base name", wrong, exe_dir, kSignature, 2, kPdbOk, 1},
      {"absolute but missing, then the base name", missing, exe_dir, kSignature, 2, kPdbOk, 1},
      {"drive letter, then the base name", "C:\\nowhere\\at\\all\\prog.pdb", exe_dir, kSignature, 2, kPdbOk, 1},
      {"folder with backslashes", "prog.pdb", backslashed, kSignature, 2, kPdbOk, 1},
      {"folder with slashes and a trailing one", "prog.pdb", slashed + "/", kSignature, 2, kPdbOk, 1},
      {"signature mismatch", "prog.pdb", exe_dir, kOther + 1, 2, kPdbErrSignature, 0},
      {"age mismatch", "prog.pdb", exe_dir, kSignature, 3, kPdbErrAge, 0},
      {"found but mismatched beats not found", other, exe_dir, kSignature, 3, kPdbErrAge, 0},
      {"nowhere", "absent.pdb", exe_dir, kSignature, 2, kPdbErrOpen, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened opened;
    pdbtest::open_validate(&opened, c.name, c.dir, c.signature, c.age);
    EXPECT_EQ(opened.code, c.code);
    EXPECT_EQ(opened.text, pdbtest::error_text(c.code));
    EXPECT_EQ(opened.result, c.code == kPdbOk ? 1 : 0);
    if (c.code != kPdbOk) {
      EXPECT_EQ(opened.database, nullptr);
      // A failed open has no database to count types in.
      continue;
    }
    ASSERT_NE(opened.database, nullptr);
    // The type count tells which of the files was opened.
    EXPECT_EQ(records(opened.database).size(), static_cast<std::size_t>(c.types));
  }
}

TEST_F(Api, OpenChecksTheSignatureButNotTheAge) {
  jgbuild::Database db = jgbuild::sample(kSignature, 1);
  // PDBOpen has no age argument, so a file of age 7 must open on its signature alone.
  db.age = 7;
  std::string path = write("a.pdb", jgbuild::build(db));
  std::string backslashed = path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    std::string path;
    std::uint32_t signature;
    std::int32_t code;
  };
  // The backslashed path names the same file and must open too. The signature that is off by one
  // and the missing file must give different codes.
  const Case cases[] = {{path, kSignature, kPdbOk},
                        {backslashed, kSignature, kPdbOk},
                        {path, kSignature + 1, kPdbErrSignature},
                        {path + ".none", kSignature, kPdbErrOpen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Opened opened;
    pdbtest::open(&opened, c.path, c.signature);
    EXPECT_EQ(opened.code, c.code);
    EXPECT_EQ(opened.text, pdbtest::error_text(c.code));
    EXPECT_EQ(opened.database != nullptr, c.code == kPdbOk);
  }
}

// --- damage -------------------------------------------------------------------

// Offsets inside the streams of jgbuild::sample.
constexpr std::size_t kTypeHeaderSize = 4, kTypeFirst = 8, kTypeEnd = 12, kTypeBytes = 16;
// Byte offset, in the module information stream, of the field that holds the size of the module
// records.
constexpr std::size_t kModuleRecordsSize = 24;
// The records follow the stream's header, so the first one starts where the header ends.
constexpr std::size_t kFirstModule = jgbuild::kModuleHeaderSize;
// Offsets within one module record; add kFirstModule to reach the field in the stream.
constexpr std::size_t kModuleStream = 26, kModuleSymbols = 28, kModuleLines = 32;

// One way to spoil a sample and the code that opening it must give. A row sets one of the two
// functions and leaves the other null. Stream changes are made before packing, so the container
// around them stays consistent; file changes hit the packed bytes and can break the container
// itself.
struct Damage {
  const char* what;
  std::int32_t code;
  std::function<void(std::vector<Raw>&)> streams;  // before the container is built
  std::function<void(jgbuild::File&)> file;        // after
};

const std::vector<Damage>& damages() {
  using jgbuild::put16;
  using jgbuild::put32;
  using S = std::vector<Raw>;
  using F = jgbuild::File;
  // Stream indexes follow the container: 1 is the identity, 2 the types, 3 the module information
  // and 4 the first module's own stream. Several rows miss a limit by the smallest step. With n
  // streams the directory needs 4 + 8 * n bytes for its count and entries, so one row sets one
  // byte less; another takes off 2 bytes, which is one 16-bit page number from the end of the
  // lists.
  static const std::vector<Damage> rows{
      {"header text", kPdbErrFormat, nullptr, [](F& f) { f.bytes[40] ^= 0xFF; }},
      {"shorter than the header", kPdbErrFormat, nullptr, [](F& f) { f.bytes.resize(50); }},
      {"empty file", kPdbErrFormat, nullptr, [](F& f) { f.bytes.clear(); }},
      {"page size 1000", kPdbErrPageSize, nullptr, [](F& f) { put32(f.bytes, 44, 1000); }},
      {"page size 0", kPdbErrPageSize, nullptr, [](F& f) { put32(f.bytes, 44, 0); }},
      {"page size 8192", kPdbErrPageSize, nullptr, [](F& f) { put32(f.bytes, 44, 8192); }},
      {"file cut by a page", kPdbErrPageCount, nullptr,
       [](F& f) { f.bytes.resize(f.bytes.size() - f.page_size); }},
      {"page count past the file", kPdbErrPageCount, nullptr,
       [](F& f) { put16(f.bytes, 50, static_cast<std::uint32_t>(f.bytes.size() / f.page_size + 1)); }},
      {"directory larger than the file", kPdbErrDirectory, nullptr,
       [](F& f) { put32(f.bytes, 52, static_cast<std::uint32_t>(f.bytes.size() + 1)); }},
      {"directory page outside the file", kPdbErrPage, nullptr,
       [](F& f) { put16(f.bytes, 60, static_cast<std::uint32_t>(f.bytes.size() / f.page_size)); }},
      {"stream count past the directory", kPdbErrStreamCount, nullptr,
       [](F& f) { put32(f.bytes, f.directory_at, 1000); }},
      {"stream count past the directory by one", kPdbErrStreamCount, nullptr,
       [](F& f) { put32(f.bytes, 52, 4 + 8 * jgbuild::get32(f.bytes, f.directory_at) - 1); }},
      {"stream larger than the file", kPdbErrStreamSize, nullptr,
       [](F& f) { put32(f.bytes, f.directory_at + 4 + 8 * 1, 1u << 20); }},
      {"stream size of all ones", kPdbErrStreamSize, nullptr,
       [](F& f) { put32(f.bytes, f.directory_at + 4 + 8 * 2, 0xFFFFFFFF); }},
      {"page list past the directory", kPdbErrStreamSize, nullptr,
       [](F& f) { put32(f.bytes, 52, jgbuild::get32(f.bytes, 52) - 2); }},
      {"stream page outside the file", kPdbErrPage, nullptr,
       [](F& f) { put16(f.bytes, f.page_lists_at, 0xFFFF); }},
      {"three streams", kPdbErrNoStream, [](S& s) { s.resize(3); }, nullptr},
      {"identity of 8 bytes", kPdbErrIdentity, [](S& s) { s[1].resize(8); }, nullptr},
      {"type header smaller than its fields", kPdbErrTypeHeader,
       [](S& s) { put32(s[2], kTypeHeaderSize, 16); }, nullptr},
      {"type header past the stream", kPdbErrTypeHeader,
       [](S& s) { put32(s[2], kTypeHeaderSize, static_cast<std::uint32_t>(s[2].size() + 1)); }, nullptr},
      {"type stream of 12 bytes", kPdbErrTypeHeader, [](S& s) { s[2].resize(12); }, nullptr},
      {"type bytes past the stream", kPdbErrTypeHeader,
       [](S& s) { put32(s[2], kTypeBytes, jgbuild::get32(s[2], kTypeBytes) + 1); }, nullptr},
      {"type range reversed", kPdbErrTypeHeader,
       [](S& s) { put32(s[2], kTypeFirst, jgbuild::get32(s[2], kTypeEnd) + 1); }, nullptr},
      {"type range past 16 bits", kPdbErrTypeHeader, [](S& s) { put32(s[2], kTypeEnd, 0x10000); }, nullptr},
      {"more types than record bytes", kPdbErrTypeRecord, [](S& s) { put32(s[2], kTypeEnd, 0xFFFF); }, nullptr},
      {"one type more than the records", kPdbErrTypeRecord,
       [](S& s) { put32(s[2], kTypeEnd, jgbuild::get32(s[2], kTypeEnd) + 1); }, nullptr},
      {"type record without its leaf", kPdbErrTypeRecord, [](S& s) { put16(s[2], 56, 1); }, nullptr},
      {"type record past the records", kPdbErrTypeRecord,
       [](S& s) { put16(s[2], 56, static_cast<std::uint32_t>(s[2].size())); }, nullptr},
      {"older module header", kPdbErrModuleHeader, [](S& s) { put32(s[3], 0, 0); }, nullptr},
      {"module information of 16 bytes", kPdbErrModuleHeader, [](S& s) { s[3].resize(16); }, nullptr},
      {"module records past the stream", kPdbErrModuleHeader,
       [](S& s) { put32(s[3], kModuleRecordsSize, static_cast<std::uint32_t>(s[3].size())); }, nullptr},
      {"module record cut short", kPdbErrModuleRecord, [](S& s) { put32(s[3], kModuleRecordsSize, 40); }, nullptr},
      {"module name without its end", kPdbErrModuleRecord,
       [](S& s) { put32(s[3], kModuleRecordsSize, 48 + 3); }, nullptr},
      {"module stream missing", kPdbErrModuleStream,
       [](S& s) { put16(s[3], kFirstModule + kModuleStream, 99); }, nullptr},
      {"module symbols past their stream", kPdbErrModuleStream,
       [](S& s) { put32(s[3], kFirstModule + kModuleSymbols, static_cast<std::uint32_t>(s[4].size() + 1)); },
       nullptr},
      {"module lines past their stream", kPdbErrModuleStream,
       [](S& s) { put32(s[3], kFirstModule + kModuleLines, 0xFFFFFFFF); }, nullptr},
      {"no stream but symbols", kPdbErrModuleStream,
       [](S& s) { put16(s[3], kFirstModule + kModuleStream, jgbuild::kNoStream); }, nullptr},
  };
  return rows;
}

// Opens one damaged file per row and then checks that the rows together reach the codes of the
// file checks. A new code between kPdbErrFormat and kPdbErrModuleStream fails here until it has a
// row.
TEST_F(Api, DamageAtEachStepGivesItsCode) {
  const jgbuild::Database db = jgbuild::sample(kSignature, 3);
  std::set<std::int32_t> seen;
  int k = 0;
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    // Built anew for each row, so one row's damage does not reach the next.
    std::vector<Raw> streams = jgbuild::streams(db);
    // An empty std::function tests false, and calling it would throw.
    if (d.streams) d.streams(streams);
    jgbuild::File file = jgbuild::container(streams);
    if (d.file) d.file(file);
    Opened opened;
    pdbtest::open(&opened, write("d" + std::to_string(k++) + ".pdb", file), kSignature);
    EXPECT_EQ(opened.result, 0);
    EXPECT_EQ(opened.code, d.code);
    EXPECT_EQ(opened.text, pdbtest::error_text(d.code));
    // A failed open must not hand out a database that is only partly read.
    EXPECT_EQ(opened.database, nullptr);
    seen.insert(d.code);
  }
  // Every code of the file's own checks has a row.
  for (std::int32_t code = kPdbErrFormat; code <= kPdbErrModuleStream; ++code) {
    // These two depend on what the caller asks for and not on damaged bytes; the tests of PDBOpen
    // and PDBOpenValidate cover them.
    if (code == kPdbErrSignature || code == kPdbErrAge) continue;
    EXPECT_EQ(seen.count(code), 1u) << pdbtest::error_text(code);
  }
}

TEST_F(Api, AnUndamagedSampleOpens) {
  // The damage rows' baseline: without a change the same file opens.
  Opened opened;
  // Packed through streams() and container(), the same route the damage rows take, so a failure
  // there cannot be blamed on the packing.
  pdbtest::open(&opened, write("sound.pdb", jgbuild::container(jgbuild::streams(jgbuild::sample(kSignature, 3)))),
                kSignature);
  EXPECT_EQ(opened.result, 1) << opened.text;
}

TEST_F(Api, DirectoryPagesMustFitTheHeaderPage) {
  // 512-byte pages hold (512 - 60) / 2 = 226 directory page numbers.
  jgbuild::Database db = jgbuild::sample(kSignature, 0);
  // Makes the file larger than the directory size set below: 230 * 512 is 117760 bytes and 227 *
  // 512 is 116224. Otherwise the check for a directory larger than the file would give the same
  // code, and the header page limit would go untested.
  db.modules[0].lines.assign(230 * 512, 1);
  jgbuild::File file = jgbuild::build(db, 512);
  Opened sound;
  pdbtest::open(&sound, write("sound.pdb", file), kSignature);
  // The same bytes open before the change, so the size field alone causes the later error.
  ASSERT_EQ(sound.result, 1) << sound.text;
  // A directory of this size needs 227 page numbers, one more than the header page can hold.
  jgbuild::put32(file.bytes, 52, 227 * 512);
  Opened opened;
  pdbtest::open(&opened, write("big.pdb", file), kSignature);
  EXPECT_EQ(opened.code, kPdbErrDirectory);
}

}  // namespace
