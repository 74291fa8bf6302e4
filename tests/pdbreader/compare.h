// The comparison of a model read by this build with the fixture writer's
// model of the same program: the writer's records and the answers this
// build's type records give by their rules, and every module, file, line,
// function, variable, block, data symbol, class and type query.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "monitor/model/model.h"
#include "monitor/reader/primitive.h"
#include "monitor/reader/typekind.h"
#include "platform/mspdb40/mspdb40.h"
#include "tests/pdbreader/fixture.h"

namespace pdbfixture {

// The writer's model is read leniently: what is missing or of another kind
// is null, empty or 0.
inline const Json& at(const Json& v, const char* key) {
  static const Json none;
  return v.is_object() && v.contains(key) ? v[key] : none;
}
inline const Json::array_t& list(const Json& v, const char* key) {
  static const Json::array_t none;
  const Json& a = at(v, key);
  return a.is_array() ? a.get_ref<const Json::array_t&>() : none;
}
inline std::string str(const Json& v, const char* key) {
  const Json& s = at(v, key);
  return s.is_string() ? s.get<std::string>() : std::string();
}
inline std::uint32_t num(const Json& v, const char* key) {
  const Json& n = at(v, key);
  return n.is_number() ? static_cast<std::uint32_t>(n.get<std::int64_t>()) : 0;
}
inline std::uint32_t num(const Json& v) { return v.is_number() ? static_cast<std::uint32_t>(v.get<std::int64_t>()) : 0; }

inline bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

inline std::string hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", v);
  return buffer;
}

// The name the symbol reader stores a procedure under: cut at the first
// '(' outside '<' '>', then '@' and the type index.
inline std::string stored_name(const Json& f) {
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

inline bool makes_function(const Json& f) {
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

// A parameter or local of the writer's model.
struct Variable {
  std::string name;
  std::int32_t frame_offset;
  std::uint8_t reg;
  std::uint32_t type;
};

// Compares one database's part of the model: its modules from
// first_module on (others may follow them), its type records (with the
// access library's own view of them from server) and its classes.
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

inline void compare_model(ProgramModel& model, const Json& program, std::uint32_t database,
                          std::size_t first_module, PdbTypeServer* server) {
  Comparison c(model, program, database, first_module, server);
  c.modules();
  c.types();
  c.classes();
}

}  // namespace pdbfixture
