// The fixture writer's debuggees read through their program databases
// (NAME.pdb.exe naming NAME.pdb) and compared with the intermediate model
// the writer wrote them from: every module, file, line, function, variable,
// block, data symbol and class, and every type query on every record.
// Where this build's model of a program differs from monitor_cv's model of
// the same program, kDifferences below says so and checks it. Skipped when
// the win32 build has not made the fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "monitor/inferior/ntimage.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/model.h"
#include "monitor/model/namecon.h"
#include "monitor/pdbreader/nb10.h"
#include "monitor/reader/primitive.h"
#include "monitor/reader/reader.h"
#include "monitor/reader/typekind.h"
#include "platform/mspdb40/mspdb40.h"
#include "tests/pdbreader/fixture.h"

namespace {

using namespace pdbfixture;

// The writer's model is read leniently: what is missing or of another kind
// is null, empty or 0.
const Json& at(const Json& v, const char* key) {
  static const Json none;
  return v.is_object() && v.contains(key) ? v[key] : none;
}
const Json::array_t& list(const Json& v, const char* key) {
  static const Json::array_t none;
  const Json& a = at(v, key);
  return a.is_array() ? a.get_ref<const Json::array_t&>() : none;
}
std::string str(const Json& v, const char* key) {
  const Json& s = at(v, key);
  return s.is_string() ? s.get<std::string>() : std::string();
}
std::uint32_t num(const Json& v, const char* key) {
  const Json& n = at(v, key);
  return n.is_number() ? static_cast<std::uint32_t>(n.get<std::int64_t>()) : 0;
}
std::uint32_t num(const Json& v) { return v.is_number() ? static_cast<std::uint32_t>(v.get<std::int64_t>()) : 0; }

bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", v);
  return buffer;
}

// The name the symbol reader stores a procedure under: cut at the first
// '(' outside '<' '>', then '@' and the type index.
std::string stored_name(const Json& f) {
  std::string name = str(f, "pdb_name");
  int nesting = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++nesting;
    else if (name[i] == '>' && nesting > 0) --nesting;
    else if (name[i] == '(' && nesting == 0) {
      name.resize(i);
      break;
    }
  }
  return name + "@" + hex(num(f, "type") & 0xffff);
}

bool makes_function(const Json& f) {
  std::string name = str(f, "pdb_name");
  return !begins(name, "$") && !begins(name, "?") && !(name.size() == 4 && begins(name, "_a"));
}

// One database's records as the writer's model has them, and the answers
// this build's type records give by their rules.
class Records {
 public:
  Records(const Json& program, std::uint32_t database, PdbTypeServer* server)
      : p_(program), db_(database << 24), server_(server) {}

  std::uint32_t handle(std::uint32_t index) const { return db_ | index; }
  const Json* type(std::uint32_t index) const {
    const auto& types = list(p_, "types");
    return index >= 0x1000 && index - 0x1000 < types.size() ? &types[index - 0x1000] : nullptr;
  }
  std::string leaf(std::uint32_t index) const { return type(index) ? str(*type(index), "leaf") : ""; }

  // The record's own length field, from the access library.
  unsigned length_field(std::uint32_t index) const {
    const std::uint8_t* record = nullptr;
    if (!TypesQueryPbCVRecordForTi(server_, static_cast<std::uint16_t>(index), &record) || !record) return 0;
    return record[0] | record[1] << 8;
  }

  int ptype(std::uint32_t index, int depth = 0) const {
    const Json* t = type(index);
    if (t == nullptr || depth > 32) return primitive_ptype(index);
    std::string l = str(*t, "leaf");
    if (l == "LF_MODIFIER") return ptype(num(*t, "type"), depth + 1);
    if (l == "LF_POINTER") return pointer_kind(num(*t, "attribute") & 0x1f);
    if (l == "LF_ARRAY") return kKindArray;
    if (l == "LF_CLASS" || l == "LF_STRUCTURE" || l == "LF_UNION") return kKindClass;
    if (l == "LF_ENUM") return kKindEnum;
    if (l == "LF_PROCEDURE") return kKindProcedure;
    if (l == "LF_MFUNCTION") return ptype(num(*t, "rettype"), depth + 1);
    if (l == "LF_BITFIELD") return kKindBitField;
    return kKindNone;
  }

