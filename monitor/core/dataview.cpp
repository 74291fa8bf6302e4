/*
 * Shows the debugged program's data to the user interface and changes values through the same
 * views: an expanded item, the variables of a call, or the globals. An Expand works in stages:
 * find_item settles the variable, find_element_type what it opens into, and locate_data the
 * address to read; a stage that fails leaves an error text and ends the chain. Expand and
 * AutosList keep the ids of calls, objects or parent views and look them up again in check,
 * because these can disappear between two commands. The registry owns the views and gives out the
 * ids, which the views write at the end of their texts and through which an element's view finds
 * its parent.
 */
#include "monitor/core/dataview.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "monitor/core/mdesc.h"
#include "monitor/core/objects.h"
#include "monitor/core/zoutdef.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/autos.h"
#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/model/reply.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "expand";
constexpr FaultRecord kFaultNoAutos{131, "current_autos == 0"};
constexpr FaultRecord kFaultType{187, "Unexpected expansion type %d"};
constexpr FaultRecord kFaultNoDeclaration{412, "dspec == 0: expansion: name %s"};
constexpr FaultRecord kFaultClassState{414, "class %s; state fully %d part %d"};

constexpr const char* kExceeded = "Max Expand Size Exceeded!";

// At most limit characters are looked at, so a longer text is cut without being measured to its
// end. A null text becomes an empty string.
std::string cut(const char* text, std::size_t limit) {
  if (text == nullptr) return "";
  return std::string(text, strnlen(text, limit));
}

// A declaration as the view texts write a missing one.
const char* declaration(DType& type) {
  const char* d = type.decl();
  return d != nullptr ? d : "(null)";
}

bool room_left(const ReplyWriter& out) { return !out.full() && out.length() < out.limit(); }

// The number after the name's last opening bracket; -1 when there is none.
long index_suffix(const std::string& name) {
  // The last bracket counts: "a[2][5]" gives 5. "a[x]" has no digits and "a[-3]" is negative, so
  // both give -1, the same as a name without brackets.
  std::size_t open = name.rfind('[');
  if (open == std::string::npos) return -1;
  const char* digits = name.c_str() + open + 1;
  char* end = nullptr;
  long n = std::strtol(digits, &end, 10);
  if (end == digits || n < 0) return -1;
  return n;
}

bool readable_at(std::uint32_t address) {
  GPtr at;
  at.set_address(address);
  return at.is_readable();
}

// The frame whose registers hold a call's register variables.
NTFrame& current_frame() { return current_target().frame(); }

}  // namespace

// --- the view -------------------------------------------------------------------

void Dataview::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstring_printf(format, args);
  va_end(args);
  // The error text has a fixed limit. A later failure replaces an earlier one, so the view holds
  // only the latest.
  if (text.size() > kMaxError) text.resize(kMaxError);
  error_ = text;
}

// format must contain exactly one conversion, for an unsigned long, which receives the view's id.
void Dataview::write_end(ReplyWriter& out, const char* format) {
  out.tail(format, static_cast<unsigned long>(id_));
}

bool Dataview::replace(ViewHost& host, const char* element, const char* value, ReplyWriter& out) {
  DType type;
  GPtr where;
  if (!find_element(host, element, type, where)) return false;
  return host.data_formatter().assign_value(type, where, value, out);
}

// --- expansions -----------------------------------------------------------------

Expand::Expand(ViewHost& host, DataviewRegistry& registry, int type, std::uint32_t data_id, const char* name,
               const char* cast)
    : registry_(registry), type_(type), data_id_(data_id), name_(cut(name, kMaxName)) {
  // A cast text beginning with "0" is the user interface's "none".
  if (cast != nullptr && cast[0] != '0') cast_ = cut(cast, kMaxCast);
  // The class flag is added for this view only, on top of the formatter's own options;
  // find_element_type takes it away again for arrays.
  options_ = host.data_formatter().options() | kFmtExpandClass;
  // An object needs no further stage, since find_object has already set its type and address.
  if (!find_item(host) || type_ == kExpandObject) return;
  // An array too long to show unasked stops here without an address; reexpand locates the data
  // once a range is known.
  if (!find_element_type(host) || range_query_) return;
  locate_data(host);
}

