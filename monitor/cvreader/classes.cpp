// Building the engine's classes from the class, structure and field-list
// records, after every executable of the run has been read.
#include <string>
#include <string_view>

#include "monitor/cvreader/borunma.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/cvreader/members.h"
#include "monitor/cvreader/sstnames.h"

namespace {

// Turns type records into the engine's class descriptions in two passes. create_class enters a
// descriptor for each record that is not a forward reference, or finds the one already entered
// under that display name; complete_class then walks the record's field list, and each member adds
// its base, variable or methods to the descriptor through a ClassBuild. Methods and static members
// are tied to functions and symbols already in the model by looking up names built from the raw
// class name. The creating pass has to come first, because members refer to other classes by
// record or by name.
ClassTable& model_classes() { return ensure_program_model().classes(); }

// The class a base record names: its record's class, or the class of that
// name in the table.
ClassDescriptor* base_class_of(TypeTable& table, std::uint32_t type, const char* name) {
  // The record comes first; the lookup by name serves records without a class, such as forward
  // references, which create_class leaves without one. The result stays null when both fail.
  ClassDescriptor* cls = nullptr;
  if (const BaseType* record = table.at_index(type)) cls = record->classp();
  if (cls == nullptr && name[0] != '\0') cls = model_classes().find(name);
  return cls;
}

// Gives callers a name that is never null, which base_class_of relies on when it reads name[0].
const char* classname_or_empty(TypeTable& table, std::uint32_t type) {
  const char* name = table.classname(type, 0);
  return name ? name : "";
}

// The class's own name: its raw name after the last ':'.
std::string_view own_name(const std::string& raw_name) {
  // "Outer::Inner" gives "Inner"; a name without a colon is returned whole. The view points into
  // raw_name and must not outlive it.
  std::string_view raw(raw_name);
  std::size_t colon = raw.rfind(':');
  return colon == std::string_view::npos ? raw : raw.substr(colon + 1);
}

void set_method_attributes(Function* f, ClassDescriptor* cls, const char* name,
                           const MethodListEntry& entry) {
  f->klass = cls;
  f->flags |= kFnMethod;
  if (own_name(cls->raw_name) == std::string_view(name)) {
    f->flags &= ~std::uint32_t{kFnInitial};
    f->flags |= kFnConstructor;
  } else if (name[0] == '~') {
    f->flags |= kFnDestructor;
    f->code_end = static_cast<std::uint16_t>(f->length - 4);
  } else if (entry.properties() == 2) {
    f->flags |= kFnStatic;
  }
  // Tested apart from the chain above, so a constructor or destructor can be virtual too: "~Box"
  // with properties 4 gets both kFnDestructor and kFnVirtual.
  if (entry.properties() > 3) f->flags |= kFnVirtual;
}

// The stored name of a method: "<raw class name>::<name>@<type>", written
// over what stored held.
void method_stored_name(std::string& stored, const ClassDescriptor* cls, const char* name,
                        std::uint32_t type) {
  stored.assign(cls->raw_name);
  stored += "::";
  stored += name;
  append_type_suffix(stored, type);
}

// The stored names of the methods are made one after another in one
// buffer, which keeps its room from one method list to the next.
std::string& method_name_buffer() {
  static std::string buffer;
  return buffer;
}

}  // namespace

// --- class and structure records ----------------------------------------------------

void AggrType::create_class(std::uint32_t type_index) {
  const char* raw = lookup_name(names_, name_index_);
  display_name_ = raw[0] == '@' ? bor_unmangle_class(raw) : raw;
  if (is_forward_reference()) return;

  auto cls = std::make_unique<ClassDescriptor>(display_name_.c_str(), size_, type_index);
  cls->raw_name = raw;
  // A result of 2 means the name is already taken. The new descriptor then stays with the
  // unique_ptr and is freed on return, while this record shares the one found in the table;
  // otherwise release() keeps it alive for the table.
  if (model_classes().insert(cls.get()) == 2) {
    class_ = model_classes().find(display_name_.c_str());
    class_->flags |= kClassDefinedTwice;
    duplicate_ = true;
  } else {
    class_ = cls.release();
    duplicate_ = false;
  }
}

// The base version runs first because it sets class_, which stays null for a forward reference.
void StructType::create_class(std::uint32_t type_index) {
  AggrType::create_class(type_index);
  if (class_ != nullptr) class_->flags |= kClassStruct;
}

void AggrType::complete_class() {
  if (class_ == nullptr) return;
  const BaseType* record = table_->at_index(field_list_);
  const ListType* list = record ? record->as_list() : nullptr;
  if (list == nullptr) return;
  // A later definition of the same name must not go through add_to_class, which would restart the
  // sizes the first definition has set.
  if (duplicate_) {
    list->add_to_duplicate(class_);
  } else {
    list->add_to_class(class_);
  }
}

// --- field lists ------------------------------------------------------------------------

