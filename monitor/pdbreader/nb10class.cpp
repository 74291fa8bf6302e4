// The structures and classes of one database as the engine's classes: their
// bases, virtual bases, data members, static members and methods, read from
// the field lists.
#include <memory>
#include <string>
#include <unordered_set>

#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"
#include "monitor/pdbreader/nb10type.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "nb10type";
constexpr FaultRecord kFaultUnknownField{612, "Unknown LF in FieldList %x"};
constexpr FaultRecord kFaultNoBase{651, "Unable to find class %s to attach as base"};
constexpr FaultRecord kFaultMethodZero{706, "Method with an index of 0"};
constexpr FaultRecord kFaultFieldOverrun{1024, "field list %lx: sub-record %x at %lx overruns it"};
constexpr FaultRecord kFaultListCycle{1031, "field list %lx continues into a list already walked"};

// Access bits 0-1 of an attribute as the engine's protection.
std::uint32_t protection_of(std::uint16_t attribute) {
  // The two low bits hold CodeView's access code: 1 private, 2 protected, 3 public. The engine
  // counts the other way, so 1 becomes 2 and 2 stays apart as 1, while 3 and an absent access (0)
  // both become 0.
  switch (attribute & 0x3) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

// Bits 2-4 of the attribute. An attribute of 0x0013 has access 3 and property 4; from 4 upwards
// the entry carries four more bytes, which method and one_method have to step over.
unsigned method_property(std::uint16_t attribute) { return (attribute >> 2) & 0x7; }

// A count that runs past the sub-record puts the cursor in error instead of shortening the name,
// so that the handlers' error checks reject the whole member.
std::string counted_name(ByteCursor& c) {
  std::size_t n = c.get_u8();
  if (n > c.remaining()) {
    c.set_error();
    return std::string();
  }
  return c.get_string(n);
}

}  // namespace

class ClassBuilder {
 public:
  ClassBuilder(TypeTable& table, ClassDescriptor* cls) : table_(table), cls_(cls) {}

  void build(std::uint32_t field_list) {
    cls_->base_size = 0;
    // Starts as the full size and is overwritten as bases and data members are read, so a class
    // with neither keeps its whole size here.
    cls_->non_virtual_size = static_cast<std::int32_t>(cls_->size);
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t list = field_list;
    // A list ends, or continues in another (LF_INDEX); each is walked once.
    while (list != 0 && visited.insert(list).second) list = walk(table_.at_index(list));
    // The loop leaves a nonzero list behind when the insert failed, that is, when the index was
    // seen before. Lists 0x1005, 0x1006 and then 0x1005 again are walked once each, and the fault
    // names 0x1005.
    if (list != 0) FAULT(kFaultListCycle, static_cast<unsigned long>(list));
  }

 private:
  // Walks one field list; returns the list it continues in, or 0.
  std::uint32_t walk(const TypeView& list) {
    if (!list.valid() || (list.leaf != 0x0204 && list.leaf != 0x0203)) return 0;
    ByteCursor all = list.at(4);
    // The record's length counts the two leaf bytes that at(4) has already passed, so a length of
    // 10 leaves 8 bytes of sub-records. A length below 2 gives an empty cursor, and the minimum
    // holds the walk inside the bytes that are there.
    ByteCursor c = all.take(list.length >= 2 ? std::min<std::size_t>(list.length - 2, all.remaining()) : 0);
    std::uint32_t next = 0;
    while (!c.at_end()) {
      // Bytes from 0xf0 up are padding that aligns the next sub-record. A leaf is stored low byte
      // first and the leaves handled below have low bytes 0x00 to 0x0d, so padding cannot be
      // mistaken for one of them.
      if (*c.pos() >= 0xf0) {
        c.skip(1);
        continue;
      }
      std::size_t at = c.offset();
      std::uint16_t leaf = c.get_u16();
      bool known = true;
      switch (leaf) {
        case 0x0400: base_class(c); break;
        case 0x0401:
        case 0x0402: virtual_base(c); break;
        case 0x0403: enumerate(c); break;
        // Sub-records the class has no use for must still be read over at their exact length, or
        // the next leaf would be taken from the wrong place.
        case 0x0404: c.skip(2); counted_name(c); break;
        // The continuation is remembered and not followed here; build walks it after this list has
        // been left.
        case 0x0405: next = c.get_u16(); break;
        case 0x0406: data_member(c); break;
        case 0x0407: static_member(c); break;
        case 0x0408: method(c); break;
        case 0x0409: c.skip(2); counted_name(c); break;
        case 0x040a:
        case 0x040b: c.skip(2); break;
        case 0x040c: one_method(c); break;
        case 0x040d: c.skip(6); break;
        default: known = false; break;
      }
      // The length of an unknown leaf cannot be told, so the rest of this list is given up. A
      // continuation already read is still returned.
      if (!known) {
        FAULT(kFaultUnknownField, unsigned{leaf});
        break;
      }
      // The handlers that add to the class test the cursor first, so a truncated sub-record is
      // reported here without having left a half-read member behind.
      if (c.error()) {
        FAULT(kFaultFieldOverrun, static_cast<unsigned long>(list.index), unsigned{leaf},
              static_cast<unsigned long>(at));
        break;
      }
    }
    return next;
  }

