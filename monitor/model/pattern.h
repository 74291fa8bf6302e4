// The pattern matcher: the system's own backtracking regular-expression
// engine, over one expression and one subject text.
//
// Expression elements: a character; '.' (any character); "[...]" classes
// with ranges and '^' negation; "(...)" groups with alternatives; "'...'"
// literal text; '|' alternatives; '^' and '$' anchors; "\<" and "\>" word
// edges; "\O" / "\o" case folding on / off; "\xHH", "\ooo" and the letter
// escapes \b \f \n \r \v \a \t; '?', '+', '*' after a character, '.', a class
// or a group.
//
// Matching is bounded: an expression that would take more than kMaxSteps
// steps (or nest deeper than kMaxDepth) against a subject is a runaway; it
// does not match and is reported through the fault hook.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Where the matcher reports a runaway: a fault record of source "pattern",
// its line and its printf format with the arguments. The matcher is linked
// by builds without a fault log too, so it never writes one itself: a
// program that has one installs it (vreport_fault); without a hook the
// report is dropped.
using PatternFaultHook = int (*)(const char* source, int line, const char* format, va_list args);
void set_pattern_fault_hook(PatternFaultHook hook);

class Pattern {
 public:
  static constexpr std::uint32_t kMaxSteps = 2000000;
  static constexpr int kMaxDepth = 200;

  // end_char ends the subject; -1: the first NUL, CR or LF does.
  Pattern(std::string_view expression, std::string_view subject, int end_char);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The same expression against another subject: the expression was parsed
  // once, when the pattern was made.
  void set_subject(std::string_view subject, int end_char);

  // Searches from the start of the subject: 1 with the start of the match
  // and its last character (start - 1 for an empty match), 0 when none.
  int match_first(std::size_t* start = nullptr, std::ptrdiff_t* last = nullptr);

  // True when the last search was given up at the step or depth bound.
  bool runaway() const { return runaway_; }
  // True when the expression could not be parsed (no search matches).
  bool malformed() const { return malformed_; }
  std::uint32_t steps() const { return steps_; }

  struct Node;
  struct Seq;

 private:
  long match_seq(const Seq& seq, std::size_t from, std::size_t s, int depth);
  long match_group(const Node& group, std::size_t s, int depth);
  bool match_one(const Node& node, std::size_t s, std::size_t* next, int depth);
  bool check_repeats(const Node& node, std::size_t s, std::size_t p, int depth);
  bool step(int depth);
  int at(std::size_t s) const;
  int fold(int c) const;

  std::string expression_;
  std::string subject_;
  std::size_t length_ = 0;  // where the subject ends
  Seq* top_ = nullptr;      // the alternatives of the whole expression
  bool folding_ = false;
  bool anchor_failed_ = false;
  bool runaway_ = false;
  bool malformed_ = false;
  bool stopped_ = false;
  std::uint32_t steps_ = 0;
};
