/*
 * Keeps the objects of one run and the links between them. A new observer registers its id, enters
 * its address in the run's table under its class and under no class, and joins its parent's
 * children and the live list. Two sets of links tie observers together: creation parents with
 * children, and referrers with reference children. Removal either unlinks an object and frees it
 * at once or, when zombies are kept, holds it back until its last child of both kinds has gone.
 * Reference lists are built on demand by matching pointer members against the address table.
 */
#include "monitor/core/objects.h"

#include <algorithm>
#include <cstdio>

#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/modules.h"
#include "monitor/model/srcfile.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

// Fault records of this source (the records of one object's bookkeeping
// have no line of their own elsewhere).
constexpr const char* kFaultSource = "observer";
constexpr FaultRecord kFaultRefIsThis{112, "ref == this"};
constexpr FaultRecord kFaultRemoveEntry{164, "Failed to remove reference %s class %s for object class %s instance %d"};
constexpr FaultRecord kFaultObjectType{327, "object type %d"};

// At most this many reference children are handed to their parents when a
// zombie-aware removal starts.
constexpr int kMaxReparents = 9;

const char* class_name(const ClassDescriptor* cls) { return cls != nullptr ? cls->name.c_str() : ""; }

// Drops the first match and leaves the vector alone when there is none. The pointed-to object is
// not deleted.
template <class T>
void erase_value(std::vector<T*>& v, const T* value) {
  auto at = std::find(v.begin(), v.end(), value);
  if (at != v.end()) v.erase(at);
}

// The first object of the array that the warning can name: a heap object,
// announced and alive.
Observer* first_heap_child(const std::vector<Observer*>& children) {
  // A null slot ends the search, so objects behind it are not considered.
  for (Observer* child : children) {
    if (child == nullptr) break;
    if (child->naming().creation_type == kCreationHeap && child->announced &&
        !(child->flags & kObserverZombie))
      return child;
  }
  return nullptr;
}

}  // namespace

// --- ThisMap -------------------------------------------------------------------

std::size_t ThisMap::bucket_of(std::uint32_t address, const ClassDescriptor* cls) {
  // The class takes part as its identity, as the table is per run.
  return (address + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cls))) % kBuckets;
}

// Adds without looking for an entry with the same key, so duplicates can coexist. The map owns the
// entry through a unique_ptr, and the returned pointer stays valid while the bucket grows, until
// the entry is removed.
ThisEntry* ThisMap::add(std::uint32_t address, const ClassDescriptor* cls, Observer* observer) {
  auto& bucket = buckets_[bucket_of(address, cls)];
  bucket.push_back(std::make_unique<ThisEntry>(ThisEntry{address, cls, observer}));
  return bucket.back().get();
}

// Searches from the newest entry back, so of several entries with the same address and class the
// one added last wins.
ThisEntry* ThisMap::exact(std::uint32_t address, const ClassDescriptor* cls) const {
  const auto& bucket = buckets_[bucket_of(address, cls)];
  for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
    if ((*it)->address == address && (*it)->cls == cls) return it->get();
  }
  return nullptr;
}

// Tries the class first and then the classless entry at the same address, which lets a lookup with
// a class unknown at that address still reach the object there.
ThisEntry* ThisMap::find(std::uint32_t address, const ClassDescriptor* cls) const {
  if (ThisEntry* entry = exact(address, cls)) return entry;
  return cls != nullptr ? exact(address, nullptr) : nullptr;
}

// Unlike find, takes no classless entry in place of a missing class.
Observer* ThisMap::observer_of(std::uint32_t address, const ClassDescriptor* cls) const {
  ThisEntry* entry = exact(address, cls);
  return entry != nullptr ? entry->observer : nullptr;
}

// Compares by identity, so a duplicate with the same key survives. The observer's own list still
// holds the pointer, which is dangling from here on; the caller has to drop it.
void ThisMap::remove_entry(const ThisEntry* entry) {
  if (entry == nullptr) return;
  auto& bucket = buckets_[bucket_of(entry->address, entry->cls)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->get() == entry) {
      bucket.erase(it);
      return;
    }
  }
}