// False means that an error text is set. An auto or global that is not found still returns true
// with has_item_ false, and find_element_type then reports that the item cannot be expanded.
bool Expand::find_item(ViewHost& host) {
  ProgramModel* model = host.model();
  switch (type_) {
    case kExpandAuto:
    case kExpandRecordAuto: {
      mdesc* message = host.message(data_id_);
      std::uint32_t position = message != nullptr ? message->code_position() : 0;
      // A missing message also gives position 0, so the first test shields the access to
      // message->function.
      if (position == 0 || message->function == nullptr) {
        fail("%s", "Internal Error! Message not found on the stack");
        return false;
      }
      std::unique_ptr<AutoList> visible = message->function->visible_autos(position);
      if (!visible) {
        FAULT(kFaultNoAutos);
        fail("%s", "Internal error - see fault report");
        return false;
      }
      if (Auto* a = visible->find(name_.c_str())) {
        has_item_ = true;
        item_ = a->type;
        item_ptr_ = a->location(current_frame(), message->frame_pointer);
      }
      return true;
    }
    case kExpandObject:
      return find_object(host);
    case kExpandElement: {
      Dataview* parent = registry_.find(data_id_);
      // The parent's check goes up the chain: if the parent is itself an element, it asks its own
      // parent in turn.
      if (parent == nullptr || !parent->check(host)) {
        fail("%s", "Object does not exist");
        return false;
      }
      has_item_ = parent->find_element(host, name_.c_str(), item_, item_ptr_);
      return true;
    }
    case kExpandGlobal: {
      DType* type = nullptr;
      if (model != nullptr && model->module_list().find_data_symbol(name_.c_str(), item_ptr_, type) &&
          type != nullptr) {
        has_item_ = true;
        item_ = *type;
      }
      return true;
    }
    case kExpandAddress: {
      // For this type data_id_ is a function's id and name_ is a hexadecimal address. The item is
      // taken to have the function's return type, which is how a returned value can be opened.
      Function* f = model != nullptr ? model->function_ids().find(data_id_) : nullptr;
      if (f == nullptr) {
        fail("%s", "Invalid id");
        return false;
      }
      has_item_ = true;
      item_ = f->return_type;
      item_ptr_.set_address(parse_hex32(name_.c_str()));
      return true;
    }
    default:
      FAULT(kFaultType, type_);
      fail("%s", "Unexpected Dorv Error - see log");
      return false;
  }
}

bool Expand::find_object(ViewHost& host) {
  RunObjects* run = host.run_objects();
  Observer* o = run != nullptr ? run->ids().find(data_id_) : nullptr;
  // The global observer is told apart before the membership tests, so that it gets its own
  // message.
  if (o != nullptr && o == &run->global()) {
    fail("It is not possible to expand the %s object", "[Global]");
    return false;
  }
  // An id that still resolves is not enough: the observer must also be among the live objects or
  // the zombies, and its class must be known.
  if (o == nullptr || !(run->live().contains(o) || run->zombies().contains(o)) || o->cls() == nullptr) {
    fail("%s", "Object does not exist");
    return false;
  }
  // has_item_ stays false for an object, because there is no variable behind it. member_path
  // accepts this case by looking at the element's class alone.
  element_ = o->cls()->type;
  data_.set_address(o->address());
  address_text_ = " @" + format_pointer(o->address());
  object_ = true;
  return true;
}

bool Expand::find_element_type(ViewHost& host) {
  if (!has_item_) {
    fail("%s", "Unable to expand this data item");
    return false;
  }
  const int kind = item_.ptype();
  if (kind == kKindClass) {
    element_ = item_;
    return true;
  }
  // A cast matters only for pointers. Class items have already returned above, so for them a cast
  // text is ignored, and arrays are refused here.
  if (!cast_.empty()) {
    if (kind != kKindNearPointer && kind != kKindFarPointer) {
      fail("%s", "Data item is not a pointer");
      return false;
    }
    ProgramModel* model = host.model();
    ClassDescriptor* cls = model != nullptr ? model->classes().find(cast_.c_str()) : nullptr;
    if (cls == nullptr) {
      fail("Failed to find class %s", cast_.c_str());
      return false;
    }
    element_ = cls->type;
    return true;
  }
  DType* pointee = item_.pointee();
  if (pointee == nullptr) {
    fail("%s", "Can't expand type any further");
    return false;
  }
  if (pointee->ptype() == kKindProcedure) {
    fail("%s", "It's not possible to expand function pointers");
    return false;
  }
  element_ = *pointee;
  if (kind != kKindArray) return true;
  const unsigned element_size = element_.size();
  // An array of 40 bytes with 4-byte elements has 10 of them. An element size of 0 must not reach
  // the division; it gives a count of 0, which is reported as an error.
  count_ = element_size != 0 ? static_cast<int>(std::min<unsigned>(item_.size() / element_size, INT32_MAX)) : 0;
  if (count_ == 0) {
    fail("%s", "Array size 0");
    return false;
  }
  // Beyond the limit no range is chosen yet: first_ and last_ are left alone until reexpand sets
  // them.
  if (count_ > kMaxUnasked) {
    range_query_ = true;
  } else {
    first_ = 0;
    last_ = count_ - 1;
  }
  // Elements of an array are shown without opening the classes among them.
  options_ &= ~kFmtExpandClass;
  return true;
}

