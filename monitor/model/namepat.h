// Name patterns: the user's wildcard texts ("RE"s) by which functions,
// classes and modules are excluded.
//
// A pattern text becomes the anchored expression "^...$": '*' any text, '?'
// one character, '@' any number of the character before it; every other
// character keeps its meaning in the matcher's syntax (pattern.h). Texts and
// names may be of any length.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Pattern;

class NamePattern {
 public:
  explicit NamePattern(const char* text, bool case_fold = false);
  ~NamePattern();
  NamePattern(const NamePattern&) = delete;
  NamePattern& operator=(const NamePattern&) = delete;

  // The expression made from a pattern text.
  static std::string to_regex(const char* text);

  // A whole-name match (the name upper-cased first for a case-folding
  // pattern).
  bool matches(const char* name) const;
  // A text of stars alone: every name matches.
  bool matches_every_name() const { return every_name_; }

  // The text as given (upper-cased for a case-folding pattern).
  const std::string& text() const { return text_; }
  const std::string& regex() const { return regex_; }
  bool case_fold() const { return case_fold_; }

 private:
  std::string text_;
  std::string regex_;
  bool case_fold_;
  bool every_name_;
  // The expression is parsed once; each match gives it its subject.
  std::unique_ptr<Pattern> compiled_;
};

// Whether pattern matches one of names.
bool matches_any(const NamePattern& pattern, const std::vector<std::string>& names);
