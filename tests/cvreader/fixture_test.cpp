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

#include "monitor/cvreader/borunma.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "tests/cvreader/json.h"
#include "tests/model/fresh_model.h"

namespace fs = std::filesystem;

namespace {

#ifndef CVREADER_FIXTURE_DIR
#define CVREADER_FIXTURE_DIR ""
#endif

std::string hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", v);
  return buffer;
}

std::vector<std::string> debuggees() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(CVREADER_FIXTURE_DIR, error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".model.json";
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The program as the writer's model gives it, and what the reader must make
// of it.
class Expected {
 public:
  explicit Expected(const json::Value& program) : p_(program) {}

  const json::Value* type(std::uint32_t index) const {
    if (index < 0x1000) return nullptr;
    std::size_t k = index - 0x1000;
    return k < p_["types"].items.size() ? &p_["types"].items[k] : nullptr;
  }
  std::string leaf(std::uint32_t index) const {
    const json::Value* t = type(index);
    return t ? (*t)["leaf"].text : "";
  }
  // The index a type leads to, from the writer's records.
  std::uint32_t next(std::uint32_t index, int depth = 0) const {
    if (depth > 32) return 0;
    const json::Value* t = type(index);
    if (t == nullptr) return ((index >> 8) & 7) != 0 ? index & ~0x700u : 0;
    std::string l = (*t)["leaf"].text;
    if (l == "LF_POINTER") return (*t)["pointee"].u32();
    if (l == "LF_ARRAY") return (*t)["element"].u32();
    if (l == "LF_PROCEDURE") return (*t)["rettype"].u32();
    if (l == "LF_MODIFIER" || l == "LF_MFUNCTION") {
      return next(l == "LF_MODIFIER" ? (*t)["type"].u32() : (*t)["rettype"].u32(), depth + 1);
    }
    return 0;
  }
  int num_params(std::uint32_t index) const {
    const json::Value* t = type(index);
    if (t == nullptr) return 0;
    std::string l = (*t)["leaf"].text;
    if (l == "LF_PROCEDURE") return static_cast<int>((*t)["params"].integer());
    if (l == "LF_MFUNCTION") return static_cast<int>((*t)["params"].integer()) + 1;
    return 0;
  }

 private:
  const json::Value& p_;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct Variable {
  std::string name;
  std::int32_t frame_offset;
  std::uint8_t reg;
  std::uint32_t type;
};

Variable variable_of(const json::Value& v) {
  Variable out;
  out.name = v["name"].text;
  out.type = v["type"].u32();
  out.reg = v.has("register") ? static_cast<std::uint8_t>(v["register"].integer()) : 0;
  out.frame_offset = v.has("register") ? 0 : static_cast<std::int32_t>(v["bp_offset"].integer());
  return out;
}

void expect_auto(const Auto* a, const Variable& v, const std::string& where) {
  ASSERT_NE(a, nullptr) << where;
  EXPECT_EQ(a->name, v.name) << where;
  EXPECT_EQ(a->frame_offset, v.frame_offset) << where << " " << v.name;
  EXPECT_EQ(a->reg, v.reg) << where << " " << v.name;
  EXPECT_EQ(a->type.index(), v.type) << where << " " << v.name;
  bool hidden = v.name == "this" || starts_with(v.name, "__") || starts_with(v.name, "$");
  EXPECT_EQ(a->hidden != 0, hidden) << where << " " << v.name;
}

// A block of the writer's model against the reader's, with the locals that
// the reader put into it.
void expect_block(const Block* block, const json::Value& expected, const std::string& where) {
  ASSERT_NE(block, nullptr) << where;
  EXPECT_EQ(block->offset, expected["offset"].u32()) << where;
  EXPECT_EQ(block->length, static_cast<std::uint16_t>(expected["length"].u32())) << where;
  const auto& locals = expected["locals"].items;
  ASSERT_EQ(block->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(block->autos.at(i), variable_of(locals[i]), where);
  const auto& blocks = expected["blocks"].items;
  ASSERT_EQ(block->nested.size(), blocks.size()) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    expect_block(block->nested[i].get(), blocks[i], where + "/" + std::to_string(i));
  }
}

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
      std::fseek(f, -8, SEEK_END);
      long end = std::ftell(f) + 8;
      unsigned char trailer[8];
      if (std::fread(trailer, 1, 8, f) != 8) return false;
      std::uint32_t distance = trailer[4] | (trailer[5] << 8) | (trailer[6] << 16) |
                               (static_cast<std::uint32_t>(trailer[7]) << 24);
      base = static_cast<std::uint32_t>(end - distance);
    }
    unsigned char head[8];
    std::fseek(f, base, SEEK_SET);
    if (std::fread(head, 1, 8, f) != 8) return false;
    std::uint32_t directory = head[4] | (head[5] << 8) | (head[6] << 16) |
                              (static_cast<std::uint32_t>(head[7]) << 24);
    std::fseek(f, base + directory, SEEK_SET);
    cv_load(f, base);
    std::fclose(f);
    cv_post_process();
    return true;
  }

  void compare(const json::Value& program);
  void compare_function(const Expected& expected, Function* f, const json::Value& jf);
  void compare_classes(const Expected& expected, const json::Value& program);
  void compare_types(const Expected& expected, const json::Value& program);

  std::unique_ptr<ProgramModel> model_;
};