  unsigned size(std::uint32_t index, int depth = 0) const {
    const Json* t = type(index);
    if (t == nullptr || depth > 32) return primitive_size(index);
    std::string l = str(*t, "leaf");
    if (l == "LF_MODIFIER") return size(num(*t, "type"), depth + 1);
    if (l == "LF_POINTER") return (num(*t, "attribute") & 0x1f) == 10 ? 4 : 0;
    if (l == "LF_ARRAY" || l == "LF_CLASS" || l == "LF_UNION") return num(*t, "size");
    // A structure of size 0 (a forward reference) answers its record's
    // length less 2.
    if (l == "LF_STRUCTURE") return num(*t, "size") != 0 ? num(*t, "size") : length_field(index) - 2;
    if (l == "LF_ENUM") return 4;
    if (l == "LF_PROCEDURE" || l == "LF_MFUNCTION") return size(num(*t, "rettype"), depth + 1);
    if (l == "LF_BITFIELD") return length_field(index) - 2;
    return length_field(index);
  }

  std::string decl(std::uint32_t index, int depth = 0) const {
    const Json* t = type(index);
    std::string out;
    if (t == nullptr || depth > 32) {
      primitive_decl(index, out);
      return out;
    }
    std::string l = str(*t, "leaf");
    std::uint32_t attribute = num(*t, "attribute");
    if (l == "LF_MODIFIER") {
      return std::string(attribute & 1 ? "const " : attribute & 2 ? "volatile " : "") + decl(num(*t, "type"), depth + 1);
    }
    if (l == "LF_POINTER") {
      out = attribute & 0x400 ? "const " : attribute & 0x200 ? "volatile " : "";
      if ((attribute & 0x1f) == 10) out += "near32 ";
      unsigned mode = (attribute >> 5) & 7;
      out += mode == 0 ? "* " : mode == 1 ? "& " : "";
      return out + decl(num(*t, "pointee"), depth + 1);
    }
    if (l == "LF_ARRAY") {
      std::uint32_t element = num(*t, "element");
      unsigned element_size = size(element, depth + 1);
      int length = static_cast<int>(num(*t, "size"));
      return decl(element, depth + 1) + (element_size == 0 ? "(" + std::to_string(length) + ")"
                                                            : "[" + std::to_string(length / static_cast<int>(element_size)) + "]");
    }
    if (l == "LF_CLASS" || l == "LF_STRUCTURE") return "<class " + str(*t, "pdb_name") + ">";
    if (l == "LF_UNION") return "<union " + str(*t, "pdb_name") + ">";
    if (l == "LF_ENUM") return "enum " + str(*t, "pdb_name");
    if (l == "LF_PROCEDURE" || l == "LF_MFUNCTION") return decl(num(*t, "rettype"), depth + 1);
    if (l == "LF_BITFIELD") return "<unsigned int:" + std::to_string(num(*t, "length")) + ">";
    if (l == "LF_VTSHAPE") return "VFT";
    return "";
  }

  // Bare.
  std::uint32_t next(std::uint32_t index, int depth = 0) const {
    const Json* t = type(index);
    if (t == nullptr || depth > 32) return primitive_next_type_index(index);
    std::string l = str(*t, "leaf");
    if (l == "LF_MODIFIER") return next(num(*t, "type"), depth + 1);
    if (l == "LF_POINTER") return num(*t, "pointee");
    if (l == "LF_ARRAY") return num(*t, "element");
    if (l == "LF_PROCEDURE") return num(*t, "rettype");
    if (l == "LF_MFUNCTION") return next(num(*t, "rettype"), depth + 1);
    return 0;
  }