// Removes the newest entry that matches all three values; a null observer matches only an entry
// without one.
Observer* ThisMap::remove(std::uint32_t address, const ClassDescriptor* cls, const Observer* observer) {
  auto& bucket = buckets_[bucket_of(address, cls)];
  for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
    ThisEntry& e = **it;
    if (e.address == address && e.cls == cls && e.observer == observer) {
      Observer* found = e.observer;
      // The observer must forget the entry before the erase destroys it, or its list would keep a
      // dangling pointer.
      if (found != nullptr) found->forget_entry(&e);
      // Turns the reverse iterator into a forward one to the same element: next(it).base() points
      // at what it points at, while it.base() would be one further on.
      bucket.erase(std::next(it).base());
      return found;
    }
  }
  return nullptr;
}

// Counts entries, not objects: an observer with an address adds two when it is built.
std::size_t ThisMap::size() const {
  std::size_t n = 0;
  for (const auto& bucket : buckets_) n += bucket.size();
  return n;
}

// --- lists ---------------------------------------------------------------------

void CreatedList::remove(const Observer* observer) {
  // Slots are nulled instead of erased, so the others keep their positions.
  for (Observer*& slot : slots_) {
    if (slot == observer) slot = nullptr;
  }
}

bool ObjectList::contains(const Observer* observer) const {
  return std::find(items_.begin(), items_.end(), observer) != items_.end();
}

// Returns the first object in list order whose bytes cover the address. An object at 0x1000 of
// size 0x10 matches 0x100F but not 0x1010, and 0x0FFF gives 0xFFFFFFFF and fails too. Objects
// without a class count as size 0 and cannot match.
Observer* ObjectList::find(std::uint32_t address) const {
  for (Observer* o : items_) {
    const std::uint32_t start = o->address();
    const std::uint32_t size = o->cls() != nullptr ? o->cls()->size : 0;
    // Unsigned: an address below the start wraps past any size.
    if (start != 0 && address - start < size) return o;
  }
  return nullptr;
}

// Writes the announced objects whose class has exactly this name, then the closing "0", which is
// also written when the reply filled up early.
void ObjectList::write(ReplyWriter& out, const char* class_name) const {
  for (const Observer* o : items_) {
    if (out.full()) break;
    if (!o->announced || o->cls() == nullptr || o->cls()->name != class_name) continue;
    out.record("%s;%d;%s;", o->naming().name.c_str(), o->naming().instance, format_hex32(o->id()).c_str());
  }
  out.tail("0");
}

// Asks each object but the target for its pointers into the target.
void ObjectList::collect_refs_to(Observer& target, ObjectRefList& list) const {
  for (Observer* o : items_) {
    if (o != &target) o->collect_object_refs(target, list);
  }
}

// --- references -------------------------------------------------------------------

ObjectRef::ObjectRef(IdRegistry<ObjectRef>& ids, Observer* referrer, const ThisEntry* referenced,
                     MemberVariable* member)
    : ids_(ids),
      id_(ids.add(this)),
      referrer_(referrer),
      referrer_id_(referrer != nullptr ? referrer->id() : 0),
      referenced_(referenced),
      member_(member) {}

// Gives the id back, so it lives exactly as long as the reference.
ObjectRef::~ObjectRef() { ids_.remove(id_); }

// Names the object holding the pointer; the leading id is that of the reference, not of the
// object.
bool ObjectRef::format_to(ReplyWriter& out) const {
  const ObjectName& n = referrer_->naming();
  return out.record("%s;%s;%d;", format_hex32(id_).c_str(), class_name(n.cls), n.instance);
}

// Names the object pointed at. It is reached through the borrowed table entry, so the entry must
// still exist when the list is written.
bool ObjectRef::format_from(ReplyWriter& out) const {
  const ObjectName& n = referenced_->observer->naming();
  return out.record("%s;%s;%d;", format_hex32(id_).c_str(), class_name(n.cls), n.instance);
}

// Compares table entries, so one object reached through two of its entries counts as two different
// references.
bool ObjectRefList::contains(const ThisEntry* entry) const {
  for (const auto& ref : refs_) {
    if (ref->referenced() == entry) return true;
  }
  return false;
}

// Stops at the first record the writer refuses, which leaves a shortened list.
void ObjectRefList::write_to(ReplyWriter& out) const {
  for (const auto& ref : refs_) {
    if (!ref->format_to(out)) break;
  }
}

void ObjectRefList::write_from(ReplyWriter& out) const {
  for (const auto& ref : refs_) {
    if (!ref->format_from(out)) break;
  }
}