void FixtureTest::compare(const json::Value& program) {
  Expected expected(program);
  ProgramModel& model = *program_model();
  const auto& modules = program["modules"].items;
  ASSERT_EQ(model.module_list().size(), modules.size());
  for (std::size_t mi = 0; mi < modules.size(); ++mi) {
    const json::Value& jm = modules[mi];
    Module* m = model.module_list().at(mi);
    std::string where = jm["name"].text;
    EXPECT_EQ(m->name, jm["name"].text);
    EXPECT_EQ(m->number, mi + 1);
    EXPECT_EQ((m->flags & 0x1) != 0, jm["language"].text == "c++") << where;

    const auto& contributions = jm["contributions"].items;
    ASSERT_EQ(m->segments.size(), contributions.size()) << where;
    for (std::size_t i = 0; i < contributions.size(); ++i) {
      EXPECT_EQ(m->segments[i].segment_number, contributions[i]["section"].u32()) << where;
      EXPECT_EQ(m->segments[i].segment, contributions[i]["section"].u32()) << where;
      EXPECT_EQ(m->segments[i].offset, contributions[i]["offset"].u32()) << where;
      EXPECT_EQ(m->segments[i].length, contributions[i]["size"].u32()) << where;
    }

    const auto& files = jm["files"].items;
    ASSERT_EQ(m->source_files.size(), files.size()) << where;
    for (std::size_t i = 0; i < files.size(); ++i) {
      SourceFile* file = m->source_files[i].get();
      const std::string& name = files[i]["name"].text;
      EXPECT_EQ(file->recorded_path(), name);
      EXPECT_EQ(file->name, name.substr(name.rfind('\\') + 1));
      const auto& segments = files[i]["segments"].items;
      ASSERT_EQ(file->lines.segments.size(), segments.size()) << name;
      if (!segments.empty()) {
        EXPECT_EQ(file->start_offset, static_cast<std::int32_t>(segments[0]["start"].u32()));
      }
      for (std::size_t s = 0; s < segments.size(); ++s) {
        SegmentLines* lines = file->lines.segments[s].get();
        EXPECT_EQ(lines->section_index, segments[s]["section"].u32()) << name;
        const auto& pairs = segments[s]["lines"].items;
        ASSERT_EQ(lines->count(), pairs.size()) << name;
        for (std::size_t e = 0; e < pairs.size(); ++e) {
          EXPECT_EQ(lines->entries[e].offset, static_cast<std::int32_t>(pairs[e].items[0].u32())) << name;
          EXPECT_EQ(lines->entries[e].line, pairs[e].items[1].u32()) << name;
          EXPECT_EQ(lines->entries[e].index, e);
        }
      }
    }

    // Functions in module order; data: the module's, then each function's
    // statics as the symbol stream has them.
    std::vector<const json::Value*> data;
    for (const json::Value& d : jm["data"].items) data.push_back(&d);
    std::size_t fi = 0;
    std::function<void(const json::Value&)> statics_of = [&](const json::Value& scope) {
      for (const json::Value& d : scope["statics"].items) data.push_back(&d);
      for (const json::Value& b : scope["blocks"].items) statics_of(b);
    };
    for (const json::Value& jf : jm["functions"].items) {
      statics_of(jf);
      std::string stored = jf["cv_name"].text + "@" + hex(jf["type"].u32() & 0xffff);
      if (starts_with(stored, "?") || starts_with(stored, "$")) continue;
      Function* f = model.functions().find(stored.c_str());
      ASSERT_NE(f, nullptr) << stored;
      if (f->module != m) continue;  // a duplicate stored name: the first one stays
      ASSERT_LT(fi, m->functions.count()) << stored;
      EXPECT_EQ(m->functions.at(fi), f) << stored;
      ++fi;
      compare_function(expected, f, jf);
    }
    EXPECT_EQ(m->functions.count(), fi) << where;
    if (mi == 0) {
      for (const json::Value& g : program["globals"].items) data.push_back(&g);
    }
    std::size_t di = 0;
    for (const json::Value* d : data) {
      if (starts_with((*d)["name"].text, "??")) continue;
      ASSERT_LT(di, m->data_symbols.size()) << where;
      DataSymbol* s = m->data_symbols.at(di++);
      EXPECT_EQ(s->name, (*d)["name"].text) << where;
      EXPECT_EQ(s->segment_index, (*d)["section"].u32()) << s->name;
      EXPECT_EQ(s->address_, (*d)["offset"].u32()) << s->name;
      EXPECT_EQ(s->type.index(), (*d)["type"].u32()) << s->name;
    }
    EXPECT_EQ(m->data_symbols.size(), di) << where;
  }
  compare_types(expected, program);
  compare_classes(expected, program);
}