  // Null for a primitive; empty for a record that names nothing.
  const char* classname(std::uint32_t index, std::string& out, int depth = 0) const {
    const Json* t = type(index);
    if (t == nullptr || depth > 32) return nullptr;
    std::string l = str(*t, "leaf");
    if (l == "LF_MODIFIER") return classname(num(*t, "type"), out, depth + 1);
    if (l == "LF_PROCEDURE" || l == "LF_MFUNCTION") return classname(num(*t, "rettype"), out, depth + 1);
    out = l == "LF_CLASS" || l == "LF_STRUCTURE" || l == "LF_UNION" ? str(*t, "pdb_name") : "";
    return out.c_str();
  }

  int num_params(std::uint32_t index) const {
    const Json* t = type(index);
    if (t == nullptr) return 0;
    if (leaf(index) == "LF_PROCEDURE") return static_cast<int>(num(*t, "params"));
    if (leaf(index) == "LF_MFUNCTION") return static_cast<int>(num(*t, "params")) + 1;
    return 0;
  }

 private:
  static int pointer_kind(unsigned type) {
    switch (type) {
      case 0: return kKindNearPointer;
      case 2: return kKindHugePointer;
      case 1:
      case 10:
      case 11: return kKindFarPointer;
      default: return kKindNone;
    }
  }

  const Json& p_;
  std::uint32_t db_;
  PdbTypeServer* server_;
};

struct Variable {
  std::string name;
  std::int32_t frame_offset;
  std::uint8_t reg;
  std::uint32_t type;
};

Variable variable_of(const Json& v) {
  bool in_register = v.contains("register");
  return Variable{str(v, "name"), in_register ? 0 : static_cast<std::int32_t>(num(v, "bp_offset")),
                  static_cast<std::uint8_t>(in_register ? num(v, "register") : 0), num(v, "type")};
}

bool special(const std::string& name) { return begins(name, "__") || begins(name, "$"); }

class Comparison {
 public:
  Comparison(ProgramModel& model, const Json& program, std::uint32_t database, std::size_t first_module,
             PdbTypeServer* server)
      : model_(model), p_(program), r_(program, database, server), first_module_(first_module) {}

  void modules();
  void types();
  void classes();

 private:
  void expect_auto(const Auto* a, const Variable& v, const std::string& where);
  void expect_block(const Block* block, const Json& expected, const std::string& where);
  void function(Function* f, const Json& jf);
  void files(Module* m, const Json& jm);

  ProgramModel& model_;
  const Json& p_;
  Records r_;
  std::size_t first_module_;
};

void Comparison::expect_auto(const Auto* a, const Variable& v, const std::string& where) {
  ASSERT_NE(a, nullptr) << where;
  EXPECT_EQ(a->name, v.name) << where;
  EXPECT_EQ(a->frame_offset, v.frame_offset) << where << " " << v.name;
  EXPECT_EQ(a->reg, v.reg) << where << " " << v.name;
  EXPECT_EQ(a->type.index(), r_.handle(v.type)) << where << " " << v.name;
  EXPECT_EQ(a->hidden != 0, v.name == "this" || special(v.name)) << where << " " << v.name;
}

void Comparison::expect_block(const Block* block, const Json& expected, const std::string& where) {
  ASSERT_NE(block, nullptr) << where;
  EXPECT_EQ(block->offset, num(expected, "offset")) << where;
  EXPECT_EQ(block->length, static_cast<std::uint16_t>(num(expected, "length"))) << where;
  const auto& locals = list(expected, "locals");
  ASSERT_EQ(block->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(block->autos.at(i), variable_of(locals[i]), where);
  const auto& blocks = list(expected, "blocks");
  ASSERT_EQ(block->nested.size(), blocks.size()) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) expect_block(block->nested[i].get(), blocks[i], where + "/" + std::to_string(i));
}

