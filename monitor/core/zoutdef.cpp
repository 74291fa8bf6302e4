/*
 * Turns a typed location in the debugged program into value text and puts it through a
 * ReplyWriter. The path is one recursion: shape_of reads the value and settles on a text or a
 * class to expand, format_item wraps that in head and closer, and expand walks members and bases,
 * which come back through format_item one level deeper. Three things are shared on the way down:
 * the writer with its current limit, the stack of class values being expanded, and the path string
 * that prefixes member names. Each level has to undo what it changed in them before it returns.
 * The public writers start this recursion at depth 0 with a fresh stack and differ in their heads,
 * closers and flags.
 */
#include "monitor/core/zoutdef.h"

#include <algorithm>
#include <cstring>

#include "monitor/core/calltexts.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/value_read.h"
#include "monitor/inferior/ntframe.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/autos.h"
#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/options.h"
#include "monitor/model/reply.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

// Fault records of this source ("zoutdef").
constexpr const char* kFaultSource = "zoutdef";
constexpr FaultRecord kFaultFunction{312, "formatting a function"};
constexpr FaultRecord kFaultKind{331, "Unexpected parameter type of %d"};

constexpr const char* kExceeded = "Maximum Data Size Exceeded!";
constexpr int kIndentWidth = 4;
// pointer_name's buffer held 1024 bytes.
constexpr std::size_t kMaxPointerName = 1023;

// Both tests are needed: a HeldBack can push the limit down to or below what is already written
// while the writer has refused nothing yet. The loops over members, bases, arguments and symbols
// ask this before they start another item.
bool room_left(const ReplyWriter& out) { return !out.full() && out.length() < out.limit(); }

// A value text in one record; when it does not fit, the note in its place.
void put_value(ReplyWriter& out, const std::string& text) {
  // record reports whether the text went in, so a value appears whole or is replaced by the note,
  // not cut in the middle.
  if (!out.record("%s", text.c_str())) out.tail("%s", kExceeded);
}

// Holds back room for a closing text while what it closes is written.
class HeldBack {
 public:
  // Holds nest, because each starts from the limit it finds: with a limit of 100, a hold for "/}"
  // gives 98 and one for "#" inside it gives 97.
  HeldBack(ReplyWriter& out, std::size_t room) : out_(out), limit_(out.limit()) {
    // The limit is unsigned, so a room larger than the limit has to become 0 here; the plain
    // subtraction would wrap to a huge limit.
    out.narrow_limit(limit_ > room ? limit_ - room : 0);
  }
  // Runs at the end of the block that declares the hold. Callers therefore write the closing text
  // after that block, when the room is theirs again.
  ~HeldBack() { out_.restore_limit(limit_); }
  HeldBack(const HeldBack&) = delete;
  HeldBack& operator=(const HeldBack&) = delete;

 private:
  ReplyWriter& out_;
  std::size_t limit_;
};

// Address and class must both match. A first member or a base at offset 0 has the address of the
// object around it but another class, and that is not recursion.
bool on_stack(const RecursionStack& stack, std::uint32_t address, const ClassDescriptor* cls) {
  return std::find(stack.begin(), stack.end(), std::make_pair(address, cls)) != stack.end();
}

// Flag 0x4 (expand the class value) set exactly when the given flag is.
std::uint32_t expand_when(std::uint32_t flags, std::uint32_t bit) {
  // Used on the way from a class to its parts, where the member or base bit decides about
  // expansion. The other bits pass unchanged: 0x9c with bit 0x8 stays 0x9c, while 0x84 with bit
  // 0x8 becomes 0x80, and the part is written as an address.
  return (flags & ~kFmtExpandClass) | ((flags & bit) ? kFmtExpandClass : 0);
}

// The precision bounds the text at 4096 characters between the quotes, whatever its length.
std::string quoted(const char* prefix, const char* text) { return string_printf("%s\"%.*s\"", prefix, 4096, text); }

}  // namespace

Formatter::Formatter(std::uint32_t options) : options_(options) {}

// --- one value -------------------------------------------------------------------