namespace {

// Takes the pointer members whose value names an object's this entry.
class RefCollector : public PointerMemberSink {
 public:
  // With only set, a pointer counts when it equals an address of that one object, whatever the
  // class; with null, any object in the table can be hit.
  RefCollector(RunObjects& run, Observer& referrer, ObjectRefList& list, const Observer* only)
      : run_(run), referrer_(referrer), list_(list), only_(only) {}
  bool pointer_member(std::uint32_t, MemberVariable& member, std::uint32_t value) override {
    if (value == 0) return false;
    // An object's own references are found by the class the member points at.
    const ThisEntry* entry = only_ != nullptr ? only_->find_this_entry(value)
                                              : run_.this_map().find(value, member.type.class_of_pointee());
    // Pointers of an object to itself are not references.
    if (entry == nullptr || entry->observer == &referrer_) return false;
    list_.add(std::make_unique<ObjectRef>(run_.ref_ids(), &referrer_, entry, &member));
    return true;
  }

 private:
  RunObjects& run_;
  Observer& referrer_;
  ObjectRefList& list_;
  const Observer* only_;
};

}  // namespace

// --- construction --------------------------------------------------------------

int ConstructionEntry::classify_base_address(std::uint32_t at) const {
  // Returns 2 for the object's own start, 1 for an address in its base parts and 0 otherwise. With
  // address 0x1000, base_size 8, non_virtual_size 0x14 and size 0x20, 0x1004 gives 1, 0x100C gives
  // 0 and 0x1018 gives 1, being in the tail behind the non-virtual part.
  if (at == address) return 2;
  if (cls == nullptr) return 0;
  const std::uint32_t offset = at - address;
  const std::uint32_t base = cls->base_size > 0 ? static_cast<std::uint32_t>(cls->base_size) : 0;
  // A negative non_virtual_size falls back to the full size, which leaves no tail for the second
  // test below.
  const std::uint32_t non_virtual =
      cls->non_virtual_size >= 0 ? static_cast<std::uint32_t>(cls->non_virtual_size) : cls->size;
  // An address below the start wraps to a huge offset and fails both tests.
  if (offset < base) return 1;
  if (offset >= non_virtual && offset < cls->size) return 1;
  return 0;
}

// Accepts the range between the base parts and the tail: in the example above 0x100C gives 1, and
// 0x1004 and 0x1018 give 0. In a class without base parts the start address itself passes,
// although classify_base_address answers 2 for it.
int ConstructionEntry::is_member_address(std::uint32_t at) const {
  if (cls == nullptr) return 0;
  const std::uint32_t offset = at - address;
  const std::uint32_t base = cls->base_size > 0 ? static_cast<std::uint32_t>(cls->base_size) : 0;
  const std::uint32_t non_virtual =
      cls->non_virtual_size >= 0 ? static_cast<std::uint32_t>(cls->non_virtual_size) : cls->size;
  return offset >= base && offset < non_virtual ? 1 : 0;
}

// --- the run's objects -----------------------------------------------------------

RunObjects::RunObjects(ClassDescriptor* global_class, bool zombies, ObjectEvents* events)
    : events_(events), keeps_zombies_(zombies) {
  // Address 0 gives the global object no table entries and keeps the constructor from looking for
  // a default parent in global_, which is not set yet.
  global_ = new Observer(*this, nullptr, global_class, 0, nullptr);
  global_->naming().name = "[Global]";
}

RunObjects::~RunObjects() {
  // The objects go with the run, children and zombies alike, without a word
  // to the user interface.
  for (ObjectList* list : {&live_, &zombies_}) {
    // leave_list is what shortens the list and ends the loop. The destructor follows no parent or
    // referrer links, so the order of deletion does not matter.
    while (!list->items().empty()) {
      Observer* o = list->items().back();
      o->leave_list();
      delete o;
    }
  }
}

// A registered id is not enough: the object must also stand in the live or the zombie list, which
// excludes one that is just being taken apart.
Observer* RunObjects::of_id(const char* text) {
  Observer* o = ids_.parse(text);
  if (o == nullptr) return nullptr;
  return live_.contains(o) || zombies_.contains(o) ? o : nullptr;
}

// --- Observer --------------------------------------------------------------------