void Comparison::files(Module* m, const Json& jm) {
  const auto& files = list(jm, "files");
  ASSERT_EQ(m->source_files.size(), files.size()) << m->name;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SourceFile* file = m->source_files[i].get();
    const std::string name = str(files[i], "name");
    // A name with a drive is its own recorded path.
    EXPECT_EQ(file->recorded_path(), name);
    EXPECT_EQ(file->name, name.substr(name.rfind('\\') + 1));
    const auto& segments = list(files[i], "segments");
    ASSERT_EQ(file->lines.segments.size(), segments.size()) << name;
    if (!segments.empty()) {
      EXPECT_EQ(file->start_offset, static_cast<std::int32_t>(num(segments[0], "start")));
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
      SegmentLines* lines = file->lines.segments[s].get();
      // Every line table is taken to be in the first section.
      EXPECT_EQ(lines->section_index, 1u) << name;
      const auto& pairs = list(segments[s], "lines");
      ASSERT_EQ(lines->count(), pairs.size()) << name;
      for (std::size_t e = 0; e < pairs.size(); ++e) {
        EXPECT_EQ(lines->entries[e].offset, static_cast<std::int32_t>(num(pairs[e][0]))) << name;
        EXPECT_EQ(lines->entries[e].line, num(pairs[e][1])) << name;
        EXPECT_EQ(lines->entries[e].index, e);
      }
    }
  }
}

void Comparison::modules() {
  const auto& modules = list(p_, "modules");
  ASSERT_EQ(model_.module_list().size(), first_module_ + modules.size());
  for (std::size_t mi = 0; mi < modules.size(); ++mi) {
    const Json& jm = modules[mi];
    Module* m = model_.module_list().at(first_module_ + mi);
    std::string where = str(jm, "name");
    EXPECT_EQ(m->name, where);
    EXPECT_EQ(m->number, mi + 1) << where;
    EXPECT_EQ((m->flags & 0x1) != 0, str(jm, "language") == "c++") << where;
    EXPECT_NE(m->flags & kModCodeView, 0u) << where;
    EXPECT_EQ(m->compiler_kind, 1) << where;
    // The database's module records give no code ranges.
    EXPECT_TRUE(m->segments.empty()) << where;
    files(m, jm);

    // Data in the symbol block's order: the module's external variables,
    // its file statics, then each procedure's statics.
    std::vector<const Json*> data;
    for (const Json& g : list(p_, "globals"))
      if (str(g, "module") == where) data.push_back(&g);
    for (const Json& d : list(jm, "data")) data.push_back(&d);
    std::function<void(const Json&)> statics_of = [&](const Json& scope) {
      for (const Json& d : list(scope, "statics")) data.push_back(&d);
      for (const Json& b : list(scope, "blocks")) statics_of(b);
    };
    std::size_t fi = 0;
    for (const Json& jf : list(jm, "functions")) {
      statics_of(jf);
      if (!makes_function(jf)) continue;
      std::string stored = stored_name(jf);
      Function* f = model_.functions().find(stored.c_str());
      ASSERT_NE(f, nullptr) << stored;
      if (f->module != m) continue;  // a stored name met before: the first one stays
      ASSERT_LT(fi, m->functions.count()) << stored;
      EXPECT_EQ(m->functions.at(fi), f) << stored;
      ++fi;
      function(f, jf);
    }
    EXPECT_EQ(m->functions.count(), fi) << where;
    std::size_t di = 0;
    for (const Json* d : data) {
      std::string name = str(*d, "display_name");
      if (begins(name, "??")) continue;
      ASSERT_LT(di, m->data_symbols.size()) << where;
      DataSymbol* s = m->data_symbols.at(di++);
      EXPECT_EQ(s->name, name) << where;
      EXPECT_EQ(s->segment_index, num(*d, "section")) << name;
      EXPECT_EQ(s->address_, num(*d, "offset")) << name;
      EXPECT_EQ(s->type.index(), r_.handle(num(*d, "type"))) << name;
    }
    EXPECT_EQ(m->data_symbols.size(), di) << where;
  }
}

