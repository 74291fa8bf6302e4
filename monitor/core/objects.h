// The records of the debugged program's objects: one Observer per object the
// monitor has seen, the map from "this" values to them, the objects whose
// constructors are running, and the lists of live and zombie objects of a
// run. The breakpoint reactions decide when an object is made, which object
// is its parent and when it goes; this layer keeps the trees and the maps
// consistent and says what the user interface must be told.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/registry.h"
#include "monitor/model/reply.h"

class ClassDescriptor;
class Function;
class MemberVariable;
class ModuleList;
class Observer;

// How an object came to be, as its naming record tells the user interface.
enum CreationType : std::int32_t {
  kCreationUnknown = 0,    // neither on the stack, static nor known as heap
  kCreationHeap = 1,
  kCreationAutomatic = 2,  // on the stack
  kCreationStatic = 3,
  kCreationMember = 4,     // aggregate member of an object under construction
  kCreationTemporary = 5,
  kCreationBasePart = 6,   // base-class part of an object under construction
};

enum ObserverFlag : std::uint32_t {
  kObserverMarker = 0x1,             // its class is the marker class
  kObserverHidden = 0x2,
  kObserverDeletedWhileActive = 0x4,
  kObserverZombie = 0x8,             // deleted, kept for its children
  kObserverBeingDeleted = 0x10,
};

struct ObjectName {
  std::string name = "NotSet";
  ClassDescriptor* cls = nullptr;
  std::int32_t instance = 0;
  std::uint32_t address = 0;
  std::int32_t creation_type = kCreationUnknown;
  std::int32_t level = 0;
  Observer* observer = nullptr;
};

struct ThisEntry {
  std::uint32_t address;
  const ClassDescriptor* cls;  // null: any class
  Observer* observer;
};

// The observer of a "this" value. Entries for one address and class may be
// there twice (an object not yet removed when its memory is reused); a
// look-up takes the newest.
class ThisMap {
 public:
  static constexpr std::size_t kBuckets = 127;

  ThisEntry* add(std::uint32_t address, const ClassDescriptor* cls, Observer* observer);
  // The entry for exactly (address, class), else the one for (address, any).
  ThisEntry* find(std::uint32_t address, const ClassDescriptor* cls) const;
  Observer* observer_of(std::uint32_t address, const ClassDescriptor* cls) const;
  void remove_entry(const ThisEntry* entry);
  // Removes the entry that matches all three (the observer forgets it too);
  // its observer, or null.
  Observer* remove(std::uint32_t address, const ClassDescriptor* cls, const Observer* observer);
  std::size_t size() const;

 private:
  static std::size_t bucket_of(std::uint32_t address, const ClassDescriptor* cls);
  ThisEntry* exact(std::uint32_t address, const ClassDescriptor* cls) const;
  std::array<std::vector<std::unique_ptr<ThisEntry>>, kBuckets> buckets_;
};

// The objects created during one call; removing an observer clears its slot.
class CreatedList {
 public:
  void add(Observer* observer) { slots_.push_back(observer); }
  void remove(const Observer* observer);
  const std::vector<Observer*>& slots() const { return slots_; }

 private:
  std::vector<Observer*> slots_;
};

// A pointer member of one object that points at another known object.
class ObjectRef {
 public:
  ObjectRef(IdRegistry<ObjectRef>& ids, Observer* referrer, const ThisEntry* referenced,
            MemberVariable* member);
  ~ObjectRef();
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;

  std::uint32_t id() const { return id_; }
  Observer* referrer() const { return referrer_; }
  // The referrer's observer id: the referrer may have gone since the
  // reference was collected, and its id then names nothing.
  std::uint32_t referrer_id() const { return referrer_id_; }
  const ThisEntry* referenced() const { return referenced_; }
  MemberVariable* member() const { return member_; }
  // "%lx;%s;%d;": the reference's id, then the referring object's class and
  // instance (to) or the referenced object's (from).
  bool format_to(ReplyWriter& out) const;
  bool format_from(ReplyWriter& out) const;

