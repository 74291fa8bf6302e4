// Automatic variables, lexical blocks and data symbols.
//
// Creation (the symbol readers):
//   Auto* a = new Auto;  a->name = ...; a->frame_offset = ...; a->type.set_index(...);
//   function->add_auto(a)          (a parameter when frame_offset > 0, else a local
//                                   of the outermost block) or
//   function->parameters.prepend(a) / block->add_auto(a);
//   Block* b = new Block(offset, length); outer->add_block(b);
//   StaticSymbol* s = new StaticSymbol; s->segment_index = ...; s->address_ = ...;
//   s->type.set_index(...); s->name = ...; module->add_data_symbol(s);
// Lists and blocks own what is added to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/dtype.h"
#include "monitor/model/keys.h"
#include "monitor/model/nameindex.h"
#include "monitor/inferior/gptr.h"
#include "util/hashtab.h"
#include "util/pool.h"

class ClassDescriptor;
class Module;
class MemberVariable;
class NTFrame;
class ReplyWriter;
class ValueFormatter;
class exeinfo;

class Auto : public PooledRecord<Auto> {
 public:
  Auto() = default;
  // A copy: flags, register, frame offset, name and type index.
  Auto(const Auto& other);
  Auto& operator=(const Auto&) = delete;

  // Where the variable lives in the frame whose frame pointer is given: the
  // target address frame_pointer + frame_offset, or the saved register in
  // the frame's context (a null GPtr for an unknown register number).
  GPtr gptr(NTFrame& frame, std::uint32_t frame_pointer) const;
  GPtr location(NTFrame& frame, std::uint32_t frame_pointer) const { return gptr(frame, frame_pointer); }
  bool in_register() const { return frame_offset == 0; }

  void print(const char* indent);

  std::uint8_t is_parameter = 1;
  std::uint8_t hidden = 0;        // "this", and names beginning with "__" or "$"
  std::uint8_t reg = 0;           // CodeView register number
  std::int32_t frame_offset = 0;  // 0: held in a register
  std::string name;
  DType type;
  std::uint16_t index = 0;        // position in its list
};

// Receives the pointer arguments of a call being entered (the core relates
// the objects they point at to the calling object).
class ObjectArgumentSink {
 public:
  virtual ~ObjectArgumentSink() = default;
  virtual void pointer_argument(Auto& variable, std::uint32_t value, ClassDescriptor* pointee_class) = 0;
};

class AutoList {
 public:
  AutoList() = default;
  ~AutoList();
  AutoList(const AutoList&) = delete;
  AutoList& operator=(const AutoList&) = delete;

  void append(Auto* a);
  // Room for n autos without growing (a hint: more may still be added).
  void reserve(std::size_t n);
  // At the front (the symbol readers' order for parameters).
  void prepend(Auto* a);
  // A copy of each of other's autos whose name this list does not hold yet.
  void append_copies(const AutoList& other);

  Auto* find(const char* name) const;
  // "(" + the types of the autos that are not hidden, separated by ",", + ")".
  std::string parameter_text();
  bool types_equal(const std::vector<DType*>& types);
  // The frame variable (never a register variable) whose storage at
  // frame_pointer + frame_offset is target.
  bool name_at(std::uint32_t frame_pointer, std::uint32_t target, std::string& name) const;
  // The variable that holds a constructor's object pointer: the only
  // candidate (autos not hidden; for debug format 3, autos not named
  // "this"), when its type points at cls.
  Auto* find_this(ClassDescriptor* cls, int debug_format);

  // The value record of every auto whose is-parameter flag equals
  // parameters, at its location in the frame.
  void format_values(ValueFormatter& formatter, int parameters, NTFrame& frame, std::uint32_t frame_pointer,
                     ReplyWriter& out);
  void check_object_arguments(NTFrame& frame, std::uint32_t frame_pointer, ObjectArgumentSink& sink);
  void validate_object_pointers(NTFrame& frame, std::uint32_t frame_pointer);

  void print(const char* indent);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Auto* at(std::size_t i) const { return autos_[i]; }
  std::uint16_t count() const { return count_; }

  Auto* const* begin() const { return autos_; }
  Auto* const* end() const { return autos_ + size_; }