void Comparison::function(Function* f, const Json& jf) {
  std::string where = f->name;
  std::uint32_t type = num(jf, "type");
  EXPECT_EQ(f->section, num(jf, "section")) << where;
  EXPECT_EQ(f->segment, 0) << where;
  EXPECT_EQ(f->offset, num(jf, "offset")) << where;
  EXPECT_EQ(f->length, static_cast<std::uint16_t>(num(jf, "length"))) << where;
  EXPECT_EQ(f->fixed_entry_offset, num(jf, "debug_start") & 0xffff) << where;
  std::uint32_t code_end = f->is_destructor() ? static_cast<std::uint16_t>(f->length - 4) : num(jf, "debug_end") & 0xffff;
  EXPECT_EQ(f->code_end, code_end) << where;
  std::uint32_t next = r_.next(type);
  EXPECT_EQ(f->return_type.index(), r_.handle(next != 0 ? next : type & 0xffff)) << where;
  EXPECT_EQ(f->return_size, r_.size(type)) << where;
  EXPECT_EQ(f->klass != nullptr, true) << where;
  EXPECT_EQ(f->object_holder, nullptr) << where;

  // The first num_params variables that are not special are parameters
  // (each put at the front); the rest are locals, or parameters the model
  // appends (positive offsets).
  int remaining = r_.num_params(type);
  std::vector<Variable> params, appended, locals;
  bool returns_hidden = false;
  std::vector<const Json*> all;
  for (const Json& v : list(jf, "params")) all.push_back(&v);
  for (const Json& v : list(jf, "locals")) all.push_back(&v);
  for (const Json* jv : all) {
    Variable v = variable_of(*jv);
    if (v.type == 0) {
      if (!jv->contains("register") && remaining > 0 && !special(v.name)) --remaining;
      continue;
    }
    if (remaining > 0) {
      params.insert(params.begin(), v);
      if (!special(v.name))
        --remaining;
      else if (begins(v.name, "__$Return"))
        returns_hidden = true;
    } else if (v.frame_offset > 0) {
      appended.push_back(v);
    } else {
      locals.push_back(v);
    }
  }
  params.insert(params.end(), appended.begin(), appended.end());
  ASSERT_EQ(f->parameters.size(), params.size()) << where;
  for (std::size_t i = 0; i < params.size(); ++i) expect_auto(f->parameters.at(i), params[i], where);
  EXPECT_EQ((f->flags & kFnReturnsHidden) != 0, returns_hidden) << where;

  const auto& blocks = list(jf, "blocks");
  if (locals.empty() && blocks.empty()) {
    EXPECT_EQ(f->outermost, nullptr) << where;
    return;
  }
  ASSERT_NE(f->outermost, nullptr) << where;
  if (locals.empty()) {
    // The first block became the outermost one.
    expect_block(f->outermost.get(), blocks[0], where);
    return;
  }
  Block* outer = f->outermost.get();
  EXPECT_EQ(outer->offset, f->offset) << where;
  ASSERT_EQ(outer->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(outer->autos.at(i), locals[i], where);
  ASSERT_EQ(outer->nested.size(), blocks.size()) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) expect_block(outer->nested[i].get(), blocks[i], where);
}

// Every query on every record, and on the primitives the records name.
void Comparison::types() {
  std::set<std::uint32_t> indices;
  for (std::size_t k = 0; k < list(p_, "types").size(); ++k) {
    indices.insert(0x1000 + static_cast<std::uint32_t>(k));
    for (const auto& field : list(p_, "types")[k].items()) {
      if (field.value().is_number() && num(field.value()) < 0x1000 && num(field.value()) >= 0x10 &&
          (field.key() == "type" || field.key() == "pointee" || field.key() == "element" ||
           field.key() == "rettype" || field.key() == "utype"))
        indices.insert(num(field.value()));
    }
  }
  char buffer[512];
  for (std::uint32_t index : indices) {
    std::uint32_t h = r_.handle(index);
    std::string where = r_.leaf(index) + " " + hex(index);
    EXPECT_EQ(cv_type_ptype(h), r_.ptype(index)) << where;
    EXPECT_EQ(cv_type_size(h), r_.size(index)) << where;
    cv_type_decl(h, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), r_.decl(index)) << where;
    std::uint32_t next = r_.next(index);
    EXPECT_EQ(cv_type_next_type_index(h), next != 0 ? r_.handle(next) : 0) << where;
    std::string name;
    const char* expected = r_.classname(index, name);
    const char* got = cv_type_classname(h);
    if (expected == nullptr) {
      EXPECT_EQ(got, nullptr) << where;
    } else {
      ASSERT_NE(got, nullptr) << where;
      EXPECT_EQ(std::string(got), name) << where;
    }
    // This build knows no enumerator names.
    EXPECT_EQ(cv_type_enum_name(h, 0), nullptr) << where;
    const Json* t = r_.type(index);
    bool bit_field = t != nullptr && r_.leaf(index) == "LF_BITFIELD";
    int no_record = t == nullptr ? -1 : 0;
    EXPECT_EQ(cv_type_startbit(h), bit_field ? static_cast<int>(num(*t, "position")) : no_record) << where;
    EXPECT_EQ(cv_type_numberbits(h), bit_field ? static_cast<int>(num(*t, "length")) : no_record) << where;
  }
}