 private:
  IdRegistry<ObjectRef>& ids_;
  std::uint32_t id_;
  Observer* referrer_;
  std::uint32_t referrer_id_;
  const ThisEntry* referenced_;
  MemberVariable* member_;
};

class ObjectRefList {
 public:
  void add(std::unique_ptr<ObjectRef> ref) { refs_.push_back(std::move(ref)); }
  bool contains(const ThisEntry* entry) const;
  // Every reference, then the end of the text.
  void write_to(ReplyWriter& out) const;
  void write_from(ReplyWriter& out) const;
  const std::vector<std::unique_ptr<ObjectRef>>& refs() const { return refs_; }

 private:
  std::vector<std::unique_ptr<ObjectRef>> refs_;
};

// The answer of "created_where" or "deleted_where": the reply text, or the
// error text when ok is false.
struct PointReply {
  bool ok;
  std::string text;
};

// What the object records must tell the user interface; the event layer
// turns each into its record.
class ObjectEvents {
 public:
  virtual ~ObjectEvents() = default;
  virtual void reparent(Observer& object, Observer& new_parent) = 0;
  virtual void deleted_with_children(const char* text) = 0;
};

// An ordered list of observers.
class ObjectList {
 public:
  using Items = std::list<Observer*>;

  Items::iterator append(Observer* observer) { return items_.insert(items_.end(), observer); }
  void erase(Items::const_iterator at) { items_.erase(at); }
  bool contains(const Observer* observer) const;
  // The first live object whose memory holds address.
  Observer* find(std::uint32_t address) const;
  // "%s;%d;%lx;" for every announced object of the class, then "0".
  void write(ReplyWriter& out, const char* class_name) const;
  // The pointer members of every other object that point at target.
  void collect_refs_to(Observer& target, ObjectRefList& list) const;
  const Items& items() const { return items_; }
  std::size_t size() const { return items_.size(); }

 private:
  Items items_;
};

struct ConstructionEntry {
  Observer* observer;
  std::uint32_t address;
  const ClassDescriptor* cls;

  // 2 at the object's start, 1 in its base part or its virtual-base part,
  // 0 elsewhere.
  int classify_base_address(std::uint32_t at) const;
  // 1 between the base part and the virtual-base part (the members).
  int is_member_address(std::uint32_t at) const;
};