  // Falls back to the name when the type table gives no class for the index. This works for
  // classes that come later in the table too, because build_classes registers them before any
  // field list is walked.
  ClassDescriptor* class_of(std::uint32_t type, const char* name) {
    ClassDescriptor* cls = table_.classp(type);
    if (cls == nullptr && name != nullptr) cls = ensure_program_model().classes().find(name);
    return cls;
  }

  const char* classname_or_empty(std::uint32_t type) {
    const char* name = table_.classname(type);
    return name ? name : "";
  }

  void base_class(ByteCursor& c) {
    std::uint16_t type = c.get_u16();
    std::uint16_t attribute = c.get_u16();
    std::uint32_t offset = read_numeric(c).value;
    if (c.error()) return;
    const char* name = classname_or_empty(type);
    ClassDescriptor* base_cls = class_of(type, name);
    if (base_cls == nullptr) {
      FAULT(kFaultNoBase, name);
      return;
    }
    auto base = std::make_unique<BaseClass>(name, 0);
    base->offset = static_cast<std::int32_t>(offset);
    base->protection = protection_of(attribute);
    base->cls = base_cls;
    cls_->add_base(base.release());
    // The end of this base within the class: a base of 8 bytes at offset 4 ends at 12. base_size
    // keeps the furthest end seen, while non_virtual_size follows the base or member read last.
    std::uint16_t end = static_cast<std::uint16_t>(table_.size(type) + offset);
    if (cls_->base_size < end) cls_->base_size = end;
    cls_->non_virtual_size = end;
  }

  // Makes two linked records: a VirtualBaseClass with the offset of the pointer, and a BaseClass
  // that refers to it. Unlike base_class it leaves the sizes alone, since a virtual base has no
  // fixed place in the class, and it adds the base even when no class was found.
  void virtual_base(ByteCursor& c) {
    std::uint16_t type = c.get_u16();
    c.skip(2);  // the virtual-base pointer's type
    std::uint16_t attribute = c.get_u16();
    std::uint32_t pointer_offset = read_numeric(c).value;
    // Read for its length, and so that a record cut short inside it shows up in the error check.
    read_numeric(c);  // the virtual base's offset in the table
    if (c.error()) return;
    const char* name = classname_or_empty(type);
    ClassDescriptor* base_cls = class_of(type, name);
    auto virtual_base = std::make_unique<VirtualBaseClass>(base_cls);
    virtual_base->offset = pointer_offset;
    auto base = std::make_unique<BaseClass>(name, 1);
    base->protection = protection_of(attribute);
    base->cls = base_cls;
    base->virtual_base = virtual_base.get();
    cls_->add_base(base.release());
    cls_->add_virtual_base(virtual_base.release());
  }

  // Enumerators belong to enums; one inside a class is read over.
  void enumerate(ByteCursor& c) {
    c.skip(2);
    read_numeric(c);
    counted_name(c);
  }

  void data_member(ByteCursor& c) {
    std::uint16_t type = c.get_u16();
    std::uint16_t attribute = c.get_u16();
    std::uint32_t offset = read_numeric(c).value;
    std::string name = counted_name(c);
    if (c.error()) return;
    auto member = std::make_unique<MemberVariable>(name.c_str(), offset, 0);
    member->type.set_index(table_.handle(type));
    member->protection = protection_of(attribute);
    cls_->add_member_variable(member.release());
    // The end of the member read last: a 4-byte member at offset 8 makes it 12.
    cls_->non_virtual_size = static_cast<std::uint16_t>(offset + table_.size(type));
  }

  void static_member(ByteCursor& c) {
    std::uint16_t type = c.get_u16();
    std::uint16_t attribute = c.get_u16();
    std::string name = counted_name(c);
    if (c.error()) return;
    auto owned = std::make_unique<MemberVariable>(name.c_str(), 0, 1);
    owned->type.set_index(table_.handle(type));
    owned->protection = protection_of(attribute);
    // Kept because release empties the owning pointer, and the member is still needed for linking
    // it to its storage.
    MemberVariable* member = owned.get();
    cls_->add_member_variable(owned.release());
    std::string symbol_name = member_name(cls_->name.c_str(), name.c_str());
    // The static data symbols were entered into the globals while the modules were read, so those
    // must be read before classes are built. Symbol and member then point at each other; without a
    // match the member is left with no storage set here.
    if (DataSymbol* symbol = ensure_program_model().globals().find(symbol_name.c_str())) {
      member->set_storage(symbol);
      symbol->member = member;
    }
  }

