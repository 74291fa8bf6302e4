// The fixture writer's debuggees, read in both layouts (debugging
// information behind the executable, and a ".tds" side file), compared with
// the intermediate model the writer wrote them from. Skipped when the win32
// build has not made the fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/cvreader/borunma.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "tests/model/fresh_model.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// The writer's model files are read leniently: a missing member is null,
// and a value of another kind than asked has no items, no text and the
// number 0.
const Json& member(const Json& v, const char* key) {
  // Static so that the reference handed back stays valid after the call. Being null, it also
  // answers any further lookup with itself, so a chain of lookups through a missing member never
  // throws.
  static const Json none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}
const Json::array_t& items(const Json& v) {
  // Lets a range-for over a missing or non-array member run zero times; static because a reference
  // to it is returned.
  static const Json::array_t none;
  return v.is_array() ? v.get_ref<const Json::array_t&>() : none;
}
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
std::int64_t integer(const Json& v) { return v.is_number() ? v.get<std::int64_t>() : 0; }
// Goes through 64 bits first, so 0xfffffffc is kept whole and a negative number wraps: -4 becomes
// 0xfffffffc.
std::uint32_t u32(const Json& v) { return static_cast<std::uint32_t>(integer(v)); }

// The keyed forms chain member() with the one-value forms above. This one returns a reference into
// v, so v must outlive its use.
const Json::array_t& items(const Json& v, const char* key) { return items(member(v, key)); }
std::string text(const Json& v, const char* key) { return text(member(v, key)); }
std::int64_t integer(const Json& v, const char* key) { return integer(member(v, key)); }
std::uint32_t u32(const Json& v, const char* key) { return u32(member(v, key)); }

// With exceptions turned off, malformed text gives a discarded value, which is reported as false
// instead of being thrown.
bool parse(const std::string& source, Json& out) {
  out = Json::parse(source, nullptr, false);
  return !out.is_discarded();
}

#ifndef CVREADER_FIXTURE_DIR
#define CVREADER_FIXTURE_DIR ""
#endif

// Lower case without prefix or padding, so 0x1008 gives "1008". The "@type" ending of the stored
// function names is built with it and must match the reader's spelling exactly.
std::string hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", v);
  return buffer;
}

