// Type handles: the model's handle on one type of the debugged program. It
// holds the type index that the reader assigned and asks the reader (the
// CodeView queries while the current executable's debug format is 4, their
// Borland twins otherwise) about kind, size, declaration and the rest,
// caching each answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/reader/typekind.h"

class ClassDescriptor;

// Declarations are written into a buffer of this size (511 characters).
constexpr std::size_t kDeclarationBuffer = 512;

class DType {
 public:
  DType() = default;
  explicit DType(std::uint32_t index) : index_(index) {}
  // Index, kind, class and bit fields are copied; the copy makes its own
  // declaration text and pointee.
  DType(const DType& other);
  DType& operator=(const DType& other);
  ~DType();

  std::uint32_t index() const { return index_; }
  // Set by the readers; forgets what was asked about the old index.
  void set_index(std::uint32_t index) {
    index_ = index;
    forget();
    if (class_ == nullptr) class_asked_ = false;
  }
  // A class type's class (its type index is taken too).
  void set_classp(ClassDescriptor* cls);

  int ptype();
  unsigned size();
  // The declaration text, or null (index 0, or no text).
  const char* decl();
  std::uint32_t next_type_index();
  DType* pointee();
  const char* classname();
  ClassDescriptor* classp();
  int startbit();
  int numberbits();
  // "NotAnEnum!" for other kinds; null for index 0.
  const char* enum_name(std::int32_t value);

  bool is_char_pointer();
  bool is_char_array();
  ClassDescriptor* class_of_pointee();
  bool is_simple();
  bool equals(DType& other);

  // The declaration or "NoType!" (the member and list writers' form).
  const char* text_or(const char* fallback);

 private:
  // What few handles are asked for, held apart so that a handle stays
  // small (every variable, member and function has one).
  struct Answers {
    std::unique_ptr<DType> pointee;
    std::string decl;  // once decl_asked_
    std::int16_t bit_start = -1;
    std::int16_t bit_count = -1;
  };
  Answers& answers();
  // Takes over the bit-field answers of a handle (asked: whether it had them).
  void carry_bits(bool asked, const Answers* from);
  // Forgets what was asked about the old index but the class.
  void forget() {
    kind_ = kKindNotAsked;
    if (answers_) answers_.reset();
    decl_asked_ = false;
    bits_asked_ = false;
  }

  std::uint32_t index_ = 0;
  std::int8_t kind_ = kKindNotAsked;
  bool decl_asked_ = false;
  bool class_asked_ = false;
  bool bits_asked_ = false;
  ClassDescriptor* class_ = nullptr;
  std::unique_ptr<Answers> answers_;
};

bool is_simple_kind(int kind);