// The objects whose constructors are running, innermost on top.
class ConstructionStack {
 public:
  void push(Observer* observer, std::uint32_t address, const ClassDescriptor* cls) {
    entries_.push_back({observer, address, cls});
  }
  void pop() {
    if (!entries_.empty()) entries_.pop_back();
  }
  const ConstructionEntry* top() const { return entries_.empty() ? nullptr : &entries_.back(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<ConstructionEntry> entries_;
};

// The object records of one run.
class RunObjects {
 public:
  // zombies: monitor.ini's zombie_objects (deleted objects with children
  // are kept); events may be null (then nothing is told).
  RunObjects(ClassDescriptor* global_class, bool zombies, ObjectEvents* events);
  ~RunObjects();
  RunObjects(const RunObjects&) = delete;
  RunObjects& operator=(const RunObjects&) = delete;

  Observer& global() { return *global_; }
  ThisMap& this_map() { return this_map_; }
  ObjectList& live() { return live_; }
  ObjectList& zombies() { return zombies_; }
  ConstructionStack& constructions() { return constructions_; }
  IdRegistry<Observer>& ids() { return ids_; }
  IdRegistry<ObjectRef>& ref_ids() { return ref_ids_; }
  ObjectEvents* events() const { return events_; }
  bool keeps_zombies() const { return keeps_zombies_; }

  // An observer by the id the user interface sends, among the live and the
  // zombie objects; null for any other id.
  Observer* of_id(const char* text);

  // The references of the last answer of each kind stay, so that the user
  // interface can ask about the ids it was given; the next answer of the
  // kind replaces them.
  void keep_refs_to(ObjectRefList refs) { refs_to_ = std::move(refs); }
  void keep_refs_from(ObjectRefList refs) { refs_from_ = std::move(refs); }

 private:
  friend class Observer;
  ThisMap this_map_;
  ObjectList live_;
  ObjectList zombies_;
  ConstructionStack constructions_;
  IdRegistry<Observer> ids_;
  IdRegistry<ObjectRef> ref_ids_;
  ObjectRefList refs_to_;
  ObjectRefList refs_from_;
  ObjectEvents* events_;
  bool keeps_zombies_;
  Observer* global_ = nullptr;
};

class Observer {
 public:
  // An object first seen in a call of function at address (its creator
  // when function is a constructor), under parent (the global object when
  // null and the object has an address). It joins the run's live list.
  Observer(RunObjects& run, Function* function, ClassDescriptor* cls, std::uint32_t address,
           Observer* parent);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  std::uint32_t id() const { return id_; }
  const ObjectName& naming() const { return naming_; }
  ObjectName& naming() { return naming_; }
  // Class name + "_" + instance number.
  void name_after_class();
  std::uint32_t address() const { return naming_.address; }
  ClassDescriptor* cls() const { return naming_.cls; }
  Observer* parent() const { return parent_; }
  Observer* referrer() const { return referrer_; }
  const std::vector<Observer*>& children() const { return children_; }
  const std::vector<Observer*>& reference_children() const { return reference_children_; }
  bool is_global() const { return parent_ == nullptr && naming_.address == 0; }

  ThisEntry* add_this_entry(std::uint32_t address, const ClassDescriptor* cls);
  void remove_this_entry(std::uint32_t address, const ClassDescriptor* cls);
  ThisEntry* find_this_entry(std::uint32_t address) const;

  // Joins list, leaving the one it was in.
  void register_created(CreatedList& list);
  void leave_created_list();
  Observer* first_announced_ancestor();
  // True when other is met walking up from here (referrer before parent).
  bool is_above(const Observer* other) const;
  // A base part or member's enclosing object, else this one.
  Observer* full_object();
  int classify_address(std::uint32_t at) const;
  void set_referrer(Observer* other);
  void reparent(Observer* new_parent);

  // This object's pointer members that point at from; all of them that
  // point at known objects.
  void collect_object_refs(Observer& from, ObjectRefList& list);
  void collect_this_refs(ObjectRefList& list);
  // Where the object was created or deleted, as the source line of the
  // call that did it.
  PointReply creation_point_reply(ModuleList& modules) const;
  PointReply deletion_point_reply(ModuleList& modules) const;

  // The object is deleted: it is destroyed, or kept as a zombie while it
  // has children. False when it is kept.
  bool remove();

  Function* creator = nullptr;
  Function* destructor_running = nullptr;
  std::uint32_t creation_point = 0;
  std::uint32_t deletion_point = 0;
  std::uint32_t announced = 0;
  std::uint32_t flags = 0;

 private:
  friend class RunObjects;
  friend class ThisMap;
  void forget_entry(const ThisEntry* entry);
  void plain_remove();
  bool zombie_remove();
  void leave_parent();
  void leave_referrer();
  void remove_all_this_entries();
  void leave_list();
  void join_zombies();
  // A zombie left without children goes, and its parent or referrer in turn.
  void collect_zombie();
  void drop_child(Observer* child);
  void drop_reference_child(Observer* child);
  PointReply point_reply(ModuleList& modules, std::uint32_t address, const char* what) const;
  static void reparent_to_parent(Observer* child);

  RunObjects& run_;
  std::uint32_t id_ = 0;
  ObjectName naming_;
  Observer* parent_ = nullptr;
  Observer* referrer_ = nullptr;
  std::vector<Observer*> children_;
  std::vector<Observer*> reference_children_;
  std::vector<ThisEntry*> this_entries_;
  CreatedList* created_in_ = nullptr;
  ObjectList* list_ = nullptr;
  ObjectList::Items::iterator at_;
};
