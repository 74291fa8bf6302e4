// Name patterns: the user's wildcard texts ("RE"s) by which functions,
// classes and modules are excluded, and the pattern lists of the three
// tables.
//
// A pattern text becomes the anchored expression "^...$": '*' any text, '?'
// one character, '@' any number of the character before it; every other
// character keeps its meaning in the matcher's syntax (pattern.h). Texts and
// names may be of any length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ReplyWriter;

class NamePattern {
 public:
  explicit NamePattern(const char* text, bool case_fold = false);

  // The expression made from a pattern text.
  static std::string to_regex(const char* text);

  // A whole-name match (the name upper-cased first for a case-folding
  // pattern).
  bool matches(const char* name) const;

  // The text as given (upper-cased for a case-folding pattern).
  const std::string& text() const { return text_; }
  const std::string& regex() const { return regex_; }
  bool case_fold() const { return case_fold_; }

 private:
  std::string text_;
  std::string regex_;
  bool case_fold_;
};

// One table's patterns, in the order they were added.
class PatternList {
 public:
  PatternList() = default;
  PatternList(const PatternList&) = delete;
  PatternList& operator=(const PatternList&) = delete;

  void append(std::unique_ptr<NamePattern> pattern) { patterns_.push_back(std::move(pattern)); }
  NamePattern* add(const char* text, bool case_fold = false);

  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }
  NamePattern* at(std::size_t i) const { return patterns_[i].get(); }

  // The first pattern that matches name, or null.
  NamePattern* first_matching(const char* name) const;
  // The pattern whose stored text equals text exactly, or null.
  NamePattern* find_by_text(const char* text) const;
  // Takes the pattern out of the list and hands it over (null if absent).
  std::unique_ptr<NamePattern> unlink(NamePattern* pattern);
  // Every pattern that matches one of names moves, in order, to out.
  void move_matching(const std::vector<std::string>& names, PatternList& out);
  // Every pattern of from goes back to the end of this list.
  void move_back(PatternList& from);
  // The confirmation step before items covered by patterns are included:
  // the patterns that match one of names are taken out into broken; true
  // when there are none or the user interface confirms (the caller then
  // deletes them), false when it refuses (they are back at the end).
  bool confirm_removal(const std::vector<std::string>& names, PatternList& broken);

  // The filter database's pattern lines: each stored text and "\n".
  void write(std::FILE* stream) const;
  // "%s;" for each stored text, then "0".
  void list(ReplyWriter& out) const;

  void clear() { patterns_.clear(); }

 private:
  std::vector<std::unique_ptr<NamePattern>> patterns_;
};

// Whether pattern matches one of names.
bool matches_any(const NamePattern& pattern, const std::vector<std::string>& names);