Formatter::Shape Formatter::shape_of(RecursionStack& stack, DType& type, GPtr& value, std::uint32_t flags,
                                     std::string& text, ClassDescriptor*& cls) {
  // Reads the value but writes nothing, so the caller can still join the text to a head and a
  // closer. kText leaves the result in text; kClass leaves text empty and sets cls; kNothing
  // leaves text empty, which format_item turns into an item with an empty value.
  int kind = type.ptype();
  switch (kind) {
    // The decimal forms ("%ld", "%lu", "%hd", "%hu") without printf: the
    // views of large arrays are made of them.
    case kKindLong:
    case kKindInt:
      text = std::to_string(read_value_long(value));
      break;
    case kKindUnsignedLong:
    case kKindUnsignedInt:
      text = std::to_string(read_value_unsigned_long(value));
      break;
    case kKindShort:
      text = std::to_string(read_value_short(value));
      break;
    case kKindUnsignedShort:
      text = std::to_string(read_value_unsigned_short(value));
      break;
    case kKindNearPointer:
    case kKindFarPointer:
    case kKindHugePointer:
      text = pointer_text(type, value, flags);
      break;
    case kKindSignedChar:
    case kKindUnsignedChar: {
      std::uint8_t byte = read_value_byte(value);
      // The sign decides the number: byte 0xE9 is -23 as a signed char and 233 as an unsigned one.
      // Neither lies within 32 to 126, so no character follows; byte 65 gives "65 'A'".
      int code = kind == kKindSignedChar ? static_cast<signed char>(byte) : byte;
      text = string_printf("%hd", static_cast<short>(code));
      if (code >= 32 && code <= 126) text += string_printf(" '%c'", code);
      break;
    }
    case kKindFloat:
      text = string_printf("%f", static_cast<double>(read_value_float(value)));
      break;
    case kKindDouble:
      text = string_printf("%lf", read_value_double(value));
      break;
    case kKindClass:
      // Without the expand flag a class is just its address, and its descriptor is not asked for.
      if (!(flags & kFmtExpandClass)) {
        text = format_pointer(value.abs_address());
        break;
      }
      cls = type.classp();
      if (cls == nullptr) {
        const char* name = type.classname();
        text = string_printf("debugging information defining class %s not included in this .exe",
                             name != nullptr ? name : "");
        break;
      }
      // This is where recursion is caught; expand pushes the value without looking for it. Whoever
      // calls expand has to make this test first, as format_aggregate also does.
      if (!on_stack(stack, value.abs_address(), cls)) return Shape::kClass;
      text = "* data recursion *";
      break;
    case 17:  // no reader gives it; written as a 32-bit address
      text = format_pointer(read_value_unsigned_long(value));
      break;
    case kKindBitField:
      // The whole 32-bit unit is read, then the field is taken out by its start bit and width. It
      // is written unsigned, whatever the declared type of the field.
      text = string_printf("%u", bit_field_value(read_value_unsigned_long(value), type.startbit(),
                                                 type.numberbits()));
      break;
    case kKindArray:
      text = type.is_char_array() ? char_array_text(type, value, flags) : format_pointer(value.abs_address());
      break;
    case kKindProcedure:
      FAULT(kFaultFunction);
      text = "0";
      break;
    case kKindEnum: {
      const char* name = type.enum_name(read_value_long(value));
      text = name != nullptr ? name : "[Invalid Enum Value]";
      break;
    }
    case kKindVoid:
    case kKindBlank:
    case kKindNone:
      text = "0";
      break;
    default:
      FAULT(kFaultKind, kind);
      return Shape::kNothing;
  }
  return Shape::kText;
}

// Writes the bare value with no head or closer. The writer may already be out of room when this is
// entered, and then the note is all that is added.
void Formatter::format_value(RecursionStack& stack, int depth, ReplyWriter& out, DType& type, GPtr& value,
                             std::string& path, std::uint32_t flags) {
  if (!room_left(out)) {
    out.tail("%s", kExceeded);
    return;
  }
  std::string text;
  ClassDescriptor* cls = nullptr;
  switch (shape_of(stack, type, value, flags, text, cls)) {
    case Shape::kText:
      put_value(out, text);
      break;
    case Shape::kClass:
      // The empty head makes expand write just "$" in its first record. False means that not even
      // this fitted, so there is nothing to close.
      if (!expand(stack, value, *cls, path, out, depth, flags, "")) out.tail("%s", kExceeded);
      break;
    case Shape::kNothing:
      break;
  }
}

bool Formatter::format_item(RecursionStack& stack, int depth, ReplyWriter& out, const std::string& head,
                            DType& type, GPtr& value, std::string& path, std::uint32_t flags,
                            const char* closer) {
  std::string text;
  ClassDescriptor* cls = nullptr;
  if (shape_of(stack, type, value, flags, text, cls) != Shape::kClass) {
    // Head, text and closer become one string before anything is written; three separate writes
    // could leave a head without its closer.
    text.insert(0, head).append(closer);
    return out.text(text.c_str());
  }
  bool opened;
  {
    // The closer's length is taken off the limit before the members are written, so they cannot
    // use up its place.
    HeldBack hold(out, std::strlen(closer));
    opened = expand(stack, value, *cls, path, out, depth, flags, head);
  }
  // Written after the hold has ended, and just when expand opened the value. If the head did not
  // fit, a closer alone would unbalance the text.
  if (opened) out.tail("%s", closer);
  return opened;
}