std::vector<std::string> debuggees() {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code, a directory that cannot be opened yields no entries instead of an
  // exception while the test cases are still being listed.
  for (const auto& entry : fs::directory_iterator(CVREADER_FIXTURE_DIR, error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".model.json";
    // The strict size test keeps the subtraction from wrapping and rejects a file that is nothing
    // but the suffix; "demo.model.json" gives "demo".
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  // Directory order is unspecified; sorting keeps the order of the cases the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// The program as the writer's model gives it, and what the reader must make
// of it.
class Expected {
 public:
  // Keeps only a reference, so the parsed program must outlive this object.
  explicit Expected(const Json& program) : p_(program) {}

  const Json* type(std::uint32_t index) const {
    // Indices below 0x1000 are built-in types without a record. The first record is 0x1000, so
    // 0x1003 is types[3], and an index past the list gives null like a built-in one.
    if (index < 0x1000) return nullptr;
    std::size_t k = index - 0x1000;
    return k < items(p_, "types").size() ? &items(p_, "types")[k] : nullptr;
  }
  std::string leaf(std::uint32_t index) const {
    const Json* t = type(index);
    return t ? text(*t, "leaf") : "";
  }
  // The index a type leads to, from the writer's records.
  std::uint32_t next(std::uint32_t index, int depth = 0) const {
    // Stops a chain of modifiers or member functions that leads back to itself; such a chain leads
    // to 0.
    if (depth > 32) return 0;
    const Json* t = type(index);
    // Without a record, bits 8 to 10 tell whether the index is a pointer to a built-in type.
    // Clearing them gives the pointee: 0x0474 leads to 0x0074, while 0x0074 itself leads to
    // nothing.
    if (t == nullptr) return ((index >> 8) & 7) != 0 ? index & ~0x700u : 0;
    std::string l = text(*t, "leaf");
    if (l == "LF_POINTER") return u32(*t, "pointee");
    if (l == "LF_ARRAY") return u32(*t, "element");
    if (l == "LF_PROCEDURE") return u32(*t, "rettype");
    // Both look through to a further type. A procedure returning 0x0474 leads to 0x0474 itself,
    // but a member function returning it leads one step on, to 0x0074.
    if (l == "LF_MODIFIER" || l == "LF_MFUNCTION") {
      return next(l == "LF_MODIFIER" ? u32(*t, "type") : u32(*t, "rettype"), depth + 1);
    }
    return 0;
  }
  int num_params(std::uint32_t index) const {
    const Json* t = type(index);
    if (t == nullptr) return 0;
    std::string l = text(*t, "leaf");
    if (l == "LF_PROCEDURE") return static_cast<int>(integer(*t, "params"));
    // One more for "this", which the record does not count: a method with 2 recorded parameters
    // has 3 slots to fill in compare_function.
    if (l == "LF_MFUNCTION") return static_cast<int>(integer(*t, "params")) + 1;
    return 0;
  }

 private:
  const Json& p_;
};

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What the test compares of a parameter or local. A variable lives either in a register or in the
// frame, and the field for the other place is 0.
struct Variable {
  std::string name;
  std::int32_t frame_offset;
  std::uint8_t reg;
  std::uint32_t type;
};

Variable variable_of(const Json& v) {
  Variable out;
  out.name = text(v, "name");
  out.type = u32(v, "type");
  // The presence of "register" decides, not its value. A register variable gets frame offset 0,
  // which later keeps it out of the positive-offset parameters.
  out.reg = v.contains("register") ? static_cast<std::uint8_t>(integer(v, "register")) : 0;
  out.frame_offset = v.contains("register") ? 0 : static_cast<std::int32_t>(integer(v, "bp_offset"));
  return out;
}

// A fatal assertion leaves only this helper; the caller goes on with its next variable.
void expect_auto(const Auto* a, const Variable& v, const std::string& where) {
  ASSERT_NE(a, nullptr) << where;
  EXPECT_EQ(a->name, v.name) << where;
  EXPECT_EQ(a->frame_offset, v.frame_offset) << where << " " << v.name;
  EXPECT_EQ(a->reg, v.reg) << where << " " << v.name;
  EXPECT_EQ(a->type.index(), v.type) << where << " " << v.name;
  // The hidden flag follows from the name alone. "this" is hidden too, although compare_function
  // lets it fill a parameter slot like an ordinary name.
  bool hidden = v.name == "this" || starts_with(v.name, "__") || starts_with(v.name, "$");
  EXPECT_EQ(a->hidden != 0, hidden) << where << " " << v.name;
}

// A block of the writer's model against the reader's, with the locals that
// the reader put into it.
void expect_block(const Block* block, const Json& expected, const std::string& where) {
  ASSERT_NE(block, nullptr) << where;
  EXPECT_EQ(block->offset, u32(expected, "offset")) << where;
  // The reader's length is compared in 16 bits: a block of 0x10020 bytes in the model is expected
  // as 0x20.
  EXPECT_EQ(block->length, static_cast<std::uint16_t>(u32(expected, "length"))) << where;
  const auto& locals = items(expected, "locals");
  // Fatal, because the loop below indexes the reader's list by the model's count.
  ASSERT_EQ(block->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(block->autos.at(i), variable_of(locals[i]), where);
  const auto& blocks = items(expected, "blocks");
  ASSERT_EQ(block->nested.size(), blocks.size()) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The label grows with the depth: "f/0/1" is the second block inside the first block of f.
    expect_block(block->nested[i].get(), blocks[i], where + "/" + std::to_string(i));
  }
}

// Each reading goes through the same steps: SetUp empties the reader and takes a fresh model, load
// fills it, and compare checks it through program_model(). Since one case reads several files, the
// test body calls SetUp again before each of them, or the modules of one reading would be counted
// in the next.
class FixtureTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    cv_reset();
    model_ = fresh_model();
  }
  void TearDown() override {
    model_.reset();
    cv_reset();
  }

  // Reads the debugging information of path: a side file (base 0) or an
  // image with the trailer at its end.
  static bool load(const fs::path& path, bool side_file) {
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (f == nullptr) return false;
    std::uint32_t base = 0;
    if (!side_file) {
      // The trailer is the last 8 bytes, so the position after this seek plus 8 is the file's
      // size. Its second word is the distance from the end back to the start of the debugging
      // information: in a file of 5000 bytes, a distance of 1200 gives base 3800.
      std::fseek(f, -8, SEEK_END);
      long end = std::ftell(f) + 8;
      unsigned char trailer[8];
      if (std::fread(trailer, 1, 8, f) != 8) return false;
      // Little-endian, put together byte by byte. The top byte is widened to unsigned before the
      // shift so that it cannot run into the sign bit of an int.
      std::uint32_t distance = trailer[4] | (trailer[5] << 8) | (trailer[6] << 16) |
                               (static_cast<std::uint32_t>(trailer[7]) << 24);
      base = static_cast<std::uint32_t>(end - distance);
    }
    unsigned char head[8];
    // The block starts with a signature word and then the directory's offset, which counts from
    // base and not from the start of the file.
    std::fseek(f, base, SEEK_SET);
    if (std::fread(head, 1, 8, f) != 8) return false;
    std::uint32_t directory = head[4] | (head[5] << 8) | (head[6] << 16) |
                              (static_cast<std::uint32_t>(head[7]) << 24);
    // cv_load gets the stream already standing at the directory, so this seek must come directly
    // before it.
    std::fseek(f, base + directory, SEEK_SET);
    cv_load(f, base);
    std::fclose(f);
    // Runs with the stream closed, so it works only from what cv_load has stored.
    cv_post_process();
    return true;
  }

  void compare(const Json& program);
  void compare_function(const Expected& expected, Function* f, const Json& jf);
  void compare_classes(const Expected& expected, const Json& program);
  void compare_types(const Expected& expected, const Json& program);

  std::unique_ptr<ProgramModel> model_;
};

// Walks the modules in the writer's order and matches them by position, then checks types and
// classes, which belong to the whole program. Count mismatches are fatal, as the loops after them
// index the reader's lists.
void FixtureTest::compare(const Json& program) {
  Expected expected(program);
  ProgramModel& model = *program_model();
  const auto& modules = items(program, "modules");
  ASSERT_EQ(model.module_list().size(), modules.size());
  for (std::size_t mi = 0; mi < modules.size(); ++mi) {
    const Json& jm = modules[mi];
    Module* m = model.module_list().at(mi);
    std::string where = text(jm, "name");
    EXPECT_EQ(m->name, text(jm, "name"));
    // Module numbers start at 1, while the list is indexed from 0.
    EXPECT_EQ(m->number, mi + 1);
    EXPECT_EQ((m->flags & 0x1) != 0, text(jm, "language") == "c++") << where;

    const auto& contributions = items(jm, "contributions");
    ASSERT_EQ(m->segments.size(), contributions.size()) << where;
    for (std::size_t i = 0; i < contributions.size(); ++i) {
      EXPECT_EQ(m->segments[i].segment_number, u32(contributions[i], "section")) << where;
      EXPECT_EQ(m->segments[i].segment, u32(contributions[i], "section")) << where;
      EXPECT_EQ(m->segments[i].offset, u32(contributions[i], "offset")) << where;
      EXPECT_EQ(m->segments[i].length, u32(contributions[i], "size")) << where;
    }

    const auto& files = items(jm, "files");
    ASSERT_EQ(m->source_files.size(), files.size()) << where;
    for (std::size_t i = 0; i < files.size(); ++i) {
      SourceFile* file = m->source_files[i].get();
      const std::string& name = text(files[i], "name");
      EXPECT_EQ(file->recorded_path(), name);
      // Without a backslash rfind gives npos, and adding 1 wraps to 0, so a bare "b.cpp" is its
      // own name; "c:\src\a.cpp" gives "a.cpp".
      EXPECT_EQ(file->name, name.substr(name.rfind('\\') + 1));
      const auto& segments = items(files[i], "segments");
      ASSERT_EQ(file->lines.segments.size(), segments.size()) << name;
      if (!segments.empty()) {
        // Only the first segment sets the file's start offset; a file without segments is not
        // checked for one.
        EXPECT_EQ(file->start_offset, static_cast<std::int32_t>(u32(segments[0], "start")));
      }
      for (std::size_t s = 0; s < segments.size(); ++s) {
        SegmentLines* lines = file->lines.segments[s].get();
        EXPECT_EQ(lines->section_index, u32(segments[s], "section")) << name;
        const auto& pairs = items(segments[s], "lines");
        ASSERT_EQ(lines->count(), pairs.size()) << name;
        for (std::size_t e = 0; e < pairs.size(); ++e) {
          // A line entry in the model is a pair: the code offset first, then the line number.
          EXPECT_EQ(lines->entries[e].offset, static_cast<std::int32_t>(u32(items(pairs[e])[0]))) << name;
          EXPECT_EQ(lines->entries[e].line, u32(items(pairs[e])[1])) << name;
          EXPECT_EQ(lines->entries[e].index, e);
        }
      }
    }

    // Functions in module order; data: the module's, then each function's
    // statics as the symbol stream has them.
    std::vector<const Json*> data;
    for (const Json& d : items(jm, "data")) data.push_back(&d);
    std::size_t fi = 0;
    // A std::function, since the lambda has to call itself for nested blocks. A scope's own
    // statics come before those of its blocks.
    std::function<void(const Json&)> statics_of = [&](const Json& scope) {
      for (const Json& d : items(scope, "statics")) data.push_back(&d);
      for (const Json& b : items(scope, "blocks")) statics_of(b);
    };
    for (const Json& jf : items(jm, "functions")) {
      // Must stay ahead of the skips below: a function that is not compared still adds its statics
      // to the module's data.
      statics_of(jf);
      // Functions are keyed by name and the low 16 bits of their type index, so f of type 0x1008
      // is "f@1008" and overloads stay apart.
      std::string stored = text(jf, "cv_name") + "@" + hex(u32(jf, "type") & 0xffff);
      // Names starting with "?" or "$" are not expected among the functions, so they must not
      // advance fi either.
      if (starts_with(stored, "?") || starts_with(stored, "$")) continue;
      Function* f = model.functions().find(stored.c_str());
      ASSERT_NE(f, nullptr) << stored;
      if (f->module != m) continue;  // a duplicate stored name: the first one stays
      ASSERT_LT(fi, m->functions.count()) << stored;
      EXPECT_EQ(m->functions.at(fi), f) << stored;
      ++fi;
      compare_function(expected, f, jf);
    }
    // Catches functions the reader has beyond the expected ones, which the loop would not notice.
    EXPECT_EQ(m->functions.count(), fi) << where;
    if (mi == 0) {
      // The program's globals are expected in the first module, after that module's own data and
      // statics.
      for (const Json& g : items(program, "globals")) data.push_back(&g);
    }
    std::size_t di = 0;
    for (const Json* d : data) {
      if (starts_with(text(*d, "name"), "??")) continue;
      ASSERT_LT(di, m->data_symbols.size()) << where;
      DataSymbol* s = m->data_symbols.at(di++);
      EXPECT_EQ(s->name, text(*d, "name")) << where;
      EXPECT_EQ(s->segment_index, u32(*d, "section")) << s->name;
      EXPECT_EQ(s->address_, u32(*d, "offset")) << s->name;
      EXPECT_EQ(s->type.index(), u32(*d, "type")) << s->name;
    }
    EXPECT_EQ(m->data_symbols.size(), di) << where;
  }
  compare_types(expected, program);
  compare_classes(expected, program);
}

// Checks the function's place and return type, then replays the sorting of its variables into
// parameters and locals, and last compares the blocks that result.
void FixtureTest::compare_function(const Expected& expected, Function* f, const Json& jf) {
  std::string where = f->name;
  std::uint32_t type = u32(jf, "type");
  EXPECT_EQ(f->section, u32(jf, "section")) << where;
  EXPECT_EQ(f->segment, 0) << where;
  EXPECT_EQ(f->offset, u32(jf, "offset")) << where;
  EXPECT_EQ(f->length, static_cast<std::uint16_t>(u32(jf, "length"))) << where;
  EXPECT_EQ(f->fixed_entry_offset, u32(jf, "debug_start") & 0xffff) << where;
  // For a destructor the expected end comes from the length and not from debug_end: a length of
  // 0x40 gives 0x3c.
  std::uint32_t code_end = f->is_destructor() ? static_cast<std::uint16_t>(f->length - 4) : u32(jf, "debug_end") & 0xffff;
  EXPECT_EQ(f->code_end, code_end) << where;
  std::uint32_t next = expected.next(type);
  // A type that leads nowhere makes the function's own type index, cut to 16 bits, the expected
  // return type.
  EXPECT_EQ(f->return_type.index(), next != 0 ? next : (type & 0xffff)) << where;

  // The reader's rule for parameters: the first num_params variables that
  // are not special are parameters (put at the front); the rest go to the
  // function as the model places them.
  int remaining = expected.num_params(type);
  // While slots remain, each variable goes to the front, so a and then b are expected as b, a.
  std::vector<Variable> params;   // in the reader's order
  std::vector<Variable> appended; // parameters the model appends (positive offsets)
  std::vector<Variable> locals;
  bool returns_hidden = false;
  std::vector<const Json*> all;
  // Recorded parameters come before locals, as slots are filled by order alone: if the parameters
  // leave a slot open, the first local takes it.
  for (const Json& v : items(jf, "params")) all.push_back(&v);
  for (const Json& v : items(jf, "locals")) all.push_back(&v);
  for (const Json* jv : all) {
    Variable v = variable_of(*jv);
    bool special = starts_with(v.name, "__") || starts_with(v.name, "$");
    // A frame variable without a type is dropped but still uses up a slot, unless its name is
    // special. An untyped register variable is dropped without using one.
    if (v.type == 0 && !jv->contains("register")) {
      if (remaining > 0 && !special) --remaining;
      continue;
    }
    if (v.type == 0) continue;
    if (remaining > 0) {
      // A special name met while slots remain becomes a parameter too, but takes no slot. With one
      // slot, "__$ReturnUdt" and then "a" both end up here, as a, __$ReturnUdt.
      params.insert(params.begin(), v);
      if (!special) {
        --remaining;
      } else if (starts_with(v.name, "__$Return")) {
        returns_hidden = true;
      }
    } else if (v.frame_offset > 0) {
      // With the slots used up, a positive frame offset still marks a parameter. These keep their
      // order and follow the ones put at the front.
      appended.push_back(v);
    } else {
      // Takes negative offsets and register variables, whose frame offset was set to 0.
      locals.push_back(v);
    }
  }
  for (const Variable& v : appended) params.push_back(v);
  ASSERT_EQ(f->parameters.size(), params.size()) << where;
  for (std::size_t i = 0; i < params.size(); ++i) expect_auto(f->parameters.at(i), params[i], where);
  EXPECT_EQ((f->flags & kFnReturnsHidden) != 0, returns_hidden) << where;

  const auto& blocks = items(jf, "blocks");
  // With neither locals nor blocks, the reader is expected to make no outermost block at all.
  if (locals.empty() && blocks.empty()) {
    EXPECT_EQ(f->outermost, nullptr) << where;
    return;
  }
  ASSERT_NE(f->outermost, nullptr) << where;
  Block* outer = f->outermost.get();
  std::size_t first_nested = 0;
  if (locals.empty()) {
    // The first block became the outermost; later top-level blocks nest in it.
    expect_block(outer, blocks[0], where);
    return;
  }
  // With locals there is a block for the function itself, starting at its offset. It holds the
  // locals, and the model's top-level blocks are nested in it.
  EXPECT_EQ(outer->offset, f->offset) << where;
  ASSERT_EQ(outer->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(outer->autos.at(i), locals[i], where);
  ASSERT_EQ(outer->nested.size(), blocks.size() - first_nested) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) expect_block(outer->nested[i].get(), blocks[i], where);
}

// Asks the cv_type_ queries about each record and compares the answers with the writer's fields.
// The index is not stored in the model; it follows from the record's position, starting at 0x1000.
void FixtureTest::compare_types(const Expected& expected, const Json& program) {
  std::uint32_t index = 0x1000;
  char buffer[512];
  for (const Json& t : items(program, "types")) {
    std::string l = text(t, "leaf");
    std::string where = l + " " + hex(index);
    if (l == "LF_CLASS" || l == "LF_STRUCTURE") {
      EXPECT_EQ(cv_type_ptype(index), 15) << where;
      EXPECT_EQ(cv_type_size(index), u32(t, "size")) << where;
      ASSERT_NE(cv_type_classname(index), nullptr) << where;
      EXPECT_EQ(std::string(cv_type_classname(index)), text(t, "name")) << where;
      cv_type_decl(index, buffer, sizeof buffer);
      // Structures are spelled "<class ...>" as well; the declaration text does not tell the two
      // apart.
      EXPECT_EQ(std::string(buffer), "<class " + text(t, "name") + ">") << where;
    } else if (l == "LF_POINTER") {
      std::uint32_t attribute = u32(t, "attribute");
      EXPECT_EQ(cv_type_next_type_index(index), u32(t, "pointee")) << where;
      // The low five bits of the attribute give the kind of pointer. Only kind 10 has its size and
      // ptype checked; the others are checked for their pointee alone.
      if ((attribute & 0x1f) == 10) {
        EXPECT_EQ(cv_type_ptype(index), 8) << where;
        EXPECT_EQ(cv_type_size(index), 4u) << where;
      }
    } else if (l == "LF_ARRAY") {
      EXPECT_EQ(cv_type_ptype(index), 19) << where;
      EXPECT_EQ(cv_type_size(index), u32(t, "size")) << where;
      EXPECT_EQ(cv_type_next_type_index(index), u32(t, "element")) << where;
    } else if (l == "LF_PROCEDURE") {
      EXPECT_EQ(cv_type_ptype(index), 20) << where;
      EXPECT_EQ(cv_type_next_type_index(index), u32(t, "rettype")) << where;
    } else if (l == "LF_MFUNCTION") {
      // Goes through Expected::next, because a member function leads past its return type and not
      // to it.
      EXPECT_EQ(cv_type_next_type_index(index), expected.next(index)) << where;
    } else if (l == "LF_ENUM") {
      EXPECT_EQ(cv_type_ptype(index), 21) << where;
      EXPECT_EQ(cv_type_size(index), 4u) << where;
      cv_type_decl(index, buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer), "enum " + text(t, "cv_name")) << where;
      if (const Json* fields = expected.type(u32(t, "fieldlist"))) {
        for (const Json& e : items(*fields, "fields")) {
          std::int32_t value = static_cast<std::int32_t>(integer(e, "value"));
          // The first enumerator of a value answers for it.
          std::string first;
          // With A = 1 and B = 1, both rounds expect "A", since the search starts from the front
          // each time.
          for (const Json& other : items(*fields, "fields")) {
            if (static_cast<std::int32_t>(integer(other, "value")) == value) {
              first = text(other, "name");
              break;
            }
          }
          const char* name = cv_type_enum_name(index, value);
          if (value >= -128 && value < 0) continue;  // one-byte leaves read unsigned
          ASSERT_NE(name, nullptr) << where << " " << value;
          EXPECT_EQ(std::string(name), first) << where;
        }
      }
    } else if (l == "LF_BITFIELD") {
      EXPECT_EQ(cv_type_ptype(index), 18) << where;
      EXPECT_EQ(cv_type_numberbits(index), static_cast<int>(integer(t, "length"))) << where;
      EXPECT_EQ(cv_type_startbit(index), static_cast<int>(integer(t, "position"))) << where;
    }
    // Must run for every record, also those whose leaf has no check above, or all later indices
    // would be off.
    ++index;
  }
}

