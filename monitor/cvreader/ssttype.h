// Type records of the global-types subsection and the run's table of them.
// Each record answers the engine's type questions; the class, structure and
// field-list records also build the engine's classes (classes.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/cvreader/cvformat.h"
#include "monitor/cvreader/dataarea.h"
#include "util/bytes.h"
#include "util/pool.h"

class ClassDescriptor;
class SstNames;
class TypeTable;
class ListType;
class MethodList;

// What a record needs while it is read from its subsection.
struct TypeReadContext {
  TypeTable* table = nullptr;
  const SstNames* names = nullptr;  // of the executable being read
  std::uint32_t record = 0;         // number of the record in its subsection
  std::uint16_t leaf = 0;
  std::uint16_t last_element = 0;   // last field-list sub-leaf read
  // A type index read from a record body: 0x1000 and above are shifted by the
  // type-index base of the executable.
  std::uint32_t index(std::uint32_t raw) const;
  std::uint32_t read_index(ByteCursor& cursor) const { return index(cursor.get_u32()); }
};

// A numeric leaf: sizes, offsets, values. Kinds this reader does not take are
// read over by their sizes and give 0 (fault record); a kind of unknown size
// ends the record (the cursor's error is set).
std::uint32_t read_numeric(ByteCursor& cursor, const TypeReadContext& context);

// Queries follow type references; a chain longer than this is a cycle.
constexpr int kMaxTypeDepth = 32;

class BaseType : public PooledBySize {
 public:
  BaseType(std::uint16_t length, std::uint16_t leaf) : length_(length), leaf_(leaf) {}
  virtual ~BaseType() = default;
  BaseType(const BaseType&) = delete;
  BaseType& operator=(const BaseType&) = delete;

  // Records of the kinds that make or name classes say so: class building
  // visits only them.
  virtual bool builds_class() const { return false; }
  virtual void create_class(std::uint32_t type_index);
  virtual void complete_class();
  // Appends the declaration text.
  virtual void decl(std::string& out, int depth) const;
  virtual int ptype(int depth) const;
  virtual int startbit() const;
  virtual int numberbits() const;
  virtual const char* classname(int depth) const;
  virtual const char* enum_name(std::int32_t value) const;
  virtual ClassDescriptor* classp() const;
  virtual unsigned size(int depth) const;
  virtual std::uint32_t next_type_index(int depth) const;
  virtual int num_params() const;
  virtual void print() const;
  virtual void pprint(std::uint32_t type_index) const;

  virtual const ListType* as_list() const { return nullptr; }
  virtual const MethodList* as_method_list() const { return nullptr; }

  std::uint16_t length() const { return length_; }
  std::uint16_t leaf() const { return leaf_; }

 protected:
  std::uint16_t length_;
  std::uint16_t leaf_;
};

// A record the reader cannot type (unknown leaf); its body is kept raw.
class BlankType : public BaseType {
 public:
  BlankType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;

 private:
  std::vector<std::uint8_t> body_;
};

class ModifierType : public BaseType {
 public:
  ModifierType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  std::uint32_t next_type_index(int depth) const override;
  const char* classname(int depth) const override;

 private:
  TypeTable* table_;
  std::uint16_t attribute_;
  std::uint32_t modified_;
};

class PointerType : public BaseType {
 public:
  PointerType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  std::uint32_t next_type_index(int depth) const override;

  unsigned pointer_type() const { return attribute_ & 0x1f; }
  unsigned pointer_mode() const { return (attribute_ >> 5) & 0x7; }

 private:
  TypeTable* table_;
  std::uint16_t attribute_;
  std::uint32_t pointee_;
  std::uint32_t class_type_ = 0;
};

class ArrayType : public BaseType {
 public:
  ArrayType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  std::uint32_t next_type_index(int depth) const override;

 private:
  TypeTable* table_;
  std::uint32_t element_;
  std::uint32_t index_type_;
  std::uint32_t total_size_;
};

// Base of the class and structure records.
class AggrType : public BaseType {
 public:
  AggrType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  bool builds_class() const override { return true; }
  void create_class(std::uint32_t type_index) override;
  void complete_class() override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  const char* classname(int depth) const override;
  ClassDescriptor* classp() const override;

  bool is_forward_reference() const { return (property_ & 0x80) != 0; }
  std::uint32_t field_list() const { return field_list_; }
  const std::string& display_name() const { return display_name_; }
  bool duplicate() const { return duplicate_; }

 protected:
  TypeTable* table_;
  const SstNames* names_;
  std::uint16_t member_count_;
  std::uint32_t field_list_;
  std::uint16_t property_;
  std::uint32_t derivation_list_;
  std::uint32_t name_index_;
  std::uint32_t size_;
  std::string display_name_;
  ClassDescriptor* class_ = nullptr;
  bool duplicate_ = false;
};

class ClassType : public AggrType {
 public:
  using AggrType::AggrType;
  void decl(std::string& out, int depth) const override;
};

class StructType : public AggrType {
 public:
  using AggrType::AggrType;
  void create_class(std::uint32_t type_index) override;
  void decl(std::string& out, int depth) const override;
};

class UnionType : public BaseType {
 public:
  UnionType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  bool builds_class() const override { return true; }
  void create_class(std::uint32_t type_index) override;
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  const char* classname(int depth) const override;

 private:
  const SstNames* names_;
  std::uint16_t member_count_;
  std::uint32_t field_list_;
  std::uint16_t property_;
  std::uint32_t name_index_;
  std::uint32_t size_;
  std::string name_;
};