void Formatter::format_top_value(int depth, ReplyWriter& out, DType& type, GPtr& value, std::string& path,
                                 std::uint32_t flags) {
  RecursionStack stack;
  format_value(stack, depth, out, type, value, path, flags);
}

void Formatter::format_typed_value(DType& type, GPtr& value, ReplyWriter& out, std::uint32_t flags) {
  std::string path;
  format_top_value(0, out, type, value, path, flags);
}

void Formatter::format_value_at(DType& type, GPtr& value, ReplyWriter& out, std::uint32_t flags) {
  // The option word can add flags to the caller's but not clear them.
  format_typed_value(type, value, out, options_ | flags);
}

// --- pointers and texts ----------------------------------------------------------

std::uint32_t Formatter::read_pointer_value(GPtr& value, int kind) {
  // Before 32-bit mode a near pointer occupies two bytes, and a four-byte read would take its
  // neighbour's bytes as the upper half. The other pointer kinds are read as 32 bits in both
  // modes.
  if (!mode_32_ && kind == kKindNearPointer) return read_value_unsigned_short(value);
  return read_value_unsigned_long(value);
}

namespace {

// The text at a char pointer as format_string_at writes it.
std::string string_at(GPtr& at) {
  // The readable stretch asked for is one byte longer than the longest text the next line may
  // take.
  if (!at.is_readable_n(TargetAccess::kMaxString + 1)) return "  <Invalid Pointer>";
  return quoted("  ", read_value_text(at, TargetAccess::kMaxString).c_str());
}

std::string string_at(std::uint32_t pointer) {
  GPtr at;
  at.set_address(pointer);
  return string_at(at);
}

}  // namespace

// Here value is the place of the characters themselves. pointer_text differs: it first reads a
// pointer out of value and then follows it.
void Formatter::format_string_at(GPtr& value, ReplyWriter& out) { put_value(out, string_at(value)); }

// For char pointers the address-and-text flag wins over text-only when both are set, and with
// neither the address stands alone. Object names are looked up for the other pointers only.
std::string Formatter::pointer_text(DType& type, GPtr& value, std::uint32_t flags) {
  std::uint32_t pointer = read_pointer_value(value, type.ptype());
  if (type.is_char_pointer()) {
    if (flags & kFmtAddressAndText) return format_pointer(pointer) + string_at(pointer);
    if (flags & kFmtTextOnly) return string_at(pointer);
    return format_pointer(pointer);
  }
  // The option is read through the pointer at each call, so a switch by its owner takes effect at
  // once.
  bool by_name = control_options_ != nullptr && (*control_options_ & kOptAutoGeneralise);
  return by_name ? pointer_name(pointer, type) : format_pointer(pointer);
}

std::string Formatter::pointer_name(std::uint32_t pointer, DType& type) {
  const char* name = names_ != nullptr ? names_->object_name(pointer, type.class_of_pointee()) : nullptr;
  if (name == nullptr) return format_pointer(pointer);
  return std::string(name, strnlen(name, kMaxPointerName));
}

// At most the array: a text that fills it need not end inside it.
std::string Formatter::char_array_text(DType& type, GPtr& value, std::uint32_t flags) {
  // An array is its own storage, so this address is that of the first character and no pointer is
  // read.
  std::uint32_t address = value.abs_address();
  if (!(flags & (kFmtAddressAndText | kFmtTextOnly))) return format_pointer(address);
  bool readable = value.is_readable();
  std::string text;
  if (readable) {
    // A size of 0 gives no bound, and the general string limit is used for it.
    std::size_t size = type.size();
    text = read_value_text(value, size != 0 ? size : TargetAccess::kMaxString);
  }
  if (flags & kFmtAddressAndText)
    return format_pointer(address) + (readable ? quoted("  ", text.c_str()) : "  <Invalid String>");
  // With no address in front there is nothing to set the text off from, so the two leading spaces
  // are dropped here. A char pointer's text keeps them even in text-only form.
  return readable ? quoted("", text.c_str()) : "<Invalid String>";
}

// --- class values ----------------------------------------------------------------

void Formatter::format_aggregate(RecursionStack& stack, GPtr& value, ClassDescriptor& cls, std::string& path,
                                 ReplyWriter& out, int depth, std::uint32_t flags) {
  if (on_stack(stack, value.abs_address(), &cls))
    put_value(out, "* data recursion *");
  else if (!expand(stack, value, cls, path, out, depth, flags, ""))
    out.tail("%s", kExceeded);
}

