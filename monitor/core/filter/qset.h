// The value set an operand of a filter relation turns a call into: a typed
// array of elements, of which the qualifiers of the operand's chain make the
// next. Elements are host-sized (objects, classes, filters, messages and
// texts are host pointers; integers and target addresses are held as their
// 32-bit values).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class Filterset;
class mdesc;

class QSet {
 public:
  enum Type : std::int32_t {
    kObjects = 0,
    kClasses = 1,
    kFilters = 2,
    kMessages = 3,
    kStrings = 4,
    kQstrings = 5,  // names qualified with "::"
    kIntegers = 6,
    kIdentities = 7,
  };
  using Element = std::uintptr_t;

  QSet();

  // What the set is filled for; the texts of the last fill go.
  void reset(const mdesc& message, Filterset& set);
  const mdesc& message() const { return *message_; }
  Filterset& filterset() const { return *set_; }

  // A whole new set of one element.
  void assign(Type type, Element element);

  // In-place replacement: element i is read before its output, if any, is
  // added, and each input gives at most one output.
  void begin_replace(Type type);
  void add(Element element);
  void finish_replace();

  // A set made beside the current one, which it then replaces.
  void begin_new(Type type);
  void append(Element element);
  void switch_arrays();

  Element element(std::size_t index) const { return arrays_[current_].elements[index]; }
  std::size_t count() const { return arrays_[current_].count; }
  Type type() const { return arrays_[current_].type; }

  // A text that lives until the next reset (member values read from the
  // program, names made for the evaluation).
  const char* keep_text(std::string text);

  static Element of(const void* p) { return reinterpret_cast<Element>(p); }
  static Element of_int(std::int32_t value) {
    return static_cast<Element>(static_cast<std::uint32_t>(value));
  }
  static std::int32_t to_int(Element e) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(e)); }
  template <class T>
  static T* to(Element e) {
    return reinterpret_cast<T*>(e);
  }

 private:
  struct Array {
    std::size_t count = 0;
    Type type = kObjects;
    std::vector<Element> elements;
  };
  void put(Array& array, std::size_t at, Element element);

  Array arrays_[2];
  int current_ = 0;
  std::size_t pending_count_ = 0;
  Type pending_type_ = kObjects;
  const mdesc* message_ = nullptr;
  Filterset* set_ = nullptr;
  std::deque<std::string> texts_;
};

// Whether two sets can be compared: equal types, or strings and qualified
// strings.
bool comparable(QSet::Type a, QSet::Type b);
