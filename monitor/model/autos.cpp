/*
 * Finds where a function's variables live, prints and checks them, and keeps blocks and data
 * symbols. An Auto turns a frame pointer into a GPtr, either to debuggee memory or to a saved
 * register, and the AutoList methods read or format values through it. Blocks nest and hold
 * AutoLists of their own. Data symbols carry absolute addresses, which relocate shifts when the
 * image moves. Lists own their entries, while DataSymbolTable only refers to symbols, so these
 * must outlive it.
 */
#include "monitor/model/autos.h"

#include <algorithm>
#include <cstring>

#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/model/relocate.h"
#include "monitor/model/reply.h"
#include "monitor/model/services.h"
#include "monitor/model/valuefmt.h"
#include "monitor/inferior/ntframe.h"
#include "monitor/inferior/target_access.h"
#include "util/fault.h"
#include "util/format.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "autos";
constexpr FaultRecord kFaultBadRegister{41, "no register %d for %s"};

}  // namespace

// --- Auto ---------------------------------------------------------------------

Auto::Auto(const Auto& other)
    : is_parameter(other.is_parameter),
      hidden(other.hidden),
      reg(other.reg),
      frame_offset(other.frame_offset),
      name(other.name),
      type(other.type.index()) {}

GPtr Auto::gptr(NTFrame& frame, std::uint32_t frame_pointer) const {
  GPtr where;
  // Offset 0 marks a register variable. A negative offset works through 32-bit wrap-around: frame
  // pointer 0x1000 with offset -8 gives 0x1000 + 0xFFFFFFF8 = 0xFF8.
  if (frame_offset != 0) {
    where.set_address(frame_pointer + static_cast<std::uint32_t>(frame_offset));
    return where;
  }
  // The slot lies in the frame's saved context, in the monitor's memory, so the resulting GPtr is
  // good only as long as that frame.
  std::uint32_t* slot = frame.register_address(reg);
  if (slot == nullptr) {
    FAULT(kFaultBadRegister, reg, name.c_str());
    return where;
  }
  where.set_local(slot);
  return where;
}

void Auto::print(const char* indent) {
  DType t(type.index());
  if (frame_offset != 0)
    winout_printf("\n%s%s\t@[BP+(%d)] Type: %s (%lx) hidden %d", indent, name.c_str(), frame_offset,
                  t.text_or(""), static_cast<unsigned long>(type.index()), hidden);
  else
    winout_printf("\n%s%s\tRegister: %02d Type: %s (%lx) hidden %d", indent, name.c_str(), reg, t.text_or(""),
                  static_cast<unsigned long>(type.index()), hidden);
}

// --- AutoList -------------------------------------------------------------------

AutoList::~AutoList() {
  for (std::size_t i = 0; i < size_; ++i) delete autos_[i];
  // A short list still uses the array inside the object, which must not be deleted.
  if (autos_ != inline_) delete[] autos_;
}

// Only grows: a smaller or equal capacity changes nothing. The autos themselves stay where they
// are, so pointers to them remain good, but iterators into the list do not.
void AutoList::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > UINT32_MAX) out_of_memory();
  auto* room = new Auto*[capacity];
  std::copy(autos_, autos_ + size_, room);
  if (autos_ != inline_) delete[] autos_;
  autos_ = room;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

// Takes ownership of a. Capacity starts at 3 and doubles when full: 3, 6, 12.
void AutoList::append(Auto* a) {
  a->index = count_++;
  if (size_ == capacity_) reserve(std::size_t{capacity_} * 2);
  autos_[size_++] = a;
}

void AutoList::prepend(Auto* a) {
  // The index follows the order of adding, not the place: prepending c to a, b gives c, a, b with
  // indexes 2, 0, 1.
  a->index = count_++;
  if (size_ == capacity_) reserve(std::size_t{capacity_} * 2);
  // The ranges overlap, so the copy runs from the end; from the front it would overwrite entries
  // not yet moved.
  std::copy_backward(autos_, autos_ + size_, autos_ + size_ + 1);
  autos_[0] = a;
  ++size_;
}

// The search also sees copies just appended, so a name that other holds twice is copied once.
void AutoList::append_copies(const AutoList& other) {
  for (Auto* a : other)
    if (find(a->name.c_str()) == nullptr) append(new Auto(*a));
}

Auto* AutoList::find(const char* name) const {
  for (Auto* a : *this)
    if (a->name == name) return a;
  return nullptr;
}

