// Growable arrays of fixed-size elements, and a stack of pointers on one.
#pragma once

#include <cstddef>
#include <cstdint>

class DArray {
 public:
  DArray(uint32_t capacity, uint32_t element_size);
  ~DArray();
  DArray(const DArray&) = delete;
  DArray& operator=(const DArray&) = delete;

  // The address of element i; the array first grows to exactly i + 1
  // elements when i is beyond the end. New elements are zero.
  void* at(uint32_t i);
  template <class T>
  T& get(uint32_t i) {
    return *static_cast<T*>(at(i));
  }

  // Grows (or shrinks) to n elements. Running out of memory goes to the
  // program's out-of-memory handler and does not come back.
  int grow(uint32_t n);

  uint32_t capacity() const { return capacity_; }
  uint32_t element_size() const { return element_size_; }
  void* data() const { return data_; }
  int error() const { return error_; }

 private:
  void* fallback_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t element_size_ = 0;
  void* data_ = nullptr;
  int32_t error_ = 0;
  size_t room_ = 0;  // bytes allocated; the capacity is what callers see
};

// A stack of pointers; entry i (1 = bottom) lives in slot i.
class Stack {
 public:
  explicit Stack(int32_t size);

  int push(void* p);
  int pop();  // 1, or 0 when empty; read the entry with peek(0) first
  void* peek(int32_t i) const;  // 0 is the top
  int32_t depth() const { return depth_; }
  int empty() const { return depth_ == 0; }
  int32_t high_water() const { return high_water_; }

 private:
  int32_t depth_ = 0;
  mutable DArray slots_;
  int32_t high_water_ = 0;
};

// Plain-function forms used by the source scanner.
Stack* stack_create(int32_t size);
void stack_destroy(Stack* stack);
int stack_empty(Stack* stack);
int stack_push(Stack* stack, void* p);
int stack_pop(Stack* stack);
void* stack_peek(Stack* stack, int32_t i);
int32_t stack_depth(Stack* stack);