// The value must not be on the stack yet. Once the head and "$" are written, this returns true
// even if the contents ran out of room, because the caller then owes the closer.
bool Formatter::expand(RecursionStack& stack, GPtr& value, ClassDescriptor& cls, std::string& path,
                       ReplyWriter& out, int depth, std::uint32_t flags, const std::string& head) {
  std::uint32_t address = value.abs_address();
  {
    HeldBack hold(out, 1);
    if (!out.record("%s$", head.c_str())) return false;
    // Pushed after the opening record, so the early return above leaves the stack as it was. The
    // matching pop is at the end of this block, and the breaks in the loops lead to it.
    stack.emplace_back(address, &cls);
    format_members(stack, value, cls, path, out, depth, flags);
    for (auto& b : cls.bases) {
      if (!room_left(out)) break;
      // Virtual bases are left to the loop below. A base with no class descriptor or a negative
      // offset has no place to read from.
      if (b->is_virtual || b->cls == nullptr || b->offset < 0) continue;
      format_base(stack, address + static_cast<std::uint32_t>(b->offset), *b->cls, path, out, depth, flags);
    }
    // Depth 0 is the outermost object. Virtual bases are written from there, with offsets from its
    // start; parts at depth 1 or more leave them out, which keeps a base shared by several parts
    // from being repeated.
    if (depth == 0 && !(flags & kFmtNoVirtualBases)) {
      for (auto& v : cls.virtual_bases) {
        if (!room_left(out)) break;
        if (v->cls == nullptr) continue;
        format_base(stack, address + v->offset, *v->cls, path, out, depth, flags);
      }
    }
    stack.pop_back();
  }
  // Outside the hold's block, in the one character kept back for it.
  out.tail("#");
  return true;
}

void Formatter::format_members(RecursionStack& stack, GPtr& value, ClassDescriptor& cls, std::string& path,
                               ReplyWriter& out, int depth, std::uint32_t flags) {
  std::uint32_t address = value.abs_address();
  for (auto& m : cls.members) {
    if (!room_left(out)) break;
    // A static member has no place in the object, so without a storage symbol there is no address
    // to read it from.
    if (m->is_static() && m->storage() == nullptr) continue;
    if (m->type.index() == 0) continue;
    // An object at address 0 gives its instance members no location, and the zero test below drops
    // them. Static members with storage are still written.
    GPtr where;
    if (m->is_static())
      where = m->storage()->address();
    else if (address != 0)
      where.set_address(address + m->offset);
    if (where.abs_address() == 0) continue;
    // The indent follows the brace. At depth 1, with path "pos.", type text "int" and name "x",
    // the head is "{    int/pos.x/"; at depth 0 there is no indent.
    std::string head = string_printf("{%*s%s%s/%s%s/", depth * kIndentWidth, "", m->is_static() ? "static " : "",
                                     m->type.text_or(""), path.c_str(), m->name.c_str());
    // One path string serves the whole recursion, so the length is noted here and the addition cut
    // off again after the item. Otherwise the next sibling would carry this member's name.
    std::size_t outer = path.size();
    path += m->name + ".";
    bool written = format_item(stack, depth + 1, out, head, m->type, where, path,
                               expand_when(flags, kFmtExpandMembers), "/}");
    path.resize(outer);
    // Later members are not tried even if a shorter one might fit, so the text stays an unbroken
    // run from the first member on.
    if (!written) break;
  }
}

void Formatter::format_base(RecursionStack& stack, std::uint32_t address, ClassDescriptor& base,
                            std::string& path, ReplyWriter& out, int depth, std::uint32_t flags) {
  // The two fixed spaces set a base part off from the members at the same depth.
  std::string head = string_printf("{  %*s%s/%s%s/", depth * kIndentWidth, "", base.type.text_or(""),
                                   path.c_str(), base.name.c_str());
  std::size_t outer = path.size();
  // The qualifier is added just when the base is expanded: with path "obj." and base "B", a member
  // "x" inside it is shown as "obj.B::x".
  if (flags & kFmtExpandBases) path += base.name + "::";
  GPtr where;
  where.set_address(address);
  format_item(stack, depth + 1, out, head, base.type, where, path, expand_when(flags, kFmtExpandBases), "/}");
  path.resize(outer);
}

// --- records of values -----------------------------------------------------------