bool Expand::locate_data(ViewHost& host) {
  GPtr item = item_ptr_;
  // For an element of a range, the parent's find_element returns the start of the array whatever
  // the index, so the shift is made here: with 4-byte items "a[3]" moves the address by 12. Index
  // 0 and a name without an index need no move.
  long index = index_suffix(name_);
  if (index > 0 && !item.is_local())
    item.move_to(item.abs_address() + static_cast<std::uint32_t>(index) * item_.size());
  const int kind = item_.ptype();
  // Arrays and classes lie at the item's own address. Anything else is a pointer, whose value has
  // to be read from the program first.
  if (kind == kKindArray || kind == kKindClass) {
    data_ = item;
  } else {
    if (item.is_null() || !item.is_readable()) {
      fail("Invalid pointer [%lx]", static_cast<unsigned long>(item.is_local() ? 0 : item.abs_address()));
      return false;
    }
    // Only a near pointer outside 32-bit mode is read as a short; every other pointer is read as a
    // long.
    const bool wide = kind != kKindNearPointer || host.data_formatter().mode_32();
    const std::uint32_t pointer = wide ? item.read_long() : item.read_short();
    // The pointer's value is tested as well as the place it came from, so a wild pointer ends as
    // an error text that shows its value.
    if (!readable_at(pointer)) {
      fail("Invalid pointer [%lx]", static_cast<unsigned long>(pointer));
      return false;
    }
    data_.set_address(pointer);
    if (element_.ptype() == kKindClass) show_full_object(host, pointer);
  }
  address_text_ = "   @" + format_pointer(data_.abs_address());
  return true;
}

// A pointer to a base part of a known object shows the whole object.
void Expand::show_full_object(ViewHost& host, std::uint32_t address) {
  RunObjects* run = host.run_objects();
  ClassDescriptor* cls = element_.classp();
  if (run == nullptr || cls == nullptr) return;
  const ThisEntry* entry = run->this_map().find(address, cls);
  Observer* o = entry != nullptr ? entry->observer : nullptr;
  // When the object's class is the one already shown, there is nothing to widen.
  if (o == nullptr || o->cls() == nullptr || o->cls() == cls) return;
  // The address has to lie within the object. For an object at 0x1000 of size 0x20, 0x101c passes
  // and 0x1020 does not. The first comparison keeps the unsigned subtraction from wrapping round.
  if (address < o->address() || address - o->address() >= o->cls()->size) return;
  element_ = o->cls()->type;
  data_.set_address(o->address());
}

void Expand::reexpand(ViewHost& host, int first, int last) {
  clear_error();
  if (count_ > 0) {
    // The range is forced into the array, and last can never fall below first. With 10 elements, 8
    // to 20 becomes 8 to 9, and 5 to 2 becomes 5 to 5.
    first_ = std::clamp(first, 0, count_ - 1);
    last_ = std::clamp(last, first_, count_ - 1);
    range_query_ = false;
  }
  // The address is worked out anew, because a pointer may have changed its value since the last
  // time.
  if (check(host)) locate_data(host);
}

// Asks whether the thing the view hangs on still exists. Globals and plain addresses depend on no
// call, object or parent, so they pass by default.
bool Expand::check(ViewHost& host) {
  switch (type_) {
    case kExpandAuto:
    case kExpandRecordAuto: {
      mdesc* message = host.message(data_id_);
      if (message != nullptr && message->code_position() != 0) return true;
      fail("%s", "Function call not found on the stack");
      return false;
    }
    case kExpandObject: {
      RunObjects* run = host.run_objects();
      Observer* o = run != nullptr ? run->ids().find(data_id_) : nullptr;
      if (o != nullptr && (run->live().contains(o) || run->zombies().contains(o))) return true;
      fail("%s", "Object does not exist");
      return false;
    }
    case kExpandElement: {
      Dataview* parent = registry_.find(data_id_);
      if (parent != nullptr && parent->check(host)) return true;
      fail("%s", "Object does not exist");
      return false;
    }
    default:
      return true;
  }
}

