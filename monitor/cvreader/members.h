// The sub-records of field lists: base classes, data members, methods,
// enumerators, and the index that continues a long list in another record.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "monitor/cvreader/ssttype.h"

// What a member needs while it adds itself to a class.
class ClassBuild {
 public:
  ClassBuild(ClassDescriptor* cls, const ListType& list) : cls_(cls), list_(list) {}
  ClassDescriptor* cls() const { return cls_; }
  const ListType& list() const { return list_; }
  TypeTable& table() const { return *list_.table(); }
  const char* name(std::uint32_t index) const;

 private:
  ClassDescriptor* cls_;
  const ListType& list_;
};

class RealBaseClassMember : public Member {
 public:
  RealBaseClassMember(ByteCursor& body, const TypeReadContext& context);
  void add_to_class(ClassBuild& build) const override;

 private:
  std::uint32_t type_;
  std::uint16_t attribute_;
  std::uint32_t offset_;
};

class VirtualBaseClassMember : public Member {
 public:
  VirtualBaseClassMember(ByteCursor& body, const TypeReadContext& context);
  void add_to_class(ClassBuild& build) const override;

 private:
  std::uint32_t type_;
  std::uint32_t vptr_type_;
  std::uint16_t attribute_;
  std::uint32_t vptr_offset_;
  std::uint32_t vb_offset_offset_;
};

class EnumerateMember : public Member {
 public:
  EnumerateMember(ByteCursor& body, const TypeReadContext& context);
  const char* enum_name(std::int32_t value, const ListType& list) const override;

 private:
  std::uint16_t attribute_;
  std::uint32_t name_index_;
  std::uint32_t value_;
};

class DataMember : public Member {
 public:
  DataMember(ByteCursor& body, const TypeReadContext& context);
  void add_to_class(ClassBuild& build) const override;

 private:
  std::uint32_t type_;
  std::uint16_t attribute_;
  std::uint32_t name_index_;
  std::uint32_t offset_;
};

class StaticDataMember : public Member {
 public:
  StaticDataMember(ByteCursor& body, const TypeReadContext& context);
  void add_to_class(ClassBuild& build) const override;

 private:
  std::uint32_t type_;
  std::uint16_t attribute_;
  std::uint32_t name_index_;
};

class FunctionMember : public Member {
 public:
  FunctionMember(ByteCursor& body, const TypeReadContext& context);
  void add_to_class(ClassBuild& build) const override;
  void add_to_duplicate_class(ClassBuild& build) const override;

 private:
  std::uint16_t count_;
  std::uint32_t method_list_;
  std::uint32_t name_index_;
};

// LF_INDEX: the list goes on in another field-list record.
class IndexMember : public Member {
 public:
  IndexMember(ByteCursor& body, const TypeReadContext& context);
  std::uint32_t continuation() const override { return list_; }

 private:
  std::uint32_t list_;
};

// The lists a walk has entered. Nearly every list stands alone, so the set
// is only made when an index sub-record continues one.
class VisitedLists {
 public:
  explicit VisitedLists(const ListType* first) : first_(first) {}
  // False when list was entered before.
  bool enter(const ListType* list) {
    if (list == first_) return false;
    if (!rest_) rest_ = std::make_unique<std::unordered_set<const ListType*>>();
    return rest_->insert(list).second;
  }

 private:
  const ListType* first_;
  std::unique_ptr<std::unordered_set<const ListType*>> rest_;
};

// Walks the members of list and of the lists that its index sub-records
// continue with, in order, each with the list that holds it; a list met
// twice is not walked again. visit(member, list) returns true to end the
// walk; the result tells whether it did.
template <class Visit>
bool for_each_member(const ListType& list, Visit&& visit) {
  VisitedLists seen(&list);
  const ListType* current = &list;
  while (current != nullptr) {
    const ListType* next = nullptr;
    for (const std::unique_ptr<Member>& member : current->members()) {
      if (std::uint32_t continuation = member->continuation()) {
        const BaseType* record = current->table()->at_index(continuation);
        next = record ? record->as_list() : nullptr;
        continue;
      }
      if (visit(*member, *current)) return true;
    }
    current = next != nullptr && seen.enter(next) ? next : nullptr;
  }
  return false;
}