void FixtureTest::compare_function(const Expected& expected, Function* f, const json::Value& jf) {
  std::string where = f->name;
  std::uint32_t type = jf["type"].u32();
  EXPECT_EQ(f->section, jf["section"].u32()) << where;
  EXPECT_EQ(f->segment, 0) << where;
  EXPECT_EQ(f->offset, jf["offset"].u32()) << where;
  EXPECT_EQ(f->length, static_cast<std::uint16_t>(jf["length"].u32())) << where;
  EXPECT_EQ(f->fixed_entry_offset, jf["debug_start"].u32() & 0xffff) << where;
  std::uint32_t code_end = f->is_destructor() ? static_cast<std::uint16_t>(f->length - 4) : jf["debug_end"].u32() & 0xffff;
  EXPECT_EQ(f->code_end, code_end) << where;
  std::uint32_t next = expected.next(type);
  EXPECT_EQ(f->return_type.index(), next != 0 ? next : (type & 0xffff)) << where;

  // The reader's rule for parameters: the first num_params variables that
  // are not special are parameters (put at the front); the rest go to the
  // function as the model places them.
  int remaining = expected.num_params(type);
  std::vector<Variable> params;   // in the reader's order
  std::vector<Variable> appended; // parameters the model appends (positive offsets)
  std::vector<Variable> locals;
  bool returns_hidden = false;
  std::vector<const json::Value*> all;
  for (const json::Value& v : jf["params"].items) all.push_back(&v);
  for (const json::Value& v : jf["locals"].items) all.push_back(&v);
  for (const json::Value* jv : all) {
    Variable v = variable_of(*jv);
    bool special = starts_with(v.name, "__") || starts_with(v.name, "$");
    if (v.type == 0 && !jv->has("register")) {
      if (remaining > 0 && !special) --remaining;
      continue;
    }
    if (v.type == 0) continue;
    if (remaining > 0) {
      params.insert(params.begin(), v);
      if (!special) {
        --remaining;
      } else if (starts_with(v.name, "__$Return")) {
        returns_hidden = true;
      }
    } else if (v.frame_offset > 0) {
      appended.push_back(v);
    } else {
      locals.push_back(v);
    }
  }
  for (const Variable& v : appended) params.push_back(v);
  ASSERT_EQ(f->parameters.size(), params.size()) << where;
  for (std::size_t i = 0; i < params.size(); ++i) expect_auto(f->parameters.at(i), params[i], where);
  EXPECT_EQ((f->flags & kFnReturnsHidden) != 0, returns_hidden) << where;

  const auto& blocks = jf["blocks"].items;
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
  EXPECT_EQ(outer->offset, f->offset) << where;
  ASSERT_EQ(outer->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(outer->autos.at(i), locals[i], where);
  ASSERT_EQ(outer->nested.size(), blocks.size() - first_nested) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) expect_block(outer->nested[i].get(), blocks[i], where);
}