Observer::Observer(RunObjects& run, Function* function, ClassDescriptor* cls, std::uint32_t address,
                   Observer* parent)
    : run_(run) {
  // The id is taken first and given back in the destructor.
  id_ = run_.ids_.add(this);
  if (function != nullptr && function->is_constructor()) creator = function;
  naming_.address = address;
  naming_.cls = cls;
  // Counts up per class: if the class had 2 instances so far, this one gets number 3. Without a
  // class the number is 0.
  naming_.instance = cls != nullptr ? static_cast<std::int32_t>(++cls->instances) : 0;
  naming_.observer = this;
  // The classless entry goes in first, so find_this_entry returns it for the object's own address,
  // and ThisMap::find falls back on it.
  if (address != 0) {
    add_this_entry(address, nullptr);
    add_this_entry(address, cls);
  }
  // An object without a parent hangs under the global one, which has level 0, and so gets level 1.
  if (parent == nullptr && address != 0) parent = run_.global_;
  parent_ = parent;
  naming_.level = parent_ != nullptr ? parent_->naming_.level + 1 : 0;
  if (parent_ != nullptr) parent_->children_.push_back(this);
  list_ = &run_.live_;
  at_ = run_.live_.append(this);
  if (cls != nullptr && (cls->flags & kClassDorv)) flags |= kObserverMarker;
}

// Releases only the id and the table entries. Lists, parent, referrer and children must have been
// detached before, except when the whole run goes.
Observer::~Observer() {
  run_.ids_.remove(id_);
  for (ThisEntry* entry : this_entries_) run_.this_map_.remove_entry(entry);
}

// Instance 3 of class Foo becomes "Foo_3".
void Observer::name_after_class() {
  naming_.name = string_printf("%s_%d", class_name(naming_.cls), naming_.instance);
}

// The map owns the entry; the observer's list only borrows it.
ThisEntry* Observer::add_this_entry(std::uint32_t address, const ClassDescriptor* cls) {
  ThisEntry* entry = run_.this_map_.add(address, cls, this);
  this_entries_.push_back(entry);
  return entry;
}

// Frees the entry in the map first and then drops the pointer to it. A pair this object never
// registered is reported as a fault and changes nothing.
void Observer::remove_this_entry(std::uint32_t address, const ClassDescriptor* cls) {
  for (auto it = this_entries_.begin(); it != this_entries_.end(); ++it) {
    if ((*it)->address == address && (*it)->cls == cls) {
      run_.this_map_.remove_entry(*it);
      this_entries_.erase(it);
      return;
    }
  }
  FAULT(kFaultRemoveEntry, format_pointer(address).c_str(), class_name(cls), class_name(naming_.cls),
        naming_.instance);
}

// Called by ThisMap::remove, which erases the entry itself.
void Observer::forget_entry(const ThisEntry* entry) { erase_value(this_entries_, entry); }

// Ignores the class and returns the earliest entry registered for the address.
ThisEntry* Observer::find_this_entry(std::uint32_t address) const {
  for (ThisEntry* entry : this_entries_) {
    if (entry->address == address) return entry;
  }
  return nullptr;
}

// An observer is in one created list at a time, as created_in_ can name only one to leave later.
void Observer::register_created(CreatedList& list) {
  leave_created_list();
  list.add(this);
  created_in_ = &list;
}

// Starts with the object itself, so an announced one that is no zombie answers with itself.
Observer* Observer::first_announced_ancestor() {
  // A chain of parents ends at the global object; a missing parent ends it
  // too.
  for (Observer* o = this; o != nullptr; o = o->parent_) {
    if (o->announced && !(o->flags & kObserverZombie)) return o;
  }
  return nullptr;
}

// True when other is this object or is met on the way up. At each step the referrer goes before
// the parent, so a parent is passed over where a referrer is set.
bool Observer::is_above(const Observer* other) const {
  for (const Observer* o = this; o != nullptr; o = o->referrer_ != nullptr ? o->referrer_ : o->parent_) {
    if (o == other) return true;
  }
  return false;
}

// Climbs while the object is a base part or a member: for a base part of a member of a heap object
// the result is the heap object.
Observer* Observer::full_object() {
  Observer* o = this;
  while (o->parent_ != nullptr && (o->naming_.creation_type == kCreationBasePart ||
                                   o->naming_.creation_type == kCreationMember))
    o = o->parent_;
  return o;
}

int Observer::classify_address(std::uint32_t at) const {
  ConstructionEntry as_constructed{nullptr, naming_.address, naming_.cls};
  return as_constructed.classify_base_address(at);
}