 private:
  // The list owns its autos. Most lists hold a few, kept in the list
  // itself; a longer one moves to the heap.
  static constexpr std::size_t kInline = 3;
  Auto** autos_ = inline_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInline;
  Auto* inline_[kInline] = {};
  std::uint16_t count_ = 0;
};

// Reads the pointer stored at a variable's location: 16 bits for kind 7,
// 32 bits for kind 8.
std::uint32_t read_pointer_at(GPtr& location, int kind);

class Block : public PooledRecord<Block> {
 public:
  Block() = default;
  Block(std::uint32_t offset, std::uint16_t length) : offset(offset), length(length) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  void add_auto(Auto* a) { autos.append(a); }
  void add_block(Block* b) { nested.emplace_back(b); }

  // offset < address <= offset + length.
  bool contains(std::uint32_t address) const;
  // The blocks that contain address, innermost first, this one last.
  void collect_containing(std::vector<Block*>& out, std::uint32_t address);
  void relocate(std::int32_t delta);
  void print(const char* indent);

  std::uint32_t offset = 0;
  std::uint16_t length = 0;
  AutoList autos;
  std::vector<std::unique_ptr<Block>> nested;
};

// The reader's marker for an end-of-block symbol.
struct BlockEnd {};

// --- data symbols -------------------------------------------------------------

// Keyed by the name as read (NameKey::name).
class DataSymbol : public NameKey {
 public:
  enum Kind { kStatic = 1, kGlobal = 2, kConst = 3 };

  DataSymbol() = default;
  virtual ~DataSymbol() = default;
  DataSymbol(const DataSymbol&) = delete;
  DataSymbol& operator=(const DataSymbol&) = delete;

  // The storage in the debuggee.
  virtual GPtr address();
  virtual int is_constant() const { return 0; }
  virtual int kind() const = 0;
  virtual void write_declaration(ReplyWriter& out) = 0;
  virtual void print();

  const std::string& display_name();
  // Moves the address to the image of module's executable.
  void relocate(Module& module, std::int32_t delta);

  std::uint16_t segment_index = 0;   // 1-based section of the data
  MemberVariable* member = nullptr;  // the static member it stores
  std::uint32_t address_ = 0;
  DType type;
  std::uint32_t value = 0;  // named constants only

 protected:
  std::string display_name_;
  bool has_display_name_ = false;
};

class StaticSymbol : public DataSymbol {
 public:
  int kind() const override { return kStatic; }
  void write_declaration(ReplyWriter& out) override;
};

class GlobalSymbol : public DataSymbol {
 public:
  int kind() const override { return kGlobal; }
  void write_declaration(ReplyWriter& out) override;
};

class ConstSymbol : public DataSymbol {
 public:
  GPtr address() override;  // the monitor's own copy of the value
  int is_constant() const override { return 1; }
  int kind() const override { return kConst; }
  void write_declaration(ReplyWriter& out) override;
};

// The data symbols of one module, in the order the reader added them.
class DataSymbolList {
 public:
  DataSymbolList() = default;
  DataSymbolList(const DataSymbolList&) = delete;
  DataSymbolList& operator=(const DataSymbolList&) = delete;

  void append(DataSymbol* symbol) { symbols_.emplace_back(symbol); }
  // The display name of the symbol at address, or null.
  const char* name_at(std::uint32_t address);
  // The symbol of a display name, or null.
  DataSymbol* find(const char* display_name);
  void write_declarations(ReplyWriter& out);

  std::size_t size() const { return symbols_.size(); }
  bool empty() const { return symbols_.empty(); }
  DataSymbol* at(std::size_t i) const { return symbols_[i].get(); }
  auto begin() const { return symbols_.begin(); }
  auto end() const { return symbols_.end(); }

 private:
  std::vector<std::unique_ptr<DataSymbol>> symbols_;
};

// Data symbols by the name as read; the table does not own them.
class DataSymbolTable {
 public:
  explicit DataSymbolTable(std::int32_t buckets);
  int insert(DataSymbol* symbol);  // 0 added, 2 a symbol of that name is there
  DataSymbol* find(const char* name);

 private:
  HashTable table_;
  // The same symbols by name, for the look-ups (a bucket's list grows with
  // the program).
  NameIndex<DataSymbol> index_;
};