// Each visible type is followed by a comma, and the last comma then becomes the bracket:
// "(int,char," ends as "(int,char)". With no visible auto the result is "()".
std::string AutoList::parameter_text() {
  std::string out = "(";
  bool any = false;
  for (Auto* a : *this) {
    if (a->hidden) continue;
    out += a->type.text_or("");
    out += ',';
    any = true;
  }
  if (any)
    out.back() = ')';
  else
    out += ')';
  return out;
}

// Hidden autos do not advance i, so three autos with one hidden can match two types. A null entry
// in types fails the comparison.
bool AutoList::types_equal(const std::vector<DType*>& types) {
  std::size_t i = 0;
  for (Auto* a : *this) {
    if (a->hidden) continue;
    if (i >= types.size() || types[i] == nullptr || !a->type.equals(*types[i])) return false;
    ++i;
  }
  // Catches a types vector that is longer than the visible autos.
  return i == types.size();
}

// Matches only the exact start of a variable, not an address inside it. out is unchanged when
// nothing matches.
bool AutoList::name_at(std::uint32_t frame_pointer, std::uint32_t target, std::string& out) const {
  for (Auto* a : *this) {
    // A register variable has no storage in the frame: its offset 0 would
    // name the saved frame pointer.
    if (a->frame_offset == 0) continue;
    if (frame_pointer + static_cast<std::uint32_t>(a->frame_offset) == target) {
      out = a->name;
      return true;
    }
  }
  return false;
}

Auto* AutoList::find_this(ClassDescriptor* cls, int debug_format) {
  Auto* candidate = nullptr;
  int candidates = 0;
  for (Auto* a : *this) {
    // Debug format 3 goes by the name alone and ignores the hidden flag; the other formats count
    // whatever is not hidden.
    bool counts = debug_format == 3 ? a->name != "this" : !a->hidden;
    if (!counts) continue;
    ++candidates;
    candidate = a;
  }
  // Two candidates are ambiguous, so neither is chosen.
  if (candidates != 1 || cls == nullptr) return nullptr;
  DType* to = candidate->type.pointee();
  if (to == nullptr) return nullptr;
  return to->classp() == cls ? candidate : nullptr;
}

std::uint32_t read_pointer_at(GPtr& location, int kind) {
  if (location.is_null()) return 0;
  return kind == kKindNearPointer ? location.read_short() : location.read_long();
}

void AutoList::format_values(ValueFormatter& formatter, int parameters, NTFrame& frame, std::uint32_t frame_pointer,
                             ReplyWriter& out) {
  for (Auto* a : *this) {
    // Tested before each value, so a full reply costs no further formatting.
    if (out.full()) break;
    if (a->is_parameter != parameters) continue;
    GPtr where = a->location(frame, frame_pointer);
    formatter.format_object_value(out, a->name.c_str(), a->type, where);
  }
}

// Passes on every visible pointer in the list, null values included; the class is null when the
// pointee is not one.
void AutoList::check_object_arguments(NTFrame& frame, std::uint32_t frame_pointer, ObjectArgumentSink& sink) {
  for (Auto* a : *this) {
    if (a->hidden) continue;
    int kind = a->type.ptype();
    if (kind != kKindNearPointer && kind != kKindFarPointer) continue;
    GPtr where = a->gptr(frame, frame_pointer);
    std::uint32_t value = read_pointer_at(where, kind);
    DType* to = a->type.pointee();
    sink.pointer_argument(*a, value, to != nullptr ? to->classp() : nullptr);
  }
}

// Warns about visible pointers to class objects that the object index does not know. The tests on
// the type and class come first, so the debuggee is read only for pointers that can lead to a
// warning.
void AutoList::validate_object_pointers(NTFrame& frame, std::uint32_t frame_pointer) {
  for (Auto* a : *this) {
    if (a->hidden) continue;
    int kind = a->type.ptype();
    if (kind != kKindNearPointer && kind != kKindFarPointer) continue;
    DType* to = a->type.pointee();
    ClassDescriptor* cls = to != nullptr ? to->classp() : nullptr;
    if (cls == nullptr) continue;
    std::vector<Function*> ctors = cls->constructors();
    if (ctors.empty()) continue;
    bool any_excluded = false;
    // One excluded constructor without an object_holder is enough to leave the whole class
    // unchecked.
    for (Function* c : ctors)
      if (c->object_holder == nullptr && c->is_excluded()) any_excluded = true;
    if (any_excluded) continue;
    GPtr where = a->gptr(frame, frame_pointer);
    std::uint32_t value = read_pointer_at(where, kind);
    if (value == 0) continue;  // a null pointer names no object
    ObjectIndex* objects = model_services().objects;
    if (objects != nullptr && objects->is_object_of_class(value, cls)) continue;
    if (ModelUplink* uplink = model_services().uplink) {
      std::string text = "Unrecognised object pointer passed: " + a->name + " : " +
                         format_pointer(static_cast<std::uintptr_t>(value));
      uplink->warning_event(0, text.c_str());
    }
  }
}

