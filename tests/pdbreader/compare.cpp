/*
 * Walks a loaded program model and the fixture writer's JSON side by side and reports differences
 * through gtest. Modules lead to their files, functions and data, functions to their variables and
 * nested blocks, while types and classes are checked from the type records. The expected side is
 * often computed rather than read: Records answers type questions, and the code here replays the
 * reader's rules for naming, skipping and ordering. List sizes or cursors are asserted before
 * indexing, and such an assertion leaves just the current function, so a caller goes on after a
 * helper has failed.
 */
#include "tests/pdbreader/compare.h"

#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/reader/reader.h"

namespace pdbfixture {

namespace {

// A variable lives either in a register or in the frame, and the unused field is 0. A negative
// offset survives the unsigned num(): -8 is read as 0xfffffff8 and the cast makes it -8 again.
Variable variable_of(const Json& v) {
  bool in_register = v.contains("register");
  return Variable{str(v, "name"), in_register ? 0 : static_cast<std::int32_t>(num(v, "bp_offset")),
                  static_cast<std::uint8_t>(in_register ? num(v, "register") : 0), num(v, "type")};
}

// An attribute's access bits as the engine's protection.
std::uint32_t protection(std::uint32_t attribute) {
  // The low two bits are the CodeView access: 1 private, 2 protected, 3 public. The expected
  // values run the other way, 2, 1 and 0, and an attribute without access bits also gives 0.
  // Higher bits, such as a method's property, are masked off: 0x13 gives 3, so 0.
  switch (attribute & 3) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

// Names with these prefixes are expected to be hidden, and in function() they take none of the
// declared parameter count.
bool special(const std::string& name) { return begins(name, "__") || begins(name, "$"); }

}  // namespace

void Comparison::expect_auto(const Auto* a, const Variable& v, const std::string& where) {
  ASSERT_NE(a, nullptr) << where;
  EXPECT_EQ(a->name, v.name) << where;
  EXPECT_EQ(a->frame_offset, v.frame_offset) << where << " " << v.name;
  EXPECT_EQ(a->reg, v.reg) << where << " " << v.name;
  // Model types are handles with the database number in the top byte: index 0x1005 of database 1
  // is 0x01001005.
  EXPECT_EQ(a->type.index(), r_.handle(v.type)) << where << " " << v.name;
  EXPECT_EQ(a->hidden != 0, v.name == "this" || special(v.name)) << where << " " << v.name;
}

// Calls itself for nested blocks and adds the child's position to the label, so a failure under
// "f/0/2" is in the third child of the first child of f.
void Comparison::expect_block(const Block* block, const Json& expected, const std::string& where) {
  ASSERT_NE(block, nullptr) << where;
  EXPECT_EQ(block->offset, num(expected, "offset")) << where;
  // The model keeps 16 bits of the length, so the writer's value is cut the same way: 0x10010
  // compares as 0x10.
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
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name is
    // expected.
    EXPECT_EQ(file->name, name.substr(name.rfind('\\') + 1));
    const auto& segments = list(files[i], "segments");
    ASSERT_EQ(file->lines.segments.size(), segments.size()) << name;
    if (!segments.empty()) {
      // The file's start is that of its first segment; a file without segments has no value to
      // compare.
      EXPECT_EQ(file->start_offset, static_cast<std::int32_t>(num(segments[0], "start")));
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
      SegmentLines* lines = file->lines.segments[s].get();
      // Every line table is taken to be in the first section.
      EXPECT_EQ(lines->section_index, 1u) << name;
      const auto& pairs = list(segments[s], "lines");
      // Must hold before the loop, which indexes entries by the writer's count.
      ASSERT_EQ(lines->count(), pairs.size()) << name;
      for (std::size_t e = 0; e < pairs.size(); ++e) {
        // A pair is the code offset, then the line number.
        EXPECT_EQ(lines->entries[e].offset, static_cast<std::int32_t>(num(pairs[e][0]))) << name;
        EXPECT_EQ(lines->entries[e].line, num(pairs[e][1])) << name;
        EXPECT_EQ(lines->entries[e].index, e);
      }
    }
  }
}

void Comparison::modules() {
  const auto& modules = list(p_, "modules");
  // At least, not exactly: modules of other databases may stand after these in the same list.
  ASSERT_LE(first_module_ + modules.size(), model_.module_list().size());
  for (std::size_t mi = 0; mi < modules.size(); ++mi) {
    const Json& jm = modules[mi];
    Module* m = model_.module_list().at(first_module_ + mi);
    std::string where = str(jm, "name");
    EXPECT_EQ(m->name, where);
    // Numbers start at 1 within the database and don't depend on first_module_: the first module
    // here is number 1 even if it stands at position 5 of the model's list.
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
    // Globals are listed for the whole program, so they are picked by module name.
    for (const Json& g : list(p_, "globals"))
      if (str(g, "module") == where) data.push_back(&g);
    for (const Json& d : list(jm, "data")) data.push_back(&d);
    // Takes a scope's own statics before those of its nested blocks, depth first. It is a
    // std::function because a lambda held in auto can't name itself.
    std::function<void(const Json&)> statics_of = [&](const Json& scope) {
      for (const Json& d : list(scope, "statics")) data.push_back(&d);
      for (const Json& b : list(scope, "blocks")) statics_of(b);
    };
    std::size_t fi = 0;
    for (const Json& jf : list(jm, "functions")) {
      // Done before the check below, since a procedure that makes no function in the model still
      // contributes its statics to the data.
      statics_of(jf);
      if (!makes_function(jf)) continue;
      std::string stored = stored_name(jf);
      Function* f = model_.functions().find(stored.c_str());
      ASSERT_NE(f, nullptr) << stored;
      if (f->module != m) continue;  // a stored name met before: the first one stays
      // fi counts just the functions this module owns, so skipped procedures leave no gap in the
      // positions compared.
      ASSERT_LT(fi, m->functions.count()) << stored;
      EXPECT_EQ(m->functions.at(fi), f) << stored;
      ++fi;
      function(f, jf);
    }
    EXPECT_EQ(m->functions.count(), fi) << where;
    std::size_t di = 0;
    for (const Json* d : data) {
      std::string name = str(*d, "display_name");
      // The model is expected to hold no symbol for such a name, so di stays where it is and the
      // next name is compared with the same slot.
      if (begins(name, "??")) continue;
      ASSERT_LT(di, m->data_symbols.size()) << where;
      DataSymbol* s = m->data_symbols.at(di++);
      EXPECT_EQ(s->name, name) << where;
      EXPECT_EQ(s->segment_index, num(*d, "section")) << name;
      EXPECT_EQ(s->address_, num(*d, "offset")) << name;
      EXPECT_EQ(s->type.index(), r_.handle(num(*d, "type"))) << name;
    }
    // Catches symbols the model has beyond the expected ones.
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
  // For a destructor the end is derived from the length, not from the writer's debug_end: length
  // 0x50 gives 0x4c. The cast keeps the result in 16 bits.
  std::uint32_t code_end = f->is_destructor() ? static_cast<std::uint16_t>(f->length - 4) : num(jf, "debug_end") & 0xffff;
  EXPECT_EQ(f->code_end, code_end) << where;
  std::uint32_t next = r_.next(type);
  // next() of an LF_PROCEDURE is its return type, but for an LF_MFUNCTION it goes one step
  // further, to what the return type itself leads to. A member function returning a class gets 0
  // there, and the function's own type index is expected instead.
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
  // The two lists are joined because the count runs across both: a variable the writer lists as a
  // local still becomes a parameter while remaining is above 0.
  for (const Json& v : list(jf, "params")) all.push_back(&v);
  for (const Json& v : list(jf, "locals")) all.push_back(&v);
  for (const Json* jv : all) {
    Variable v = variable_of(*jv);
    if (v.type == 0) {
      // A variable without a type gets no entry in the model, yet one in the frame still uses up a
      // parameter. One in a register does not.
      if (!jv->contains("register") && remaining > 0 && !special(v.name)) --remaining;
      continue;
    }
    if (remaining > 0) {
      // Front insertion reverses the order. With a count of 2 and the variables __$ReturnUdt, a, b
      // and c at -4, the list grows to b, a, __$ReturnUdt: the special name leaves the count at 2,
      // a and b bring it to 0, and c becomes a local.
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
  // Unlike the counted parameters, the appended ones keep the order they were met in.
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
  // With locals of its own the function gets a block that starts at the function's offset and
  // holds the writer's blocks as children.
  EXPECT_EQ(outer->offset, f->offset) << where;
  ASSERT_EQ(outer->autos.size(), locals.size()) << where;
  for (std::size_t i = 0; i < locals.size(); ++i) expect_auto(outer->autos.at(i), locals[i], where);
  ASSERT_EQ(outer->nested.size(), blocks.size()) << where;
  for (std::size_t i = 0; i < blocks.size(); ++i) expect_block(outer->nested[i].get(), blocks[i], where);
}

// Every query on every record, and on the primitives the records name.
void Comparison::types() {
  // A set, so a primitive named by many records is queried once.
  std::set<std::uint32_t> indices;
  for (std::size_t k = 0; k < list(p_, "types").size(); ++k) {
    indices.insert(0x1000 + static_cast<std::uint32_t>(k));
    for (const auto& field : list(p_, "types")[k].items()) {
      // Restricted to fields that hold type indices, since a size or offset in the same range
      // would pass for a primitive. Indices from 0x1000 up are records and are already in the set.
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
    // No next type is a bare 0. Passing 0 through handle() would add the database number and give
    // 0x01000000 for database 1.
    EXPECT_EQ(cv_type_next_type_index(h), next != 0 ? r_.handle(next) : 0) << where;
    std::string name;
    // The result points into name, so name must outlive it. Null and an empty string are different
    // answers: the first is for primitives, the second for records that name nothing.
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
    // Both bit queries answer -1 where there is no record and 0 for a record that is not a bit
    // field.
    int no_record = t == nullptr ? -1 : 0;
    EXPECT_EQ(cv_type_startbit(h), bit_field ? static_cast<int>(num(*t, "position")) : no_record) << where;
    EXPECT_EQ(cv_type_numberbits(h), bit_field ? static_cast<int>(num(*t, "length")) : no_record) << where;
  }
}

void Comparison::classes() {
  // Where several records define one name, the highest index is the class.
  std::set<std::string> seen;
  const auto& types = list(p_, "types");
  // Runs from the last record to the first; the test comes before the decrement, so k = 0 is still
  // handled and the unsigned counter is not used after it wraps.
  for (std::size_t k = types.size(); k-- > 0;) {
    const Json& t = types[k];
    std::string l = str(t, "leaf");
    // A record of size 0 is a forward reference and defines nothing.
    if ((l != "LF_CLASS" && l != "LF_STRUCTURE") || num(t, "size") == 0) continue;
    std::string name = str(t, "pdb_name");
    ClassDescriptor* cls = model_.classes().find(name.c_str());
    ASSERT_NE(cls, nullptr) << name;
    // A name met again belongs to a lower index. The class was already compared with the higher
    // one, so here it must just be marked as defined twice.
    if (!seen.insert(name).second) {
      EXPECT_TRUE(cls->flags & kClassDefinedTwice) << name;
      continue;
    }
    // The bare index, without the database number that type handles carry.
    EXPECT_EQ(cls->type_index, 0x1000 + k) << name;
    EXPECT_EQ(cls->size, num(t, "size")) << name;
    EXPECT_EQ(cls->raw_name, name) << name;
    EXPECT_EQ(cls->derivation, -1) << name;
    EXPECT_EQ((cls->flags & kClassStruct) != 0, l == "LF_STRUCTURE") << name;
    const Json* fields = r_.type(num(t, "fieldlist"));
    if (fields == nullptr) continue;
    // The field list mixes the kinds while the model keeps a list for each, so each kind has its
    // own cursor. For a base, a member, a method and another member, the members are compared at 0
    // and 1.
    std::size_t bases = 0, virtual_bases = 0, members = 0, methods = 0;
    for (const Json& field : list(*fields, "fields")) {
      std::string fl = str(field, "leaf");
      if (fl == "LF_BCLASS" || fl == "LF_VBCLASS" || fl == "LF_IVBCLASS") {
        ASSERT_LT(bases, cls->bases.size()) << name;
        BaseClass* base = cls->bases[bases++].get();
        const Json* base_type = r_.type(num(field, "type"));
        ASSERT_NE(base_type, nullptr) << name;
        EXPECT_EQ(base->name, str(*base_type, "pdb_name")) << name;
        // Looked up by name, so a base without a class in the model is expected to have a null
        // pointer.
        EXPECT_EQ(base->cls, model_.classes().find(str(*base_type, "pdb_name").c_str())) << name;
        EXPECT_EQ(base->protection, protection(num(field, "attribute"))) << name;
        if (fl == "LF_BCLASS") {
          EXPECT_EQ(base->is_virtual, 0) << name;
          EXPECT_EQ(base->offset, static_cast<std::int32_t>(num(field, "offset"))) << name;
        } else {
          EXPECT_EQ(base->is_virtual, 1) << name;
          ASSERT_LT(virtual_bases, cls->virtual_bases.size()) << name;
          VirtualBaseClass* v = cls->virtual_bases[virtual_bases++].get();
          // A virtual base stands in both lists, and its entry among the bases must point to the
          // very object in virtual_bases.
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
        EXPECT_EQ(member->protection, protection(num(field, "attribute"))) << name;
        if (fl == "LF_STMEMBER") {
          // Linked with its storage when the program has it.
          std::string symbol = name + "::" + str(field, "name");
          DataSymbol* storage = model_.globals().find(symbol.c_str());
          // Without storage in the program both sides are null. Where it exists, the link must
          // also lead back from the symbol to the member.
          EXPECT_EQ(member->storage(), storage) << symbol;
          if (storage != nullptr) {
            EXPECT_EQ(storage->member, member) << symbol;
          }
        }
        if (fl == "LF_MEMBER") {
          EXPECT_EQ(member->offset, num(field, "offset")) << name;
        }
      } else if (fl == "LF_METHOD") {
        const Json* methods_list = r_.type(num(field, "mlist"));
        ASSERT_NE(methods_list, nullptr) << name;
        // One LF_METHOD field stands for all the overloads of a name, and each entry of its list
        // is a function of its own. The type index keeps them apart: f of class A with type 0x1012
        // is "A::f@1012".
        for (const Json& entry : list(*methods_list, "methods")) {
          std::string stored = name + "::" + str(field, "pdb_name") + "@" + hex(num(entry, "type") & 0xffff);
          Function* with_code = model_.functions().find(stored.c_str());
          ASSERT_LT(methods, cls->member_functions.size()) << stored;
          Function* f = cls->member_functions[methods++];
          EXPECT_EQ(f->name, stored) << name;
          // A function counts as declared only when none is found under its name, or the one found
          // belongs to no module.
          EXPECT_EQ((f->flags & kFnDeclaredOnly) != 0, with_code == nullptr || with_code->module == nullptr) << stored;
          EXPECT_EQ(f->klass, cls) << stored;
          // Bits 2 to 4 hold the method property: attribute 0x13 gives 4, a newly introduced
          // virtual. The virtual flag is expected from 4 up, so property 1, an override of an
          // inherited virtual, leaves it clear.
          unsigned property = (num(entry, "attribute") >> 2) & 7;
          EXPECT_EQ((f->flags & kFnVirtual) != 0, property >= 4) << stored;
          EXPECT_EQ((f->flags & kFnStatic) != 0, property == 2) << stored;
          EXPECT_EQ(f->protection, protection(num(entry, "attribute"))) << stored;
          EXPECT_NE(f->flags & kFnMethod, 0u) << stored;
          std::string method = str(field, "pdb_name");
          EXPECT_EQ(f->is_constructor(), method == name) << stored;
          EXPECT_EQ(f->is_destructor(), !method.empty() && method[0] == '~') << stored;
        }
      }
    }
    // The cursors now equal the number of fields of their kind, so these checks find entries the
    // model has in excess.
    EXPECT_EQ(cls->bases.size(), bases) << name;
    EXPECT_EQ(cls->virtual_bases.size(), virtual_bases) << name;
    EXPECT_EQ(cls->members.size(), members) << name;
    EXPECT_EQ(cls->member_functions.size(), methods) << name;
  }
}

}  // namespace pdbfixture