bool Formatter::format_head_value(const std::string& head, DType& type, GPtr& value, ReplyWriter& out,
                                  std::uint32_t flags, const char* closer) {
  // Starting at depth 0 makes the value the outermost object, so its virtual bases are written
  // unless the flags forbid it.
  RecursionStack stack;
  std::string path;
  return format_item(stack, 0, out, head, type, value, path, flags, closer);
}

void Formatter::format_object_value(const char* name, DType& type, GPtr& value, ReplyWriter& out,
                                    std::uint32_t flags) {
  RecursionStack stack;
  std::string path;
  std::string head = string_printf("{%s/%s/", type.text_or(""), name != nullptr ? name : "");
  format_item(stack, 0, out, head, type, value, path, options_ | flags, "/}");
}

void Formatter::format_arguments(ReplyWriter& out, Function& f, NTFrame& frame, std::uint32_t frame_pointer) {
  // Only this option is passed on, as a per-call flag. Since the expand flag is not among those
  // sent, class arguments are shown as addresses.
  std::uint32_t flags = (options_ & kFmtStringArgExpand) ? kFmtTextOnly : 0;
  {
    HeldBack hold(out, 1);
    if (!out.record("$")) return;
    for (Auto* a : f.parameters) {
      if (!room_left(out)) break;
      if (a->hidden && !(options_ & kFmtHiddenArguments)) continue;
      GPtr where = a->location(frame, frame_pointer);
      // Stack and path are new for each argument; two arguments may refer to the same object
      // without that being recursion.
      RecursionStack stack;
      std::string path;
      std::string head = string_printf("{%s/%s/", a->type.text_or(""), a->name.c_str());
      if (!format_item(stack, 0, out, head, a->type, where, path, flags, "/}")) break;
    }
  }
  out.tail("#");
}

void Formatter::format_return_value(ReplyWriter& out, Function& f, GPtr* value) {
  // The name field between the slashes stays empty and the "#" belongs to the closer, so a
  // returned int of 5 reads "${int//5/}#".
  std::string head = string_printf("${%s//", f.return_type.text_or(""));
  if (value == nullptr) {
    out.record("%s<Unknown Value>/}#", head.c_str());
    return;
  }
  RecursionStack stack;
  std::string path;
  format_item(stack, 0, out, head, f.return_type, *value, path,
              (options_ & kFmtStringArgExpand) ? kFmtTextOnly : 0, "/}#");
}

void Formatter::format_data_list(DataSymbolList& symbols, ReplyWriter& out) {
  for (auto& symbol : symbols) {
    DataSymbol* s = symbol.get();
    if (!room_left(out)) break;
    // The test looks at the symbol's raw name, while the head shows display_name.
    if (!s->name.empty() && s->name[0] == '@') continue;
    // A constant is let through with address 0, as its value need not lie at a fixed place in the
    // program.
    if (!s->is_constant() && s->address_ == 0) continue;
    GPtr where = s->address();
    RecursionStack stack;
    std::string path;
    std::string head = string_printf("{%s%s/%s/", s->is_constant() ? "const " : "", s->type.text_or(""),
                                     s->display_name().c_str());
    // The flags are fixed here and the option word is not consulted: strings get address and text,
    // and class values just their address.
    if (!format_item(stack, 0, out, head, s->type, where, path, kFmtAddressAndText, "/}")) break;
  }
}

// --- the model's writers ---------------------------------------------------------

void DataValueFormatter::format_object_value(ReplyWriter& out, const char* name, DType& type, GPtr& location) {
  // Zero adds no flags of its own; the formatter's option word is or'ed in and decides alone.
  data_.format_object_value(name, type, location, out, 0);
}

void DataValueFormatter::format_value(ReplyWriter& out, DType& type, GPtr& location) {
  data_.format_value_at(type, location, out, 0);
}

void DataValueFormatter::format_data_list(ReplyWriter& out, DataSymbolList& symbols) {
  data_.format_data_list(symbols, out);
}

// --- the value texts of call records -------------------------------------------------------

bool FormatterCallTexts::arguments(ReplyWriter& out, const mdesc& message) {
  // With no function known the text is still a well-formed, empty argument list.
  if (message.function == nullptr) return out.text("$#");
  formatter_.format_arguments(out, *message.function, target_.frame(), message.frame_pointer);
  return !out.full();
}

bool FormatterCallTexts::return_value(ReplyWriter& out, const mdesc& message) {
  if (message.function == nullptr) return out.text("${///}#");
  // A local copy, because the formatter takes a pointer to a GPtr it may change and the message is
  // const. A null one becomes a null pointer and is written as "<Unknown Value>".
  GPtr value = message.return_value;
  formatter_.format_return_value(out, *message.function, value.is_null() ? nullptr : &value);
  return !out.full();
}
