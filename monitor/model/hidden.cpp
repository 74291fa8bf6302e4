/*
 * Keeps hidden classes and objects in a hash table that owns them, and moves them to and from the
 * filter database's text. Adding and removing both call the item's key() before they touch the
 * table, because hashing reads the key text and comparing reads the identity built with it.
 * Listing and saving walk the table and leave the form of each record to the item's virtual
 * methods. Reading turns the lines of a section into new items and passes them through add, so
 * they meet the same checks as other items.
 */
#include "monitor/model/hidden.h"

#include <cstring>

#include "monitor/model/fdb.h"
#include "monitor/model/reply.h"
#include "util/format.h"
#include "util/zfile.h"

namespace {

bool fits_one_line(const std::string& text) { return text.find_first_of(";\r\n") == std::string::npos; }

// The table holds NameKey pointers as void*, so the cast back must pass through NameKey:
// HiddenItem has virtual functions, and its base may lie at another address. Both sides need key()
// called beforehand, or their identities are still empty.
int compare_keys(void* stored, const void* key) {
  const auto* a = static_cast<const HiddenItem*>(static_cast<const NameKey*>(stored));
  const auto* b = static_cast<const HiddenItem*>(static_cast<const NameKey*>(key));
  return a->identity() == b->identity() ? 0 : 1;
}

}  // namespace

// --- items -----------------------------------------------------------------------

HiddenItem::HiddenItem(const char* view) : view_(view != nullptr ? view : "") {}

// View "Main" and class "Foo" give the key text "MainFoo" and the identity "4:Main3:Foo". Both are
// built once and kept, so the parts must not change afterwards.
const std::string& HiddenItem::key() {
  if (!has_key_) {
    name.clear();
    identity_.clear();
    for (const std::string& part : key_parts()) {
      name += part;
      identity_ += std::to_string(part.size());
      identity_ += ':';
      identity_ += part;
    }
    has_key_ = true;
  }
  return name;
}

bool HiddenItem::valid() const { return fits_one_line(view_); }

HiddenClass::HiddenClass(const char* view, const char* class_name)
    : HiddenItem(view), class_(class_name != nullptr ? class_name : "") {}

std::vector<std::string> HiddenClass::key_parts() const { return {view_, class_}; }

bool HiddenClass::valid() const { return HiddenItem::valid() && fits_one_line(class_); }

void HiddenClass::print() { winout_printf("\nhidden class %s;%s;", view_.c_str(), class_.c_str()); }

void HiddenClass::write_fdb(std::FILE* stream) { std::fprintf(stream, "\n%s;%s;", view_.c_str(), class_.c_str()); }

void HiddenClass::list_for_view(const char* view, ReplyWriter& out) {
  if (view_ == view) out.record("%s;", class_.c_str());
}

HiddenObject::HiddenObject(const char* view, const char* class_name, const char* object_name, std::int32_t instance,
                           std::int32_t branch)
    : HiddenItem(view),
      class_(class_name != nullptr ? class_name : ""),
      object_(object_name != nullptr ? object_name : ""),
      instance_(instance),
      branch_(branch) {}

// Adding the same view, class, instance and branch under another object name is therefore a
// duplicate, and the first name stays.
std::vector<std::string> HiddenObject::key_parts() const {
  // The object's name is not part of its identity.
  return {view_, class_, std::to_string(instance_), std::to_string(branch_)};
}

bool HiddenObject::valid() const {
  return HiddenItem::valid() && fits_one_line(class_) && fits_one_line(object_);
}

void HiddenObject::print() {
  winout_printf("\nhidden object %s;%s;%s;%d;%d;", view_.c_str(), class_.c_str(), object_.c_str(),
                static_cast<int>(instance_), static_cast<int>(branch_));
}