void FixtureTest::compare_types(const Expected& expected, const json::Value& program) {
  std::uint32_t index = 0x1000;
  char buffer[512];
  for (const json::Value& t : program["types"].items) {
    std::string l = t["leaf"].text;
    std::string where = l + " " + hex(index);
    if (l == "LF_CLASS" || l == "LF_STRUCTURE") {
      EXPECT_EQ(cv_type_ptype(index), 15) << where;
      EXPECT_EQ(cv_type_size(index), t["size"].u32()) << where;
      ASSERT_NE(cv_type_classname(index), nullptr) << where;
      EXPECT_EQ(std::string(cv_type_classname(index)), t["name"].text) << where;
      cv_type_decl(index, buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer), "<class " + t["name"].text + ">") << where;
    } else if (l == "LF_POINTER") {
      std::uint32_t attribute = t["attribute"].u32();
      EXPECT_EQ(cv_type_next_type_index(index), t["pointee"].u32()) << where;
      if ((attribute & 0x1f) == 10) {
        EXPECT_EQ(cv_type_ptype(index), 8) << where;
        EXPECT_EQ(cv_type_size(index), 4u) << where;
      }
    } else if (l == "LF_ARRAY") {
      EXPECT_EQ(cv_type_ptype(index), 19) << where;
      EXPECT_EQ(cv_type_size(index), t["size"].u32()) << where;
      EXPECT_EQ(cv_type_next_type_index(index), t["element"].u32()) << where;
    } else if (l == "LF_PROCEDURE") {
      EXPECT_EQ(cv_type_ptype(index), 20) << where;
      EXPECT_EQ(cv_type_next_type_index(index), t["rettype"].u32()) << where;
    } else if (l == "LF_MFUNCTION") {
      EXPECT_EQ(cv_type_next_type_index(index), expected.next(index)) << where;
    } else if (l == "LF_ENUM") {
      EXPECT_EQ(cv_type_ptype(index), 21) << where;
      EXPECT_EQ(cv_type_size(index), 4u) << where;
      cv_type_decl(index, buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer), "enum " + t["cv_name"].text) << where;
      if (const json::Value* fields = expected.type(t["fieldlist"].u32())) {
        for (const json::Value& e : (*fields)["fields"].items) {
          std::int32_t value = static_cast<std::int32_t>(e["value"].integer());
          // The first enumerator of a value answers for it.
          std::string first;
          for (const json::Value& other : (*fields)["fields"].items) {
            if (static_cast<std::int32_t>(other["value"].integer()) == value) {
              first = other["name"].text;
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
      EXPECT_EQ(cv_type_numberbits(index), static_cast<int>(t["length"].integer())) << where;
      EXPECT_EQ(cv_type_startbit(index), static_cast<int>(t["position"].integer())) << where;
    }
    ++index;
  }
}

void FixtureTest::compare_classes(const Expected& expected, const json::Value& program) {
  ProgramModel& model = *program_model();
  std::uint32_t index = 0x1000;
  std::set<std::string> seen;
  for (const json::Value& t : program["types"].items) {
    std::uint32_t this_index = index++;
    std::string l = t["leaf"].text;
    if ((l != "LF_CLASS" && l != "LF_STRUCTURE") || (t["property"].u32() & 0x80)) continue;
    std::string name = t["name"].text;
    ClassDescriptor* cls = model.classes().find(name.c_str());
    ASSERT_NE(cls, nullptr) << name;
    if (!seen.insert(name).second) {
      EXPECT_TRUE(cls->flags & kClassDefinedTwice) << name;
      continue;
    }
    EXPECT_EQ(cls->type_index, this_index) << name;
    EXPECT_EQ(cls->size, t["size"].u32()) << name;
    EXPECT_EQ(cls->raw_name, t["cv_name"].text) << name;
    EXPECT_EQ((cls->flags & kClassStruct) != 0, l == "LF_STRUCTURE") << name;
    const json::Value* fields = expected.type(t["fieldlist"].u32());
    if (fields == nullptr) continue;
    std::size_t bases = 0, virtual_bases = 0, members = 0, methods = 0;
    for (const json::Value& field : (*fields)["fields"].items) {
      std::string fl = field["leaf"].text;
      if (fl == "LF_BCLASS" || fl == "LF_VBCLASS" || fl == "LF_IVBCLASS") {
        ASSERT_LT(bases, cls->bases.size()) << name;
        BaseClass* base = cls->bases[bases++].get();
        const json::Value* base_type = expected.type(field["type"].u32());
        ASSERT_NE(base_type, nullptr) << name;
        EXPECT_EQ(base->name, (*base_type)["name"].text) << name;
        EXPECT_EQ(base->cls, model.classes().find((*base_type)["name"].text.c_str())) << name;
        if (fl == "LF_BCLASS") {
          EXPECT_EQ(base->is_virtual, 0) << name;
          EXPECT_EQ(base->offset, static_cast<std::int32_t>(field["offset"].integer())) << name;
        } else {
          EXPECT_EQ(base->is_virtual, 1) << name;
          ASSERT_LT(virtual_bases, cls->virtual_bases.size()) << name;
          EXPECT_EQ(base->virtual_base, cls->virtual_bases[virtual_bases++].get()) << name;
        }
      } else if (fl == "LF_MEMBER" || fl == "LF_STMEMBER") {
        ASSERT_LT(members, cls->members.size()) << name;
        MemberVariable* member = cls->members[members++].get();
        EXPECT_EQ(member->name, field["name"].text) << name;
        EXPECT_EQ(member->type.index(), field["type"].u32()) << name;
        EXPECT_EQ(member->is_static(), fl == "LF_STMEMBER") << name;
        if (fl == "LF_MEMBER") {
          EXPECT_EQ(member->offset, field["offset"].u32()) << name;
        }
      } else if (fl == "LF_METHOD") {
        const json::Value* list = expected.type(field["mlist"].u32());
        ASSERT_NE(list, nullptr) << name;
        for (const json::Value& entry : (*list)["methods"].items) {
          std::string stored = t["cv_name"].text + "::" + field["cv_name"].text + "@" + hex(entry["type"].u32() & 0xffff);
          Function* with_code = model.functions().find(stored.c_str());
          if (with_code == nullptr && (cls->flags & kClassDefinedTwice)) continue;
          ASSERT_LT(methods, cls->member_functions.size()) << name;
          Function* f = cls->member_functions[methods++];
          EXPECT_EQ(f->name, stored) << name;
          if (with_code) {
            EXPECT_EQ(f, with_code) << stored;
          }
          EXPECT_EQ((f->flags & kFnDeclaredOnly) != 0, with_code == nullptr) << stored;
          EXPECT_EQ(f->klass, cls) << stored;
          unsigned properties = (entry["attribute"].u32() >> 2) & 7;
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
  if (name.empty()) GTEST_SKIP() << "no fixtures in " << dir.string() << " (build the win32 preset)";
  std::ifstream in(dir / (name + ".model.json"));
  std::stringstream text;
  text << in.rdbuf();
  json::Value program;
  ASSERT_TRUE(json::Parser(text.str()).parse(program)) << name;

  for (const char* ext : {".exe", ".dll"}) {
    fs::path trailer = dir / (name + ".cv" + ext);
    if (!fs::exists(trailer)) continue;
    SCOPED_TRACE(trailer.string());
    SetUp();
    ASSERT_TRUE(load(trailer, false));
    compare(program);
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
                           return info.param.empty() ? std::string("none") : info.param;
                         });

}  // namespace