void Comparison::classes() {
  // Where several records define one name, the highest index is the class.
  std::set<std::string> seen;
  const auto& types = list(p_, "types");
  for (std::size_t k = types.size(); k-- > 0;) {
    const Json& t = types[k];
    std::string l = str(t, "leaf");
    if ((l != "LF_CLASS" && l != "LF_STRUCTURE") || num(t, "size") == 0) continue;
    std::string name = str(t, "pdb_name");
    ClassDescriptor* cls = model_.classes().find(name.c_str());
    ASSERT_NE(cls, nullptr) << name;
    if (!seen.insert(name).second) {
      EXPECT_TRUE(cls->flags & kClassDefinedTwice) << name;
      continue;
    }
    EXPECT_EQ(cls->type_index, 0x1000 + k) << name;
    EXPECT_EQ(cls->size, num(t, "size")) << name;
    EXPECT_EQ(cls->raw_name, name) << name;
    EXPECT_EQ(cls->derivation, -1) << name;
    EXPECT_EQ((cls->flags & kClassStruct) != 0, l == "LF_STRUCTURE") << name;
    const Json* fields = r_.type(num(t, "fieldlist"));
    if (fields == nullptr) continue;
    std::size_t bases = 0, virtual_bases = 0, members = 0, methods = 0;
    for (const Json& field : list(*fields, "fields")) {
      std::string fl = str(field, "leaf");
      if (fl == "LF_BCLASS" || fl == "LF_VBCLASS" || fl == "LF_IVBCLASS") {
        ASSERT_LT(bases, cls->bases.size()) << name;
        BaseClass* base = cls->bases[bases++].get();
        const Json* base_type = r_.type(num(field, "type"));
        ASSERT_NE(base_type, nullptr) << name;
        EXPECT_EQ(base->name, str(*base_type, "pdb_name")) << name;
        EXPECT_EQ(base->cls, model_.classes().find(str(*base_type, "pdb_name").c_str())) << name;
        if (fl == "LF_BCLASS") {
          EXPECT_EQ(base->is_virtual, 0) << name;
          EXPECT_EQ(base->offset, static_cast<std::int32_t>(num(field, "offset"))) << name;
        } else {
          EXPECT_EQ(base->is_virtual, 1) << name;
          ASSERT_LT(virtual_bases, cls->virtual_bases.size()) << name;
          VirtualBaseClass* v = cls->virtual_bases[virtual_bases++].get();
          EXPECT_EQ(base->virtual_base, v) << name;
          // Not placed in the complete object: the pointer's offset stays.
          EXPECT_EQ(v->offset, num(field, "vbpoff")) << name;
        }
      } else if (fl == "LF_MEMBER" || fl == "LF_STMEMBER") {
        ASSERT_LT(members, cls->members.size()) << name;
        MemberVariable* member = cls->members[members++].get();
        EXPECT_EQ(member->name, str(field, "name")) << name;
        EXPECT_EQ(member->type.index(), r_.handle(num(field, "type"))) << name;
        EXPECT_EQ(member->is_static(), fl == "LF_STMEMBER") << name;
        if (fl == "LF_MEMBER") {
          EXPECT_EQ(member->offset, num(field, "offset")) << name;
        }
      } else if (fl == "LF_METHOD") {
        const Json* methods_list = r_.type(num(field, "mlist"));
        ASSERT_NE(methods_list, nullptr) << name;
        for (const Json& entry : list(*methods_list, "methods")) {
          std::string stored = name + "::" + str(field, "pdb_name") + "@" + hex(num(entry, "type") & 0xffff);
          Function* with_code = model_.functions().find(stored.c_str());
          ASSERT_LT(methods, cls->member_functions.size()) << stored;
          Function* f = cls->member_functions[methods++];
          EXPECT_EQ(f->name, stored) << name;
          EXPECT_EQ((f->flags & kFnDeclaredOnly) != 0, with_code == nullptr || with_code->module == nullptr) << stored;
          EXPECT_EQ(f->klass, cls) << stored;
          EXPECT_EQ((f->flags & kFnVirtual) != 0, ((num(entry, "attribute") >> 2) & 7) >= 4) << stored;
        }
      }
    }
    EXPECT_EQ(cls->bases.size(), bases) << name;
    EXPECT_EQ(cls->virtual_bases.size(), virtual_bases) << name;
    EXPECT_EQ(cls->members.size(), members) << name;
    EXPECT_EQ(cls->member_functions.size(), methods) << name;
  }
}