  void method(ByteCursor& c) {
    std::uint16_t count = c.get_u16();
    std::uint16_t list = c.get_u16();
    std::string name = counted_name(c);
    if (c.error()) return;
    TypeView methods = table_.at_index(list);
    // An index that leads to something other than a method list drops this name without a fault,
    // and the field list goes on.
    if (!methods.valid() || methods.leaf != 0x0207) return;
    ByteCursor entries = methods.at(4);
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint16_t attribute = entries.get_u16();
      std::uint16_t type = entries.get_u16();
      // Entries take four bytes, or eight when the method introduces a virtual function and its
      // table offset follows. Without the skip, the offset would be read as the next overload's
      // attribute and type.
      if (method_property(attribute) >= 4) entries.skip(4);
      if (entries.error()) break;
      if (!add_method(name, attribute, type)) break;
    }
  }

  void one_method(ByteCursor& c) {
    std::uint16_t attribute = c.get_u16();
    std::uint16_t type = c.get_u16();
    if (method_property(attribute) >= 4) c.skip(4);
    std::string name = counted_name(c);
    if (c.error()) return;
    add_method(name, attribute, type);
  }

  // False when the class's methods of this name are not built further.
  bool add_method(const std::string& name, std::uint16_t attribute, std::uint16_t type) {
    // Reported, but the answer is true so that the remaining overloads of the name are still
    // added.
    if (type == 0) {
      FAULT(kFaultMethodZero);
      return true;
    }
    // Class Foo, method Bar and type 0x1003 give "Foo::Bar@1003". The type keeps overloads apart,
    // and the form matches the names NB10msym gives to functions with code, so the lookup finds
    // the existing function and attaches it to the class.
    std::string stored = typed_name(member_name(cls_->name.c_str(), name.c_str()).c_str(), type);
    Function* f = ensure_program_model().functions().find(stored.c_str());
    if (f == nullptr) {
      // When several records define the class, methods without code are not made up from the field
      // list, and false stops the caller's loop over the overloads.
      if (cls_->flags & kClassDefinedTwice) return false;
      f = new Function;
      f->name = stored;
      TypeView mfunction = table_.at_index(type);
      std::uint16_t return_type = mfunction.valid() ? mfunction.at(4).get_u16() : 0;
      f->return_type.set_index(table_.handle(return_type));
      f->flags |= kFnDeclaredOnly;
    }
    unsigned property = method_property(attribute);
    if (property == 2) f->flags |= kFnStatic;
    if (property >= 4) f->flags |= kFnVirtual;
    f->protection = protection_of(attribute);
    cls_->add_member_function(f);
    f->klass = cls_;
    f->flags |= kFnMethod;
    // Constructors are known by bearing the class's own name and destructors by a leading '~'; the
    // attribute does not tell them apart.
    if (name == cls_->name) {
      f->flags &= ~std::uint32_t{kFnInitial};
      f->flags |= kFnConstructor;
    } else if (!name.empty() && name[0] == '~') {
      f->flags |= kFnDestructor;
      f->code_end = static_cast<std::uint16_t>(f->length - 4);
    }
    return true;
  }

  TypeTable& table_;
  ClassDescriptor* cls_;
};

void TypeTable::build_classes() {
  // Two passes: the first makes and registers the classes, the second fills them from their field
  // lists. A base can thus be attached whether its record comes before or after the derived
  // class's.
  ClassTable& classes = ensure_program_model().classes();
  // Last to first: where one name is defined by several records, the one
  // with the highest index becomes the class.
  for (auto it = aggregates_.rbegin(); it != aggregates_.rend(); ++it) {
    TypeView v = at_index(it->index);
    ByteCursor c = v.at(14);
    std::int16_t size = static_cast<std::int16_t>(read_numeric(c).value);
    if (size == 0) continue;  // a forward reference
    std::size_t n = c.get_u8();
    std::string name = c.get_string(std::min(n, c.remaining()));
    auto cls = std::make_unique<ClassDescriptor>(name.c_str(), static_cast<std::uint32_t>(std::int32_t{size}),
                                                 it->index);
    cls->raw_name = name;
    if (v.leaf == 0x0005) cls->flags |= kClassStruct;
    // A nonzero result means the name is taken. The class already in the table is flagged, and
    // this one is freed at the continue, its aggregate getting no class, which the second pass
    // skips.
    if (classes.insert(cls.get()) != 0) {
      if (ClassDescriptor* kept = classes.find(name.c_str())) kept->flags |= kClassDefinedTwice;
      continue;
    }
    it->cls = cls.release();
  }
  for (Aggregate& a : aggregates_) {
    if (a.cls == nullptr) continue;
    ClassBuilder(*this, a.cls).build(at_index(a.index).at(6).get_u16());
  }
}