// Moves the object from the old referrer's children to the new one's; null only detaches it. No
// event is sent from here.
void Observer::set_referrer(Observer* other) {
  if (other == this) {
    FAULT(kFaultRefIsThis);
    return;
  }
  if (referrer_ != nullptr) referrer_->drop_reference_child(this);
  referrer_ = other;
  if (other != nullptr) other->reference_children_.push_back(this);
}

// Ignores null and the present parent. The event goes out last, when the links and the level
// already show the new state.
void Observer::reparent(Observer* new_parent) {
  if (new_parent == nullptr || new_parent == parent_) return;
  if (parent_ != nullptr) parent_->drop_child(this);
  parent_ = new_parent;
  naming_.level = new_parent->naming_.level + 1;
  new_parent->children_.push_back(this);
  if (run_.events_ != nullptr) run_.events_->reparent(*this, *new_parent);
}

// Despite its name, from is the object pointed at; this object is the referrer whose members are
// read. Nothing is collected without a class or an address.
void Observer::collect_object_refs(Observer& from, ObjectRefList& list) {
  if (naming_.cls == nullptr || naming_.address == 0) return;
  RefCollector collector(run_, *this, list, &from);
  naming_.cls->collect_object_refs(naming_.address, collector);
}

// Collects what this object's members point at, in any object of the run.
void Observer::collect_this_refs(ObjectRefList& list) {
  if (naming_.cls == nullptr || naming_.address == 0) return;
  RefCollector collector(run_, *this, list, nullptr);
  naming_.cls->collect_this_refs(naming_.address, collector);
}

PointReply Observer::creation_point_reply(ModuleList& modules) const {
  return point_reply(modules, creation_point, "creation");
}

PointReply Observer::deletion_point_reply(ModuleList& modules) const {
  return point_reply(modules, deletion_point, "deletion");
}

PointReply Observer::point_reply(ModuleList& modules, std::uint32_t address, const char* what) const {
  // Must come before the switch, as the global object has no creation point whatever its type
  // says.
  if (is_global()) return {false, "Option not applicable to the [Global] object"};
  switch (naming_.creation_type) {
    case kCreationHeap:
    case kCreationAutomatic:
    case kCreationStatic: {
      SourceFile* file = nullptr;
      LineEntry* entry = nullptr;
      if (!modules.find_source_line(0, address, file, entry) || file == nullptr || entry == nullptr)
        return {false, string_printf("%s point not found", what)};
      const std::string& path = file->full_path();
      if (path.empty()) return {false, string_printf("Unable to open %s (check source path)", file->name.c_str())};
      // The reply is the file id, the path, the line and a closing 0, separated by semicolons.
      return {true, string_printf("%s;%s;%d;0", format_hex32(file->id()).c_str(), path.c_str(),
                                  static_cast<int>(entry->line16()))};
    }
    case kCreationUnknown:
    case kCreationTemporary:
      return {false, "Option not applicable to temporary objects"};
    case kCreationMember:
      return {false, "Option not available for aggregate objects"};
    case kCreationBasePart:
      return {false, "Option not available for base objects"};
    default:
      FAULT(kFaultObjectType, naming_.creation_type);
      return {false, "Internal error"};
  }
}

void Observer::drop_child(Observer* child) { erase_value(children_, child); }
void Observer::drop_reference_child(Observer* child) { erase_value(reference_children_, child); }

// A reference child that lived on the stack or as a temporary goes back
// under its creation parent.
void Observer::reparent_to_parent(Observer* child) {
  // Only tells the user interface; no link changes here, so the callers clear the child's referrer
  // themselves.
  Observer* parent = child->parent_;
  if (parent == nullptr || parent->run_.events_ == nullptr) return;
  parent->run_.events_->reparent(*child, *parent);
}

void Observer::remove_all_this_entries() {
  for (ThisEntry* entry : this_entries_) run_.this_map_.remove_entry(entry);
  this_entries_.clear();
}

void Observer::leave_created_list() {
  if (created_in_ != nullptr) created_in_->remove(this);
  created_in_ = nullptr;
}

// Erases by the stored position without a search. The null check makes a second call harmless.
void Observer::leave_list() {
  if (list_ == nullptr) return;
  list_->erase(at_);
  list_ = nullptr;
}

// Overwrites list_ and at_, so the object must have left the live list before.
void Observer::join_zombies() {
  list_ = &run_.zombies_;
  at_ = run_.zombies_.append(this);
  flags |= kObserverZombie;
}