// Only a log entry for models built from a pdb: the view is still written, with "(null)" where the
// declaration would stand.
void Expand::note_missing_declaration(ViewHost& host) {
  ProgramModel* model = host.model();
  if (model == nullptr || !model->settings().pdb_build || element_.decl() != nullptr) return;
  FAULT(kFaultNoDeclaration, name_.c_str());
  if (ClassDescriptor* cls = element_.classp())
    FAULT(kFaultClassState, cls->name.c_str(), cls->members.empty() ? 0 : 1,
          (cls->flags & kClassPlaceholder) != 0 ? 1 : 0);
}

void Expand::format(ViewHost& host, ReplyWriter& out) {
  clear_error();
  // On failure nothing is written to out; the caller finds the reason in error().
  if (!check(host)) return;
  if (range_query_) {
    // Asked for before a range was chosen: every element, as far as the
    // room goes.
    reexpand(host, 0, count_ - 1);
    if (error() != nullptr) return;
  }
  note_missing_declaration(host);
  Formatter& formatter = host.data_formatter();
  // A last_ of -1 marks a view of a single item, which is written with a leading '*' and its
  // address in place of an index.
  const bool range = last_ != -1;
  const char* prefix = range ? "" : "*";
  const std::uint32_t step = element_.size();
  GPtr at = data_;
  if (range) {
    // Even when the head no longer fits, the closing mark with the id is written, so that the view
    // can still be identified.
    if (!out.record("{%s/%s %s/$", declaration(item_), name_.c_str(), address_text_.c_str())) {
      write_end(out, "#;%lx;0");
      return;
    }
    at.move_to(data_.abs_address() + static_cast<std::uint32_t>(first_) * step);
  }
  std::uint32_t flags = options_ & ~kFmtNoVirtualBases;
  // Virtual bases are left out only when the item itself is a class, not when the class was
  // reached through a pointer or as an array element.
  if (has_item_ && item_.ptype() == kKindClass && element_.ptype() == kKindClass) flags |= kFmtNoVirtualBases;
  const int first = range ? first_ : 0;
  const int last = range ? last_ : 0;
  // Every item's head up to its index is the same; a range of thousands is
  // refreshed whenever the user interface shows it.
  const std::string lead = (cast_.empty() ? "{" + std::string(declaration(element_))
                                          : "{<" + cast_ + " *>") + "/" + prefix + name_;
  std::string head;
  for (int i = first; i <= last; ++i) {
    char index[16] = "";
    if (range) {
      index[0] = '[';
      // The limit keeps two places free for ']' and the final null. The largest int has 10 digits,
      // so at most 13 of the 16 characters are used.
      char* end = std::to_chars(index + 1, index + sizeof index - 2, i).ptr;
      end[0] = ']';
      end[1] = '\0';
    }
    head.assign(lead).append(index).append(range ? "" : address_text_).append("/");
    // When the room runs out, the item gets a short note instead of its value and the rest of the
    // range is dropped.
    if (!room_left(out) || !formatter.format_head_value(head, element_, at, out, flags, "/}")) {
      out.tail("{%s/%s%s%s/%s/}", declaration(element_), prefix, name_.c_str(), index, kExceeded);
      break;
    }
    at.move_to(at.abs_address() + step);
  }
  write_end(out, range ? "#;%lx;0" : ";%lx;0");
}

// True when elements are named as class members: for an object, a class item, or a class behind a
// pointer. An array of classes is excluded, because its elements are named by index.
bool Expand::member_path() {
  return element_.ptype() == kKindClass && !(has_item_ && item_.ptype() == kKindArray);
}

bool Expand::find_element(ViewHost& host, const char* name, DType& type, GPtr& where) {
  if (!check(host)) return false;
  if (member_path()) {
    ClassDescriptor* cls = element_.classp();
    if (cls == nullptr) return false;
    // A copy, so that locating the member leaves the view's own address as it was.
    GPtr at = data_;
    bool is_static = false;
    DType* found = cls->resolve_member(cut(name, kMaxName).c_str(), at, is_static);
    if (found == nullptr) return false;
    type = *found;
    where = at;
    return true;
  }
  // Outside a class the name is not used: the result is the start of the data, and callers apply
  // the index themselves.
  type = element_;
  where = data_;
  return true;
}

bool Expand::replace(ViewHost& host, const char* element, const char* value, ReplyWriter& out) {
  DType type;
  GPtr where;
  if (!find_element(host, element, type, where)) return false;
  // An element of a range is named by its index.
  if (last_ != -1 && !member_path()) {
    long index = index_suffix(cut(element, kMaxName));
    // The bound is the whole array and not the range on show, so an element outside first_ to
    // last_ can be changed too. A name without an index gives -1 and writes to the first element.
    if (index >= count_) return false;
    if (index > 0) where.move_to(where.abs_address() + static_cast<std::uint32_t>(index) * element_.size());
  }
  return host.data_formatter().assign_value(type, where, value, out);
}