void FixtureTest::compare_classes(const Expected& expected, const Json& program) {
  ProgramModel& model = *program_model();
  std::uint32_t index = 0x1000;
  std::set<std::string> seen;
  for (const Json& t : items(program, "types")) {
    // Counted before the skip below, so that skipped records keep their place in the numbering.
    std::uint32_t this_index = index++;
    std::string l = text(t, "leaf");
    // Bit 0x80 marks a forward reference, which has no fields to compare.
    if ((l != "LF_CLASS" && l != "LF_STRUCTURE") || (u32(t, "property") & 0x80)) continue;
    std::string name = text(t, "name");
    ClassDescriptor* cls = model.classes().find(name.c_str());
    ASSERT_NE(cls, nullptr) << name;
    // A second full record of the same name is only expected to set the flag. The descriptor is
    // compared with the first record alone.
    if (!seen.insert(name).second) {
      EXPECT_TRUE(cls->flags & kClassDefinedTwice) << name;
      continue;
    }
    EXPECT_EQ(cls->type_index, this_index) << name;
    EXPECT_EQ(cls->size, u32(t, "size")) << name;
    EXPECT_EQ(cls->raw_name, text(t, "cv_name")) << name;
    EXPECT_EQ((cls->flags & kClassStruct) != 0, l == "LF_STRUCTURE") << name;
    const Json* fields = expected.type(u32(t, "fieldlist"));
    if (fields == nullptr) continue;
    // One field list feeds several of the reader's lists, so each list has its own position, which
    // moves only when a field of its kind comes by.
    std::size_t bases = 0, virtual_bases = 0, members = 0, methods = 0;
    for (const Json& field : items(*fields, "fields")) {
      std::string fl = text(field, "leaf");
      if (fl == "LF_BCLASS" || fl == "LF_VBCLASS" || fl == "LF_IVBCLASS") {
        ASSERT_LT(bases, cls->bases.size()) << name;
        BaseClass* base = cls->bases[bases++].get();
        const Json* base_type = expected.type(u32(field, "type"));
        ASSERT_NE(base_type, nullptr) << name;
        EXPECT_EQ(base->name, text(*base_type, "name")) << name;
        EXPECT_EQ(base->cls, model.classes().find(text(*base_type, "name").c_str())) << name;
        if (fl == "LF_BCLASS") {
          EXPECT_EQ(base->is_virtual, 0) << name;
          EXPECT_EQ(base->offset, static_cast<std::int32_t>(integer(field, "offset"))) << name;
        } else {
          EXPECT_EQ(base->is_virtual, 1) << name;
          ASSERT_LT(virtual_bases, cls->virtual_bases.size()) << name;
          // A virtual base appears in both lists and must be linked to the entry at its place
          // among the virtual ones.
          EXPECT_EQ(base->virtual_base, cls->virtual_bases[virtual_bases++].get()) << name;
        }
      } else if (fl == "LF_MEMBER" || fl == "LF_STMEMBER") {
        // Static and ordinary members share one list in field order; only ordinary ones have an
        // offset to compare.
        ASSERT_LT(members, cls->members.size()) << name;
        MemberVariable* member = cls->members[members++].get();
        EXPECT_EQ(member->name, text(field, "name")) << name;
        EXPECT_EQ(member->type.index(), u32(field, "type")) << name;
        EXPECT_EQ(member->is_static(), fl == "LF_STMEMBER") << name;
        if (fl == "LF_MEMBER") {
          EXPECT_EQ(member->offset, u32(field, "offset")) << name;
        }
      } else if (fl == "LF_METHOD") {
        // One method field covers all overloads of a name. They are in a separate list record, and
        // each entry is a function of its own.
        const Json* list = expected.type(u32(field, "mlist"));
        ASSERT_NE(list, nullptr) << name;
        for (const Json& entry : items(*list, "methods")) {
          // For example "Shape::area@1002" for type 0x1002, the same key that compare uses for
          // functions.
          std::string stored = text(t, "cv_name") + "::" + text(field, "cv_name") + "@" + hex(u32(entry, "type") & 0xffff);
          Function* with_code = model.functions().find(stored.c_str());
          // In a class defined twice, methods without code are passed over without advancing the
          // count, which is why the total at the end is not checked for such a class.
          if (with_code == nullptr && (cls->flags & kClassDefinedTwice)) continue;
          ASSERT_LT(methods, cls->member_functions.size()) << name;
          Function* f = cls->member_functions[methods++];
          EXPECT_EQ(f->name, stored) << name;
          if (with_code) {
            EXPECT_EQ(f, with_code) << stored;
          }
          // A method without a function in the model must still be listed, flagged as only
          // declared.
          EXPECT_EQ((f->flags & kFnDeclaredOnly) != 0, with_code == nullptr) << stored;
          EXPECT_EQ(f->klass, cls) << stored;
          // Bits 2 to 4 of the attribute: 0x13 gives 4, which is above 3, so the virtual flag is
          // expected.
          unsigned properties = (u32(entry, "attribute") >> 2) & 7;
          EXPECT_EQ((f->flags & kFnVirtual) != 0, properties > 3) << stored;
        }
      }
    }
    EXPECT_EQ(cls->bases.size(), bases) << name;
    EXPECT_EQ(cls->members.size(), members) << name;
    if (!(cls->flags & kClassDefinedTwice)) {
      EXPECT_EQ(cls->member_functions.size(), methods) << name;
    }
  }
}

