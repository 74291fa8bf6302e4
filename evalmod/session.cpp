/*
 * Holds the state of the running evaluation: begin resets it, output and error append to one
 * result text, and the error helpers format a message and mark the evaluation as failed.
 */
#include "evalmod/session.h"

#include "util/format.h"

Session& Session::current() {
  static Session session;
  return session;
}

// Discards the previous result text, so a caller has to read it before the next begin.
void Session::begin(std::uint32_t context) {
  context_ = context;
  classes_ = nullptr;
  result_.clear();
  failed_ = false;
  message_[0] = '\0';
}

void Session::error(const std::string& text) {
  result_ += text;
  failed_ = true;
}

void error_cannot(Session& s, const char* phrase) { s.error(string_printf("Cannot %s", phrase)); }

void error_not_defined(Session& s, const char* name) {
  s.error(string_printf("'%s' %s", name, "is not defined"));
}

void error_cannot_evaluate(Session& s, const char* word, const char* type) {
  s.error(string_printf("Cannot evaluate %s %s", word, type));
}

void error_cannot_evaluate(Session& s, const char* left, const char* op, const char* right) {
  s.error(string_printf("Cannot evaluate %s %s %s", left, op, right));
}