// The link is cleared before the parent is looked at, as collect_zombie may delete the parent, and
// its own parents in turn. A zombie whose last child leaves here is freed at this point.
void Observer::leave_parent() {
  if (parent_ == nullptr) return;
  Observer* parent = parent_;
  parent->drop_child(this);
  parent_ = nullptr;
  if (parent->flags & kObserverZombie) parent->collect_zombie();
}

// Works as leave_parent does, for the referrer side.
void Observer::leave_referrer() {
  if (referrer_ == nullptr) return;
  Observer* referrer = referrer_;
  referrer->drop_reference_child(this);
  referrer_ = nullptr;
  if (referrer->flags & kObserverZombie) referrer->collect_zombie();
}

// True means the object has been deleted and must not be touched again. False means it still
// exists: it is the global object, or it stays as a zombie.
bool Observer::remove() {
  if (is_global()) return false;
  flags |= kObserverBeingDeleted;
  if (!run_.keeps_zombies_) {
    plain_remove();
    return true;
  }
  return zombie_remove();
}

void Observer::plain_remove() {
  if (parent_ != nullptr) parent_->drop_child(this);
  parent_ = nullptr;
  if (referrer_ != nullptr) referrer_->drop_reference_child(this);
  referrer_ = nullptr;
  // Creation children outlive the object without a parent. As this runs before the loop over the
  // reference children, a child in both lists has no parent left and is not reported as moved.
  for (Observer* child : children_) child->parent_ = nullptr;
  children_.clear();
  for (Observer* child : reference_children_) {
    const std::int32_t type = child->naming_.creation_type;
    if (child->parent_ != nullptr && (type == kCreationAutomatic || type == kCreationTemporary))
      reparent_to_parent(child);
    child->referrer_ = nullptr;
  }
  reference_children_.clear();
  remove_all_this_entries();
  leave_list();
  leave_created_list();
  delete this;
}

// Keeps the object as a zombie while children of either kind remain, and deletes it otherwise.
bool Observer::zombie_remove() {
  // The entries go even if the object stays, so lookups by address no longer find a zombie.
  remove_all_this_entries();
  int reparented = 0;
  // With 12 stack children that qualify, 9 are handed back and 3 stay, which is enough to turn the
  // object into a zombie.
  for (auto it = reference_children_.begin(); it != reference_children_.end() && reparented < kMaxReparents;) {
    Observer* child = *it;
    const std::int32_t type = child->naming_.creation_type;
    // A parent that is a zombie itself is no place to return to, so such a child stays here.
    if (child->parent_ != nullptr && !(child->parent_->flags & kObserverZombie) &&
        (type == kCreationAutomatic || type == kCreationTemporary)) {
      reparent_to_parent(child);
      child->referrer_ = nullptr;
      it = reference_children_.erase(it);
      ++reparented;
    } else {
      ++it;
    }
  }
  leave_list();
  // Must follow the loop above, which may have emptied the reference children, and leave_list, as
  // join_zombies sets a new position.
  if (!children_.empty() || !reference_children_.empty()) {
    join_zombies();
    if (announced && run_.events_ != nullptr) {
      // One warning at most: a creation child is named first, a reference child only if there is
      // none.
      if (Observer* child = first_heap_child(children_)) {
        run_.events_->deleted_with_children(string_printf("object %s deleted with creation children : %s",
                                                          naming_.name.c_str(), child->naming_.name.c_str())
                                                .c_str());
      } else if (Observer* ref = first_heap_child(reference_children_)) {
        run_.events_->deleted_with_children(string_printf("object %s deleted with reference children : %s",
                                                          naming_.name.c_str(), ref->naming_.name.c_str())
                                                .c_str());
      }
    }
  }
  leave_created_list();
  // A zombie keeps its parent and referrer, so it holds them back as well if they are removed.
  if (flags & kObserverZombie) {
    flags &= ~kObserverBeingDeleted;
    return false;
  }
  // These calls can free zombies further up. One that is both parent and referrer survives the
  // first call, as this object is still among its reference children, and goes with the second.
  leave_parent();
  leave_referrer();
  delete this;
  return true;
}

// Frees a zombie once both child lists are empty and does nothing otherwise. Leaving its own
// parent and referrer can free those too, so a chain of zombies unwinds upwards from its last
// child.
void Observer::collect_zombie() {
  if (!(flags & kObserverZombie) || !children_.empty() || !reference_children_.empty()) return;
  leave_list();
  flags |= kObserverBeingDeleted;
  leave_parent();
  leave_referrer();
  delete this;
}