class EnumType : public BaseType {
 public:
  EnumType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  const char* enum_name(std::int32_t value) const override;

 private:
  TypeTable* table_;
  const SstNames* names_;
  std::uint16_t member_count_;
  std::uint32_t field_list_;
  std::uint32_t name_index_;
};

class ProcedureType : public BaseType {
 public:
  ProcedureType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  std::uint32_t next_type_index(int depth) const override;
  const char* classname(int depth) const override;
  int num_params() const override;

 private:
  TypeTable* table_;
  std::uint32_t return_type_;
  std::uint8_t calling_convention_;
  std::uint16_t parameter_count_;
  std::uint32_t argument_list_;
};

class MemberFunctionType : public BaseType {
 public:
  MemberFunctionType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body,
                     const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  std::uint32_t next_type_index(int depth) const override;
  const char* classname(int depth) const override;
  int num_params() const override;

 private:
  TypeTable* table_;
  std::uint32_t return_type_;
  std::uint32_t class_type_;
  std::uint32_t this_type_;
  std::uint8_t calling_convention_;
  std::uint16_t parameter_count_;
  std::uint32_t argument_list_;
  std::uint32_t this_adjustment_;
};

class VFTShape : public BaseType {
 public:
  VFTShape(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;

 private:
  std::uint16_t count_;
};

// Argument lists and derivation lists: a count of type indices.
class ArgList : public BaseType {
 public:
  ArgList(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  const std::vector<std::uint32_t>& types() const { return types_; }

 private:
  std::vector<std::uint32_t> types_;
};

class DerivedTypes : public BaseType {
 public:
  DerivedTypes(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);

 private:
  std::vector<std::uint32_t> types_;
};

class BitFieldType : public BaseType {
 public:
  BitFieldType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  void decl(std::string& out, int depth) const override;
  int ptype(int depth) const override;
  unsigned size(int depth) const override;
  int startbit() const override;
  int numberbits() const override;

 private:
  std::uint32_t bits_;
  std::uint8_t type_;
  std::uint8_t start_;
};

// --- field lists and method lists (class building, classes.cpp) -------------

class ClassBuild;

// One sub-record of a field list.
class Member : public PooledBySize {
 public:
  virtual ~Member() = default;
  virtual void add_to_class(ClassBuild& build) const;
  virtual void add_to_duplicate_class(ClassBuild& build) const;
  virtual void print() const;
  virtual const char* enum_name(std::int32_t value, const ListType& list) const;
  // The field list that an index sub-leaf continues with (0: none).
  virtual std::uint32_t continuation() const { return 0; }
};

class ListType : public BaseType {
 public:
  ListType(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  const char* enum_name(std::int32_t value) const override;
  const ListType* as_list() const override { return this; }

  void add_to_class(ClassDescriptor* cls) const;
  void add_to_duplicate(ClassDescriptor* cls) const;

  const std::vector<std::unique_ptr<Member>>& members() const { return members_; }
  TypeTable* table() const { return table_; }
  const SstNames* names() const { return names_; }

 private:
  TypeTable* table_;
  const SstNames* names_;
  std::vector<std::unique_ptr<Member>> members_;
};

struct MethodListEntry {
  std::uint16_t attribute = 0;
  std::uint32_t type = 0;
  std::uint32_t vtab_offset = 0;
  unsigned access() const { return attribute & 0x3; }
  unsigned properties() const { return (attribute >> 2) & 0x7; }
};

class MethodList : public BaseType {
 public:
  MethodList(std::uint16_t length, std::uint16_t leaf, ByteCursor& body, const TypeReadContext&);
  const MethodList* as_method_list() const override { return this; }

  void add_methods(ClassDescriptor* cls, const char* name) const;
  void add_methods_dup(ClassDescriptor* cls, const char* name) const;
  const std::vector<MethodListEntry>& entries() const { return entries_; }

 private:
  std::vector<MethodListEntry> entries_;
};

// --- the table ---------------------------------------------------------------

class TypeTable {
 public:
  TypeTable() = default;
  TypeTable(const TypeTable&) = delete;
  TypeTable& operator=(const TypeTable&) = delete;

  void add(std::unique_ptr<BaseType> record);
  // The record of a type index; null below 0x1000 and for empty slots.
  BaseType* at_index(std::uint32_t index) const;
  void mark_base() { base_ = count(); }
  std::uint32_t base() const { return base_; }
  std::uint32_t count() const { return static_cast<std::uint32_t>(records_.size()); }

  // Queries: the record's answer, or for an index without a record the
  // primitive answer (decl, ptype, size, next_type_index) or the empty one.
  void decl(std::uint32_t index, std::string& out, int depth) const;
  int ptype(std::uint32_t index, int depth) const;
  unsigned size(std::uint32_t index, int depth) const;
  std::uint32_t next_type_index(std::uint32_t index, int depth) const;
  const char* classname(std::uint32_t index, int depth) const;
  const char* enum_name(std::uint32_t index, std::int32_t value) const;
  ClassDescriptor* classp(std::uint32_t index) const;
  int num_params(std::uint32_t index) const;
  int startbit(std::uint32_t index) const;
  int numberbits(std::uint32_t index) const;

  // create_class on every record in index order, then complete_class.
  void build_classes();
  void print() const;

  // Reads a global-types subsection into the table.
  void read_subsection(const DataArea& area, const SstNames* names);

 private:
  std::vector<std::unique_ptr<BaseType>> records_;
  std::vector<std::uint32_t> class_records_;  // positions of the records that build classes
  std::uint32_t base_ = 0;
};