TEST_P(FixtureTest, BothLayoutsGiveTheWritersModel) {
  fs::path dir = CVREADER_FIXTURE_DIR;
  std::string name = GetParam();
  // The empty name is the placeholder from fixture_names(), there so that absent fixtures show up
  // as a skipped case.
  if (name.empty()) GTEST_SKIP() << "no fixtures in " << dir.string() << " (build the win32 preset)";
  std::ifstream in(dir / (name + ".model.json"));
  std::stringstream text;
  text << in.rdbuf();
  Json program;
  ASSERT_TRUE(parse(text.str(), program)) << name;

  for (const char* ext : {".exe", ".dll"}) {
    fs::path trailer = dir / (name + ".cv" + ext);
    if (!fs::exists(trailer)) continue;
    SCOPED_TRACE(trailer.string());
    SetUp();
    ASSERT_TRUE(load(trailer, false));
    compare(program);
    // A fatal assertion inside compare returns only from compare, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
  }
  fs::path side = dir / (name + ".tds");
  if (fs::exists(side)) {
    SCOPED_TRACE(side.string());
    SetUp();
    ASSERT_TRUE(load(side, true));
    compare(program);
  }
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names = debuggees();
  if (names.empty()) names.push_back("");  // one skipped case when the fixtures are absent
  return names;
}

INSTANTIATE_TEST_SUITE_P(Debuggees, FixtureTest, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest does not accept an empty case name, so the placeholder needs
                           // one.
                           return info.param.empty() ? std::string("none") : info.param;
                         });

}  // namespace