void AutoList::print(const char* indent) {
  for (Auto* a : *this) a->print(indent);
}

// --- Block -------------------------------------------------------------------

bool Block::contains(std::uint32_t address) const {
  // The start is outside and the end inside: offset 0x100 with length 0x10 covers 0x101 to 0x110.
  // The 64-bit sum keeps a block near the top of the address space from wrapping to a small end.
  return offset < address && static_cast<std::uint64_t>(address) <= static_cast<std::uint64_t>(offset) + length;
}

void Block::collect_containing(std::vector<Block*>& out, std::uint32_t address) {
  if (!contains(address)) return;
  // Nested blocks are added before this one, which gives the innermost-first order. A nested block
  // is not looked at when its outer block lacks the address.
  for (auto& b : nested) b->collect_containing(out, address);
  out.push_back(this);
}

void Block::relocate(std::int32_t delta) {
  offset += static_cast<std::uint32_t>(delta);
  // Nested offsets are absolute too, not relative to this block, so each moves by the same delta.
  for (auto& b : nested) b->relocate(delta);
}

void Block::print(const char* indent) {
  std::string deeper = std::string(indent) + "\t";
  winout_printf("\n%s[offset: %lx length: %x]\n", indent, static_cast<unsigned long>(offset),
                static_cast<unsigned>(length));
  winout_printf("\n%s{", indent);
  autos.print(deeper.c_str());
  for (auto& b : nested) b->print(deeper.c_str());
  winout_printf("\n%s}", indent);
}

// --- data symbols ----------------------------------------------------------------

GPtr DataSymbol::address() {
  GPtr where;
  where.set_address(address_);
  return where;
}

void DataSymbol::print() {
  winout_printf("\n%s seg %d address %lx Type: %s (%lx)", name.c_str(), segment_index,
                static_cast<unsigned long>(address_), type.text_or(""), static_cast<unsigned long>(type.index()));
}

// The name is copied on the first call; a later change of name does not show. The flag lets an
// empty name count as copied.
const std::string& DataSymbol::display_name() {
  if (!has_display_name_) {
    display_name_ = name;
    has_display_name_ = true;
  }
  return display_name_;
}

void DataSymbol::relocate(Module& module, std::int32_t delta) {
  if (module.executable == nullptr) return;
  // Adds to the current address, so a second call with the same delta moves the symbol again.
  address_ += section_shift(*module.executable, segment_index, "data symbol") + static_cast<std::uint32_t>(delta);
}

void StaticSymbol::write_declaration(ReplyWriter& out) {
  out.record("static %s %s;", type.text_or(""), display_name().c_str());
}

void GlobalSymbol::write_declaration(ReplyWriter& out) {
  out.record("%s %s;", type.text_or(""), display_name().c_str());
}

// Points at the value inside this symbol, so the GPtr must not outlive it.
GPtr ConstSymbol::address() {
  GPtr where;
  where.set_local(&value);
  return where;
}

void ConstSymbol::write_declaration(ReplyWriter& out) {
  out.record("const %s %s;", type.text_or(""), display_name().c_str());
}

// The text belongs to the symbol and is good as long as the symbol is in the list. With several
// symbols at one address the first added wins.
const char* DataSymbolList::name_at(std::uint32_t address) {
  for (auto& s : symbols_)
    if (s->address_ == address) return s->display_name().c_str();
  return nullptr;
}

DataSymbol* DataSymbolList::find(const char* display_name) {
  for (auto& s : symbols_)
    if (s->display_name() == display_name) return s.get();
  return nullptr;
}

void DataSymbolList::write_declarations(ReplyWriter& out) {
  for (auto& s : symbols_) {
    if (out.full()) break;
    s->write_declaration(out);
  }
}

DataSymbolTable::DataSymbolTable(std::int32_t buckets) : table_(compare_name_keys, buckets, hash_name_key) {}

int DataSymbolTable::insert(DataSymbol* symbol) {
  if (symbol == nullptr) return table_.insert_unique(nullptr);
  // The index decides about duplicates: a name it already holds gives 2 and the table stays
  // unchanged, so both keep the same symbols.
  if (!index_.insert(symbol)) return 2;
  // DataSymbol has virtual functions, so its NameKey base may start at a different address; the
  // cast hands the table the NameKey itself.
  return table_.insert(static_cast<NameKey*>(symbol));  // appended, as insert_unique would
}

DataSymbol* DataSymbolTable::find(const char* name) { return index_.find(name); }