// --- the variables of a call ----------------------------------------------------

AutosList::AutosList(ViewHost& host, std::uint32_t message_id) : message_id_(message_id) { locate(host); }

AutosList::~AutosList() = default;

// Fetches the variables visible at the call's present position, which change as the program moves
// on. If the call has gone, the old list is dropped, so that later checks fail as well.
mdesc* AutosList::locate(ViewHost& host) {
  mdesc* message = host.message(message_id_);
  std::uint32_t position = message != nullptr ? message->code_position() : 0;
  if (position != 0 && message->function != nullptr) autos_ = message->function->visible_autos(position);
  if (position == 0 || !autos_) {
    autos_.reset();
    fail("%s", "Function call not found on the stack");
    return nullptr;
  }
  at_entry_ = position == message->entry_ip;
  return message;
}

bool AutosList::check(ViewHost& host) {
  mdesc* message = host.message(message_id_);
  if (message != nullptr && autos_ && message->code_position() != 0) return true;
  fail("%s", "Function call not found on the stack");
  return false;
}

void AutosList::format(ViewHost& host, ReplyWriter& out) {
  clear_error();
  if (!check(host)) return;
  mdesc* message = host.message(message_id_);
  Function& f = *message->function;
  if (!out.record("{%s/%s/$", f.um_name(), declaration(f.return_type))) {
    write_end(out, "#/};%lx;0");
    return;
  }
  // The list from the last locate is used as it stands; refresh is the way to renew it before
  // formatting.
  DataValueFormatter values(host.data_formatter());
  autos_->format_values(values, 1, current_frame(), message->frame_pointer, out);
  write_end(out, "#/};%lx;0");
}

void AutosList::refresh(ViewHost& host, ReplyWriter& out) {
  clear_error();
  // If the call has gone, the error set by locate stays for the caller and nothing is written.
  if (locate(host) != nullptr) format(host, out);
}

bool AutosList::find_element(ViewHost& host, const char* name, DType& type, GPtr& where) {
  if (!check(host)) return false;
  Auto* a = autos_->find(name != nullptr ? name : "");
  if (a == nullptr) {
    fail("Unable to find %s", name != nullptr ? name : "");
    return false;
  }
  type = a->type;
  where = a->location(current_frame(), host.message(message_id_)->frame_pointer);
  return true;
}

// --- the globals ----------------------------------------------------------------

void GlobalsList::format(ViewHost& host, ReplyWriter& out) {
  clear_error();
  if (!out.record("{Globals/*[Global]/$")) {
    write_end(out, "#/};%lx;0");
    return;
  }
  // Without a model the view is still complete, with a head and an end but no entries.
  if (ProgramModel* model = host.model()) {
    DataValueFormatter values(host.data_formatter());
    model->module_list().format_globals(out, values);
  }
  write_end(out, "#/};%lx;0");
}

bool GlobalsList::find_element(ViewHost& host, const char* name, DType& type, GPtr& where) {
  ProgramModel* model = host.model();
  DType* found = nullptr;
  if (model == nullptr || !model->module_list().find_data_symbol(name != nullptr ? name : "", where, found) ||
      found == nullptr) {
    fail("Unable to find %s", name != nullptr ? name : "");
    return false;
  }
  type = *found;
  return true;
}

// --- the registry ---------------------------------------------------------------

DataviewRegistry::~DataviewRegistry() { free_all(); }

Dataview& DataviewRegistry::add(std::unique_ptr<Dataview> view) {
  // The reference stays good after the move below, since only the ownership of the view changes
  // and not its place in memory.
  Dataview& v = *view;
  v.id_ = ids_.add(&v);
  views_[v.id_] = std::move(view);
  return v;
}

bool DataviewRegistry::remove(std::uint32_t id) {
  auto it = views_.find(id);
  if (it == views_.end()) return false;
  ids_.remove(id);
  views_.erase(it);
  return true;
}

// Looks among this registry's own views and not in ids_, so an id taken from the same source for
// another registry finds nothing here.
Dataview* DataviewRegistry::find(std::uint32_t id) const {
  auto it = views_.find(id);
  return it != views_.end() ? it->second.get() : nullptr;
}

void DataviewRegistry::free_all() {
  // The ids go while the views still exist; otherwise the shared source would go on naming
  // destroyed views.
  for (auto& [id, view] : views_) ids_.remove(id);
  views_.clear();
}
