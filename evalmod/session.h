// The state of one evaluation. One evaluation runs at a time, as the module
// that calls the evaluator expects, so there is one session.
#pragma once

#include <cstdint>
#include <string>

#include "util/dllist.h"

class Session {
 public:
  static constexpr std::size_t kBufferSize = 512;

  static Session& current();

  void begin(std::uint32_t context);

  std::uint32_t context() const { return context_; }
  DllList* classes() const { return classes_; }
  void set_classes(DllList* classes) { classes_ = classes; }

  // Normal output, appended unchanged.
  void output(const std::string& text) { result_ += text; }
  // An error text: appended the same way, and the evaluation has failed.
  void error(const std::string& text);

  const std::string& result() const { return result_; }
  bool failed() const { return failed_; }

  // The buffer the type interface writes a display text into.
  char* message() { return message_; }

 private:
  std::uint32_t context_ = 0;
  DllList* classes_ = nullptr;
  std::string result_;
  bool failed_ = false;
  char message_[kBufferSize] = {};
};

// The error texts of the operators and of name resolution.
void error_cannot(Session& s, const char* phrase);                         // "Cannot %s"
void error_not_defined(Session& s, const char* name);                     // "'%s' %s"
void error_cannot_evaluate(Session& s, const char* word, const char* type);  // "Cannot evaluate %s %s"
void error_cannot_evaluate(Session& s, const char* left, const char* op, const char* right);