void HiddenObject::write_fdb(std::FILE* stream) {
  std::fprintf(stream, "\n%s;%s;%s;%d;%d;", view_.c_str(), class_.c_str(), object_.c_str(),
               static_cast<int>(instance_), static_cast<int>(branch_));
}

void HiddenObject::list_for_view(const char* view, ReplyWriter& out) {
  if (view_ == view)
    out.record("%s;%s;%d;%d;", class_.c_str(), object_.c_str(), static_cast<int>(instance_),
               static_cast<int>(branch_));
}

// --- table ------------------------------------------------------------------------

HiddenTable::HiddenTable() : table_(compare_keys, 256, hash_name_key) {}

HiddenTable::~HiddenTable() { clear(); }

int HiddenTable::add(HiddenItem* item) {
  if (item == nullptr) return kHiddenNoItem;
  if (!item->valid()) return kHiddenRefused;
  item->key();
  int status = table_.insert_unique(static_cast<NameKey*>(item));
  if (status == 0) ++count_;
  return status;
}

int HiddenTable::remove(HiddenItem& probe) {
  probe.key();
  void* found = table_.find(static_cast<NameKey*>(&probe));
  if (found == nullptr) return kHiddenNotFound;
  // Takes out the match that find has just located, so no other call on the table may come between
  // the two.
  table_.remove_found();
  --count_;
  HiddenItem* item = static_cast<HiddenItem*>(static_cast<NameKey*>(found));
  // When the probe is itself the stored item it is only unlinked, because the caller still holds a
  // reference to it.
  if (item != &probe) delete item;
  return kHiddenAdded;
}

void HiddenTable::list_for_view(const char* view, ReplyWriter& out) {
  out.clear();
  for_each_item<HiddenItem, NameKey>(table_, [&](HiddenItem* item) { item->list_for_view(view, out); });
}

void HiddenTable::clear() {
  // The items are collected into a list first, so none is deleted while the walk is still running.
  for (HiddenItem* item : items_of<HiddenItem, NameKey>(table_)) delete item;
  table_.destroy();
  count_ = 0;
}

// Each piece begins with a line break instead of ending with one, so a marker starts its own line
// whatever came before. Items of either kind are written, so a table saved here should hold only
// one kind.
void HiddenTable::write_section(std::FILE* stream, const char* start, const char* end) {
  std::fprintf(stream, "\n%s", start);
  for_each_item<HiddenItem, NameKey>(table_, [stream](HiddenItem* item) { item->write_fdb(stream); });
  std::fprintf(stream, "\n%s", end);
}

void HiddenTable::write_classes_fdb(std::FILE* stream) {
  write_section(stream, "#HiddenClassesStart", "#HiddenClassesEnd");
}

void HiddenTable::write_objects_fdb(std::FILE* stream) {
  write_section(stream, "#HiddenObjectsStart", "#HiddenObjectsEnd");
}

// Items join those already in the table, and without the start marker nothing changes.
void HiddenTable::read_classes_fdb(std::FILE* stream) {
  if (!fdb_skip_to(stream, "#HiddenClassesStart")) return;
  std::string line;
  while (fdb_read_line(stream, line) && line != "#HiddenClassesEnd") {
    std::vector<std::string> fields = fdb_fields(line);
    if (fields.size() < 2) continue;
    auto* item = new HiddenClass(fields[0].c_str(), fields[1].c_str());
    if (add(item) != kHiddenAdded) delete item;
  }
}

void HiddenTable::read_objects_fdb(std::FILE* stream) {
  if (!fdb_skip_to(stream, "#HiddenObjectsStart")) return;
  std::string line;
  while (fdb_read_line(stream, line) && line != "#HiddenObjectsEnd") {
    std::vector<std::string> fields = fdb_fields(line);
    if (fields.size() < 5) continue;
    auto* item = new HiddenObject(fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
                                  atoi32(fields[3].c_str()), atoi32(fields[4].c_str()));
    if (add(item) != kHiddenAdded) delete item;
  }
}
