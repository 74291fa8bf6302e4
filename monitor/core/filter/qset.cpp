/*
 * Keeps a call's values in two arrays, one of them current, and derives each new set either in
 * place or in the other array. The count says how many elements are valid; the vectors never
 * shrink, so their storage serves again.
 */
#include "monitor/core/filter/qset.h"

namespace {
// What an array holds before it grows.
constexpr std::size_t kInitialRoom = 11;
}  // namespace

QSet::QSet() {
  for (Array& a : arrays_) a.elements.reserve(kInitialRoom);
}

void QSet::reset(const mdesc& message, Filterset& set) {
  message_ = &message;
  set_ = &set;
  // This ends the life of every pointer that keep_text returned.
  texts_.clear();
}

void QSet::put(Array& array, std::size_t at, Element element) {
  if (at < array.elements.size())
    array.elements[at] = element;
  else
    array.elements.push_back(element);
}

void QSet::assign(Type type, Element element) {
  Array& a = arrays_[current_];
  a.type = type;
  a.count = 1;
  put(a, 0, element);
}

void QSet::begin_replace(Type type) {
  pending_type_ = type;
  pending_count_ = 0;
}

void QSet::add(Element element) { put(arrays_[current_], pending_count_++, element); }

// Count and type change only now, so the old ones stay readable during the replacement. Three
// inputs with two outputs leave a count of 2 and a stale third slot.
void QSet::finish_replace() {
  Array& a = arrays_[current_];
  a.count = pending_count_;
  a.type = pending_type_;
}

void QSet::begin_new(Type type) {
  Array& other = arrays_[1 - current_];
  other.type = type;
  other.count = 0;
}

void QSet::append(Element element) {
  Array& other = arrays_[1 - current_];
  put(other, other.count++, element);
}

void QSet::switch_arrays() {
  arrays_[current_].count = 0;
  current_ = 1 - current_;
}

// A deque does not move its strings when it grows at the end, so earlier pointers stay valid.
const char* QSet::keep_text(std::string text) {
  texts_.push_back(std::move(text));
  return texts_.back().c_str();
}

bool comparable(QSet::Type a, QSet::Type b) {
  if (a == b) return true;
  return (a == QSet::kStrings && b == QSet::kQstrings) || (a == QSet::kQstrings && b == QSet::kStrings);
}
