// Typed values of an evaluation: numbers, pointers and structures in the
// debugged program, unresolved names, strings, argument lists, patterns and
// types. The operators over them are in evalmod/operators.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evalmod/records.h"
#include "evalmod/session.h"

class Value;
using ValuePtr = std::unique_ptr<Value>;

// The type codes; the code selects the quoted type name of messages.
enum class ValueCode : std::int16_t { Int, Double, Ptr, Struct, Name, String, List, Re, Type };

class Value {
 public:
  explicit Value(ValueCode code) : code_(code) {}
  virtual ~Value() = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  ValueCode code() const { return code_; }
  bool is(ValueCode c) const { return code_ == c; }
  bool is_number() const { return is(ValueCode::Int) || is(ValueCode::Double); }
  bool is_address() const { return is(ValueCode::Ptr) || is(ValueCode::Struct); }
  // "'int'" ... "'RE'"; a type has none.
  const char* type_name() const;

  virtual const char* text() const { return nullptr; }
  virtual std::int32_t as_long() const { return 0; }
  virtual double as_double() const { return 0.0; }
  virtual std::uint32_t type_handle() const { return 0; }
  // Appends the value's display text to the session's output.
  virtual void display(Session&) const {}
  // Fills a call argument's record; false (after an error text) when the
  // value cannot be passed.
  virtual bool fill_record(Session& s, ValueRecord& record) const;
  virtual ValuePtr call(Session& s, DllList& arguments, const Value* object) const;
  // 1 when this is a pattern that matches text.
  virtual int match_text(const char*) const { return 0; }

 private:
  ValueCode code_;
};

class IntValue : public Value {
 public:
  explicit IntValue(std::int32_t value, std::int16_t subkind = kKindLong)
      : Value(ValueCode::Int), value_(value), subkind_(subkind) {}
  std::int32_t as_long() const override { return value_; }
  double as_double() const override { return value_; }
  void display(Session& s) const override;
  bool fill_record(Session& s, ValueRecord& record) const override;
  std::int16_t subkind() const { return subkind_; }

 private:
  std::int32_t value_;
  std::int16_t subkind_;
};

class DoubleValue : public Value {
 public:
  explicit DoubleValue(double value, std::int16_t subkind = kKindDouble)
      : Value(ValueCode::Double), value_(value), subkind_(subkind) {}
  std::int32_t as_long() const override;
  double as_double() const override { return value_; }
  void display(Session& s) const override;
  bool fill_record(Session& s, ValueRecord& record) const override;

 private:
  double value_;
  std::int16_t subkind_;
};

// PtrValue and StructValue: an object of the debugged program.
class AddressValue : public Value {
 public:
  AddressValue(ValueCode code, const char* name, std::uint32_t address, std::uint32_t type)
      : Value(code), name_(name ? name : ""), has_name_(name != nullptr), address_(address), type_(type) {}
  const char* text() const override { return has_name_ ? name_.c_str() : nullptr; }
  std::int32_t as_long() const override { return static_cast<std::int32_t>(address_); }
  double as_double() const override;
  std::uint32_t type_handle() const override { return type_; }
  void display(Session& s) const override;
  bool fill_record(Session& s, ValueRecord& record) const override;
  std::uint32_t address() const { return address_; }

 private:
  std::string name_;
  bool has_name_;
  std::uint32_t address_;
  std::uint32_t type_;
};

ValuePtr make_pointer(const char* name, std::uint32_t address, std::uint32_t type);
ValuePtr make_struct(const char* name, std::uint32_t address, std::uint32_t type);

class NameValue : public Value {
 public:
  explicit NameValue(std::string name) : Value(ValueCode::Name), name_(std::move(name)) {}
  const char* text() const override { return name_.c_str(); }
  void display(Session& s) const override;
  ValuePtr call(Session& s, DllList& arguments, const Value* object) const override;

 private:
  std::string name_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string text) : Value(ValueCode::String), text_(std::move(text)) {}
  const char* text() const override { return text_.c_str(); }
  void display(Session& s) const override;
  bool fill_record(Session& s, ValueRecord& record) const override;

 private:
  std::string text_;
};

// The argument list of a call: one cell per argument position, in order;
// an empty cell is a position without a value.
class ListValue : public Value {
 public:
  ListValue() : Value(ValueCode::List) {}
  void append(ValuePtr element) { cells_.push_back(std::move(element)); }
  const std::vector<ValuePtr>& cells() const { return cells_; }

 private:
  std::vector<ValuePtr> cells_;
};

class ReValue : public Value {
 public:
  explicit ReValue(std::string pattern);
  ~ReValue() override;
  void display(Session& s) const override;
  int match_text(const char* text) const override;

 private:
  std::string pattern_;
};

// A type named in a cast or a sizeof: its record kind, its class name (or
// none) and, when a declarator was written, the number of pointer steps it
// adds (the step list; -1: none).
class TypeValue : public Value {
 public:
  TypeValue(std::int16_t kind, const char* class_name, int pointer_steps)
      : Value(ValueCode::Type),
        kind_(kind),
        class_name_(class_name ? class_name : ""),
        has_class_(class_name != nullptr),
        pointer_steps_(pointer_steps) {}
  bool fill_record(Session& s, ValueRecord& record) const override;
  std::int16_t kind() const { return kind_; }
  const char* class_name() const { return has_class_ ? class_name_.c_str() : nullptr; }
  int pointer_steps() const { return pointer_steps_; }

 private:
  std::int16_t kind_;
  std::string class_name_;
  bool has_class_;
  int pointer_steps_;
};

// The Value a filled record stands for, named name; null for an undefined
// name (after "'name' is not defined") and for a kind the evaluator does not
// know.
ValuePtr value_from_record(Session& s, const ValueRecord& record, const char* name);

// The double to integer conversion of the evaluator: NaN is 0, values out of
// the 32-bit range saturate.
std::int32_t truncate_double(double value);

// The type handle the type interface gives for the steps kind, pointer x n,
// where a kind 7 step carries class_name.
std::uint32_t generate_cast_type(std::int16_t kind, const char* class_name, int pointer_steps);
