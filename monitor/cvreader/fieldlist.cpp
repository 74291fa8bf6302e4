// Reading of field lists and method lists; what their members do to a class
// is in classes.cpp.
#include <algorithm>

#include "monitor/cvreader/members.h"
#include "monitor/cvreader/sstnames.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "ssttype";
constexpr FaultRecord kFaultUnknownField{1391, "Unexpected type of %x"};
constexpr FaultRecord kFaultFieldOverrun{1402, "field list record %lu: sub-record %x overruns the record"};
constexpr FaultRecord kFaultMemberPrint{1455, "Member::print called"};

// Sub-records without a member: the type index and what follows it.
struct SkipMember {
  // The bytes are passed over unread, but an overrun still has to show in the cursor's error
  // state, which ListType tests after each sub-record.
  static void read(ByteCursor& body, std::size_t extra) {
    body.skip(4);
    body.skip(extra);
  }
};

using MemberReader = std::unique_ptr<Member> (*)(ByteCursor&, const TypeReadContext&);

// Gives every member class the same function signature, so that the table below can hold a plain
// pointer for each leaf.
template <class T>
std::unique_ptr<Member> read_member(ByteCursor& body, const TypeReadContext& context) {
  return std::make_unique<T>(body, context);
}

// One row of the dispatch table: either reader makes a member, or reader is null and skip tells
// how far to move past the sub-record.
struct FieldEntry {
  std::uint16_t leaf;
  MemberReader reader;  // null: read over
  std::size_t skip;     // bytes after the type index of a read-over kind
};

// CV_FIELD_ENTRY pastes the class column of CV_FIELD_KINDS onto this prefix, so a class newly
// named in that list needs a macro of its own here or the table does not compile.
#define CV_FIELD_READER_Skip nullptr
#define CV_FIELD_READER_Index &read_member<IndexMember>
#define CV_FIELD_READER_RealBaseClassMember &read_member<RealBaseClassMember>
#define CV_FIELD_READER_VirtualBaseClassMember &read_member<VirtualBaseClassMember>
#define CV_FIELD_READER_EnumerateMember &read_member<EnumerateMember>
#define CV_FIELD_READER_DataMember &read_member<DataMember>
#define CV_FIELD_READER_StaticDataMember &read_member<StaticDataMember>
#define CV_FIELD_READER_FunctionMember &read_member<FunctionMember>

constexpr FieldEntry kFields[] = {
#define CV_FIELD_ENTRY(value, name, cls, skip) {value, CV_FIELD_READER_##cls, skip},
    CV_FIELD_KINDS(CV_FIELD_ENTRY)
#undef CV_FIELD_ENTRY
};

// Null means the leaf is not in the table; its length is then unknown as well.
const FieldEntry* field_entry(std::uint16_t leaf) {
  for (const FieldEntry& entry : kFields) {
    if (entry.leaf == leaf) return &entry;
  }
  return nullptr;
}

}  // namespace

// --- members ------------------------------------------------------------------

void Member::add_to_class(ClassBuild&) const {}
// Member kinds that do not override these two add nothing to a class.
void Member::add_to_duplicate_class(ClassBuild&) const {}
void Member::print() const { FAULT(kFaultMemberPrint); }
const char* Member::enum_name(std::int32_t, const ListType&) const { return nullptr; }

// The reads follow the layout of the sub-record, so their order must stay as it is. The numeric
// comes last because read_numeric itself determines where it ends.
RealBaseClassMember::RealBaseClassMember(ByteCursor& body, const TypeReadContext& context) {
  type_ = context.read_index(body);
  attribute_ = body.get_u16();
  offset_ = read_numeric(body, context);
}

// Two type indexes come first, then the attribute, then two numerics; the second numeric can only
// be found by reading the first.
VirtualBaseClassMember::VirtualBaseClassMember(ByteCursor& body, const TypeReadContext& context) {
  type_ = context.read_index(body);
  vptr_type_ = context.read_index(body);
  attribute_ = body.get_u16();
  vptr_offset_ = read_numeric(body, context);
  vb_offset_offset_ = read_numeric(body, context);
}

EnumerateMember::EnumerateMember(ByteCursor& body, const TypeReadContext& context) {
  attribute_ = body.get_u16();
  name_index_ = body.get_u32();
  // These four bytes are not kept, but must be passed over to reach the numeric.
  body.skip(4);
  value_ = read_numeric(body, context);
}

