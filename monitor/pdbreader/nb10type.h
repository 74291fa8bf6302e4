// The type records of one program database, kept as the access library
// hands them out. Records are never copied into objects of their own: one
// handler per record kind answers every question about a record from its
// bytes, so nested questions (a pointer's size asks its pointee) share no
// state. Indices taken and given here are bare (no database number) except
// where an answer leaves the table: next_type_index and the types of class
// members carry the database's number.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/bytes.h"

class ClassDescriptor;
class Function;

constexpr std::uint32_t kFirstTypeIndex = 0x1000;

// One record as a bounded view: the 16-bit length, the leaf and the body.
struct TypeView {
  std::uint32_t index = 0;       // bare index
  const std::uint8_t* record = nullptr;  // null: no record (BlankType)
  std::size_t size = 0;          // bytes from the length field on, within the record
  std::uint16_t length = 0;      // the record's own length field
  std::uint16_t leaf = 0;

  bool valid() const { return record != nullptr; }
  // A cursor over the record from offset (counted from the length field).
  ByteCursor at(std::size_t offset) const;
};

// A numeric leaf: value and the bytes it took.
struct Numeric {
  std::uint32_t value = 0;
  std::size_t size = 0;
};
Numeric read_numeric(ByteCursor& cursor);

class TypeTable {
 public:
  explicit TypeTable(std::uint32_t database = 0) : database_(database) {}

  void set_database(std::uint32_t database) { database_ = database; }
  std::uint32_t database() const { return database_; }
  std::uint32_t handle(std::uint32_t index) const { return database_ << 24 | (index & 0xffffff); }

  // Appends the record for the next index; null or a record whose length
  // field is below 2 is kept as an undelivered record (BlankType).
  void add(const std::uint8_t* record, std::size_t available);
  std::size_t count() const { return entries_.size(); }

  // The record of index, as a view; an invalid view below 0x1000 or past
  // the records read.
  TypeView at_index(std::uint32_t index) const;

  unsigned size(std::uint32_t index) const;
  int ptype(std::uint32_t index) const;
  void decl(std::uint32_t index, std::string& out) const;
  // With the database number.
  std::uint32_t next_type_index(std::uint32_t index) const;
  // Null for a primitive or an index with no record.
  const char* classname(std::uint32_t index) const;
  int startbit(std::uint32_t index) const;    // -1 when no record
  int numberbits(std::uint32_t index) const;  // -1 when no record
  int num_params(std::uint32_t index) const;
  ClassDescriptor* classp(std::uint32_t index) const;

  // The two class passes.
  void build_classes();
  // "\nAll Types Table (%lx types)" and one line per record.
  void print() const;

  // Depth of the questions a record passes on (a modifier of a pointer of
  // ...); deeper chains come from a damaged file and are answered as blank.
  static constexpr int kMaxDepth = 64;

 private:
  struct Entry {
    const std::uint8_t* record;
    std::size_t size;
  };
  struct Aggregate {
    ClassDescriptor* cls;
    std::uint32_t index;
  };
  friend struct TypeAnswers;
  friend class ClassBuilder;

  std::vector<Entry> entries_;
  std::vector<Aggregate> aggregates_;
  std::uint32_t database_;
  // The terminated copies of names that classname hands out, kept for the
  // run (callers keep the pointers).
  mutable std::unordered_map<std::uint32_t, std::string> names_;
};
