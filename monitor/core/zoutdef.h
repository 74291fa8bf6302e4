// The value formatter: typed values of the debugged program as the
// monitor's value text (numbers, characters, strings behind char pointers,
// enumerators, bit fields, pointers, class values member by member), and
// replacement values parsed from text and written back.
//
// The monitor has two: the event formatter (arguments and returned values
// of calls; option word initially 0) and the data formatter (data views,
// the autos and globals lists, assignment results; initially 0x9c).
//
// All text goes through a ReplyWriter, an item ("{head/", its value, "/}")
// in one record, or, when its value is a class value written member by
// member, its head and the "$" in one. When an item does not fit, the
// writer is full and no later item is started. Room for the closing texts
// of every open item is held back while its contents are written, so what
// was opened is always closed and the text ends on a whole item.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "monitor/inferior/gptr.h"
#include "monitor/model/dtype.h"
#include "monitor/model/valuefmt.h"

class ClassDescriptor;
class DataSymbolList;
class Function;
class NTFrame;
class ReplyWriter;

// Bits of a formatter's option word.
constexpr std::uint32_t kFmtHiddenArguments = 0x2;   // event formatter: hidden arguments are shown
constexpr std::uint32_t kFmtStringArgExpand = 0x20;  // event formatter: char-pointer arguments as text

// Per-call flags of Formatter::format_value.
constexpr std::uint32_t kFmtExpandClass = 0x4;      // a class value member by member (else its address)
constexpr std::uint32_t kFmtExpandMembers = 0x8;    // class-typed members expanded too
constexpr std::uint32_t kFmtExpandBases = 0x10;     // base parts expanded, names inside them qualified
constexpr std::uint32_t kFmtTextOnly = 0x20;        // char pointers and char arrays: the text only
constexpr std::uint32_t kFmtNoVirtualBases = 0x40;
constexpr std::uint32_t kFmtAddressAndText = 0x80;  // char pointers and char arrays: address, then text

constexpr std::uint32_t kEventFormatInitial = 0;
constexpr std::uint32_t kDataFormatInitial = 0x9c;

// The objects the monitor knows by address (the this-object map).
class ObjectNames {
 public:
  virtual ~ObjectNames() = default;
  // The name of the object of class cls (any class when none is recorded
  // for that one) at address, or null.
  virtual const char* object_name(std::uint32_t address, const ClassDescriptor* cls) = 0;
};

// The class values being expanded, innermost last: a value met again inside
// itself is data recursion.
using RecursionStack = std::vector<std::pair<std::uint32_t, const ClassDescriptor*>>;

class Formatter {
 public:
  explicit Formatter(std::uint32_t options = kEventFormatInitial);
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // The word that "configure" and monitor.ini switch.
  std::uint32_t* option_word() { return &options_; }
  std::uint32_t options() const { return options_; }
  // The controller's option word (auto_generalise); null reads as all clear.
  void set_control_options(const std::uint32_t* options) { control_options_ = options; }
  void set_object_names(ObjectNames* names) { names_ = names; }
  // Switched on when the debugged process has started: from then on every
  // pointer kind is a 32-bit address (before, a near pointer is 16 bits).
  void set_mode_32(bool on) { mode_32_ = on; }
  bool mode_32() const { return mode_32_; }

  // One value; path is the dotted path of the enclosing members.
  void format_value(RecursionStack& stack, int depth, ReplyWriter& out, DType& type, GPtr& value,
                    std::string& path, std::uint32_t flags);
  // The same with a fresh recursion stack.
  void format_top_value(int depth, ReplyWriter& out, DType& type, GPtr& value, std::string& path,
                        std::uint32_t flags);
  // With the caller's flags only.
  void format_typed_value(DType& type, GPtr& value, ReplyWriter& out, std::uint32_t flags);
  // With the option word or'ed into the flags.
  void format_value_at(DType& type, GPtr& value, ReplyWriter& out, std::uint32_t flags);
  // head, the value (with the caller's flags only) and closer as one whole
  // item; false when it did not fit (nothing written).
  bool format_head_value(const std::string& head, DType& type, GPtr& value, ReplyWriter& out,
                         std::uint32_t flags, const char* closer);
  // "{declaration/name/" value "/}".
  void format_object_value(const char* name, DType& type, GPtr& value, ReplyWriter& out,
                           std::uint32_t flags);
  // "$", an item per parameter of f in the frame at frame_pointer, "#".
  void format_arguments(ReplyWriter& out, Function& f, NTFrame& frame, std::uint32_t frame_pointer);
  // "${return type//" value "/}#". value is where the returned value was
  // left (the return scratch, or a class result's object); null when the
  // call left none that the monitor could read.
  void format_return_value(ReplyWriter& out, Function& f, GPtr* value);
  // An item per data symbol of a module.
  void format_data_list(DataSymbolList& symbols, ReplyWriter& out);
  void format_aggregate(RecursionStack& stack, GPtr& value, ClassDescriptor& cls, std::string& path,
                        ReplyWriter& out, int depth, std::uint32_t flags);
  // The text at the char pointer value, or "  <Invalid Pointer>".
  void format_string_at(GPtr& value, ReplyWriter& out);
  // The recorded object's name at the pointer value, else its address.
  std::string pointer_name(std::uint32_t pointer, DType& type);

  // Parses text for the item's type and writes it into the program; then
  // the item as the program now holds it into out. False (nothing written,
  // no output) when the text is refused.
  bool assign_value(DType& type, GPtr& value, const char* text, ReplyWriter& out);

 private:
  enum class Shape { kText, kNothing, kClass };
  // A value's text, or the class whose value is to be expanded.
  Shape shape_of(RecursionStack& stack, DType& type, GPtr& value, std::uint32_t flags, std::string& text,
                 ClassDescriptor*& cls);
  // head, the value, closer: in one record, or head and "$" in one when
  // the value is expanded. False when nothing was written (no room).
  bool format_item(RecursionStack& stack, int depth, ReplyWriter& out, const std::string& head, DType& type,
                   GPtr& value, std::string& path, std::uint32_t flags, const char* closer);
  // head "$" members, bases "#"; false when head "$" did not fit.
  bool expand(RecursionStack& stack, GPtr& value, ClassDescriptor& cls, std::string& path, ReplyWriter& out,
              int depth, std::uint32_t flags, const std::string& head);
  void format_members(RecursionStack& stack, GPtr& value, ClassDescriptor& cls, std::string& path,
                      ReplyWriter& out, int depth, std::uint32_t flags);
  void format_base(RecursionStack& stack, std::uint32_t address, ClassDescriptor& base, std::string& path,
                   ReplyWriter& out, int depth, std::uint32_t flags);
  std::uint32_t read_pointer_value(GPtr& value, int kind);
  std::string pointer_text(DType& type, GPtr& value, std::uint32_t flags);
  std::string char_array_text(DType& type, GPtr& value, std::uint32_t flags);

  std::uint32_t options_;
  const std::uint32_t* control_options_ = nullptr;
  ObjectNames* names_ = nullptr;
  bool mode_32_ = false;
};

// The model's writers (autos, globals, member values) over the data
// formatter.
class DataValueFormatter : public ValueFormatter {
 public:
  explicit DataValueFormatter(Formatter& data) : data_(data) {}
  void format_object_value(ReplyWriter& out, const char* name, DType& type, GPtr& location) override;
  void format_value(ReplyWriter& out, DType& type, GPtr& location) override;
  void format_data_list(ReplyWriter& out, DataSymbolList& symbols) override;

 private:
  Formatter& data_;
};