void ListType::add_to_class(ClassDescriptor* cls) const {
  cls->member_functions.reserve(cls->member_functions.size() + members_.size());
  cls->base_size = 0;
  // Starting value for a class without bases or data members; those overwrite it in list order.
  // With size 12, a base of 4 bytes at offset 0 sets it to 4, then a 4-byte member at offset 8
  // sets it to 12.
  cls->non_virtual_size = static_cast<std::int32_t>(cls->size);
  for_each_member(*this, [cls](const Member& member, const ListType& list) {
    ClassBuild build(cls, list);
    member.add_to_class(build);
    return false;
  });
}

void ListType::add_to_duplicate(ClassDescriptor* cls) const {
  for_each_member(*this, [cls](const Member& member, const ListType& list) {
    ClassBuild build(cls, list);
    member.add_to_duplicate_class(build);
    return false;
  });
}

void RealBaseClassMember::add_to_class(ClassBuild& build) const {
  TypeTable& table = build.table();
  const char* name = classname_or_empty(table, type_);
  auto base = std::make_unique<BaseClass>(name, 0);
  base->offset = static_cast<std::int32_t>(offset_);
  base->cls = base_class_of(table, type_, name);
  build.cls()->add_base(base.release());
  // First byte after this base. With several bases the last one in the list decides both sizes.
  std::uint16_t end = static_cast<std::uint16_t>(offset_ + table.size(type_, 0));
  build.cls()->base_size = end;
  build.cls()->non_virtual_size = end;
}

void VirtualBaseClassMember::add_to_class(ClassBuild& build) const {
  TypeTable& table = build.table();
  const char* name = classname_or_empty(table, type_);
  ClassDescriptor* cls = base_class_of(table, type_, name);
  auto virtual_base = std::make_unique<VirtualBaseClass>(cls);
  // Marks the position as not yet known; cv_post_process has the virtual bases placed once all
  // classes are built.
  virtual_base->offset = static_cast<std::uint32_t>(-1);
  auto base = std::make_unique<BaseClass>(name, 1);
  base->cls = cls;
  // A plain pointer to the object released to the class below; release() gives up ownership
  // without moving it, so the link stays valid.
  base->virtual_base = virtual_base.get();
  build.cls()->add_base(base.release());
  build.cls()->add_virtual_base(virtual_base.release());
}

void DataMember::add_to_class(ClassBuild& build) const {
  auto member = std::make_unique<MemberVariable>(build.name(name_index_), offset_, 0);
  member->type.set_index(type_);
  build.cls()->add_member_variable(member.release());
  build.cls()->non_virtual_size = static_cast<std::uint16_t>(offset_ + build.table().size(type_, 0));
}

void StaticDataMember::add_to_class(ClassBuild& build) const {
  const char* name = build.name(name_index_);
  auto owned = std::make_unique<MemberVariable>(name, 0, 1);
  owned->type.set_index(type_);
  // Taken before release() empties the unique_ptr, since the symbol is linked to the member
  // afterwards.
  MemberVariable* member = owned.get();
  build.cls()->add_member_variable(owned.release());
  // Symbols are looked up under the raw class name, not the display name: raw name "Box" and
  // member "count" give "Box::count". Without a match the member stays in the class with no
  // storage set.
  std::string symbol_name = build.cls()->raw_name + "::" + name;
  if (DataSymbol* symbol = model_globals().find(symbol_name.c_str())) {
    member->set_storage(symbol);
    symbol->member = member;
  }
}

void FunctionMember::add_to_class(ClassBuild& build) const {
  const BaseType* record = build.table().at_index(method_list_);
  // An index without a record, or with a record of another kind, adds no methods.
  if (const MethodList* methods = record ? record->as_method_list() : nullptr) {
    methods->add_methods(build.cls(), build.name(name_index_));
  }
}

void FunctionMember::add_to_duplicate_class(ClassBuild& build) const {
  const BaseType* record = build.table().at_index(method_list_);
  if (const MethodList* methods = record ? record->as_method_list() : nullptr) {
    methods->add_methods_dup(build.cls(), build.name(name_index_));
  }
}

// --- method lists -------------------------------------------------------------------------

void MethodList::add_methods(ClassDescriptor* cls, const char* name) const {
  std::string& stored = method_name_buffer();
  for (const MethodListEntry& entry : entries_) {
    method_stored_name(stored, cls, name, entry.type);
    Function* f = model_functions().find(stored.c_str());
    if (f == nullptr) {
      // With several definitions of the class, a method without a function is left out instead of
      // being made up as a declaration.
      if (cls->flags & kClassDefinedTwice) continue;
      f = new Function;
      f->name = stored;
      f->return_type.set_index(entry.type);
      // No function in the model has this name, so this one stands for a bare declaration,
      // carrying only its name and type.
      f->flags |= kFnDeclaredOnly;
    }
    cls->add_member_function(f);
    set_method_attributes(f, cls, name, entry);
  }
}

void MethodList::add_methods_dup(ClassDescriptor* cls, const char* name) const {
  std::string& stored = method_name_buffer();
  for (const MethodListEntry& entry : entries_) {
    method_stored_name(stored, cls, name, entry.type);
    // Only functions already in the model are attached here; unlike add_methods, this never
    // creates a declaration.
    if (Function* f = model_functions().find(stored.c_str())) {
      cls->add_member_function(f);
      set_method_attributes(f, cls, name, entry);
    }
  }
}