const char* EnumerateMember::enum_name(std::int32_t value, const ListType& list) const {
  // Compared as unsigned 32-bit values, so a search for -1 matches a stored 0xffffffff.
  if (value_ != static_cast<std::uint32_t>(value)) return nullptr;
  return lookup_name(list.names(), name_index_);
}

DataMember::DataMember(ByteCursor& body, const TypeReadContext& context) {
  type_ = context.read_index(body);
  attribute_ = body.get_u16();
  name_index_ = body.get_u32();
  body.skip(4);
  offset_ = read_numeric(body, context);
}

// Laid out like a data member but without the closing numeric: a static member has no offset
// within the object.
StaticDataMember::StaticDataMember(ByteCursor& body, const TypeReadContext& context) {
  type_ = context.read_index(body);
  attribute_ = body.get_u16();
  name_index_ = body.get_u32();
  body.skip(4);
}

// Keeps only the index of the method list; the methods themselves are in a separate MethodList
// record.
FunctionMember::FunctionMember(ByteCursor& body, const TypeReadContext& context) {
  count_ = body.get_u16();
  method_list_ = context.read_index(body);
  name_index_ = body.get_u32();
}

// for_each_member follows this index through continuation() instead of passing the member to its
// visitor.
IndexMember::IndexMember(ByteCursor& body, const TypeReadContext& context) {
  list_ = context.read_index(body);
}

const char* ClassBuild::name(std::uint32_t index) const { return lookup_name(list_.names(), index); }

// --- ListType -----------------------------------------------------------------

ListType::ListType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                   const TypeReadContext& context)
    : BaseType(length, leaf), table_(context.table), names_(context.names) {
  // A copy, because last_element changes with each sub-record while the caller's context is const.
  TypeReadContext member_context = context;
  // A member record takes at least 8 bytes: room for that many, within
  // reason, so that the list rarely grows.
  members_.reserve(std::min<std::size_t>(body.remaining() / 8, 64));
  // Each round first passes over padding. A byte above 0xF0 holds in its low four bits the number
  // of bytes to skip, itself included: 0xF3 skips three. 0xF0 itself is not taken as padding, so
  // every skip moves forward.
  while (!body.at_end()) {
    while (!body.at_end() && *body.pos() > 0xF0) body.skip(*body.pos() & 0x0F);
    // Padding may fill the record to its end, with no leaf after it.
    if (body.at_end()) break;
    std::uint16_t sub_leaf = body.get_u16();
    // Set before the reader is called, since the reader gets this context.
    member_context.last_element = sub_leaf;
    const FieldEntry* entry = field_entry(sub_leaf);
    if (entry == nullptr) {
      FAULT(kFaultUnknownField, unsigned{sub_leaf});
      // Without a known length the next sub-record cannot be found, so the rest is given up;
      // members read so far stay in the list.
      break;
    }
    std::unique_ptr<Member> member;
    if (entry->reader != nullptr) {
      member = entry->reader(body, member_context);
    } else {
      SkipMember::read(body, entry->skip);
    }
    // Tested before the member is stored: one decoded from a record that ran out is dropped here
    // with its unique_ptr.
    if (body.error()) {
      FAULT(kFaultFieldOverrun, static_cast<unsigned long>(context.record), unsigned{sub_leaf});
      break;
    }
    if (member) members_.push_back(std::move(member));
  }
}

const char* ListType::enum_name(std::int32_t value) const {
  const char* found = nullptr;
  for_each_member(*this, [&](const Member& member, const ListType& list) {
    // The visitor gets the list that holds the member, which may be a continuation, and the name
    // is looked up in that list's names. A non-null name ends the walk, so the first enumerator
    // with the value wins.
    found = member.enum_name(value, list);
    return found != nullptr;
  });
  return found;
}

// --- MethodList -----------------------------------------------------------------

MethodList::MethodList(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                       const TypeReadContext& context)
    : BaseType(length, leaf) {
  while (!body.at_end()) {
    MethodListEntry entry;
    entry.attribute = body.get_u16();
    entry.type = context.read_index(body);
    body.skip(4);
    // Only entries with a property value of 4 or more carry a vtable offset, so entries differ in
    // length and must be read in sequence.
    if (entry.properties() >= 4) entry.vtab_offset = body.get_u32();
    // An entry cut short is dropped without a fault record; the complete ones before it stay.
    if (body.error()) break;
    entries_.push_back(entry);
  }
}