class PdbFixtureTest : public LoadTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Stages NAME's image and database in the test's folder and loads them.
  bool stage_and_load(const std::string& name, std::string* image_name = nullptr) {
    fs::path image = image_of(name);
    if (image.empty()) return false;
    fs::copy_file(image, dir_ / image.filename());
    fs::copy_file(fixture_dir() / (name + ".pdb"), dir_ / (name + ".pdb"));
    if (image_name) *image_name = image.filename().string();
    return load(image.filename().string(), image.extension() == ".dll") == 1;
  }

  void compare(const Json& program, std::uint32_t database, std::size_t first_module) {
    NB10info* info = nb10_infos().at(database);
    ASSERT_NE(info, nullptr);
    Comparison c(*program_model(), program, database, first_module, info_types(database));
    c.modules();
    c.types();
    c.classes();
  }

  // The database's type server through the access library, beside the
  // reader's own.
  PdbTypeServer* info_types(std::uint32_t database) {
    const std::string& image = staged_[database - 1];
    std::vector<std::uint8_t> bytes = read_bytes(dir_ / image);
    std::size_t at = nb10_offset(bytes);
    if (at == std::string::npos || at + 12 > bytes.size()) return nullptr;
    std::uint32_t signature = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16 |
                              static_cast<std::uint32_t>(bytes[at + 11]) << 24;
    std::string pdb = image.substr(0, image.find('.')) + ".pdb";
    std::int32_t code = 0;
    char text[kPdbErrorTextSize] = {};
    PdbDatabase* db = nullptr;
    if (!PDBOpen(pdb.c_str(), "r", signature, &code, text, &db)) return nullptr;
    databases_.push_back(db);
    PdbTypeServer* types = nullptr;
    return PDBOpenTpi(db, "r", &types) ? types : nullptr;
  }

  void TearDown() override {
    for (PdbDatabase* db : databases_) PDBClose(db);
    LoadTest::TearDown();
  }

  std::vector<std::string> staged_;
  std::vector<PdbDatabase*> databases_;
};

TEST_P(PdbFixtureTest, TheDatabaseGivesTheWritersModel) {
  std::string name = GetParam();
  if (name.empty()) GTEST_SKIP() << "no fixtures in " << fixture_dir().string() << " (build the win32 preset)";
  Json program = read_model(name);
  ASSERT_FALSE(program.is_discarded()) << name;
  std::string image;
  ASSERT_TRUE(stage_and_load(name, &image)) << name;
  staged_.push_back(image);
  EXPECT_EQ(executables_[0]->debug_format, kCodeView);
  EXPECT_EQ(nb10_infos().count(), 1u);
  compare(program, 1, 0);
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
  std::string image;
  ASSERT_TRUE(stage_and_load(row->debuggee, &image));
  staged_.push_back(image);
  Records records(program, 1, info_types(1));
  std::vector<std::uint8_t> bytes = read_bytes(dir_ / image);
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
