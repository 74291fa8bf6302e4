// The pattern filters of the function, class and module tables: a table's
// list of name patterns, and what adding, removing and clearing patterns does
// to the items of the table, written once for the three.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/namepat.h"
#include "monitor/model/reply.h"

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

// A table's filter. Table derives from NameFilter<Table, Item> and gives
// it, for its items:
//   static constexpr bool kFoldCase        patterns compare upper-cased
//   std::vector<Item*> all()               the items, in walk order
//   const char* filter_name(Item*)         the name that patterns match
//   bool filter_excluded(Item*)
//   void filter_exclude(Item*, bool)
//   void filter_list_match(ReplyWriter&, Item*)   a record of list_matching_re
//   std::vector<std::string> filter_names(ids)    the names remove_res_covering
//                                          keeps (ids as the command gives them)
//   void filter_missing(const char* text)  the fault record of remove_re
//   bool filter_placeholder(Item*)         made by a filter database
//   void filter_drop(Item*)                takes a placeholder out, destroys it
//   void filter_clear_exclusions()
template <class Table, class Item>
class NameFilter {
 public:
  PatternList& patterns() { return patterns_; }

  // A new pattern excludes the items it matches.
  void add_re(const char* text) {
    NamePattern* pattern = patterns_.add(text, Table::kFoldCase);
    for (Item* item : table().all())
      if (!table().filter_excluded(item) && pattern->matches(table().filter_name(item)))
        table().filter_exclude(item, true);
  }

  // The pattern of that text goes; the items it excluded that no other
  // pattern covers are included again.
  void remove_re(const char* text) {
    std::unique_ptr<NamePattern> pattern = patterns_.unlink(patterns_.find_by_text(text));
    if (!pattern) {
      table().filter_missing(text);
      return;
    }
    for (Item* item : table().all()) {
      if (!table().filter_excluded(item)) continue;
      const char* name = table().filter_name(item);
      if (pattern->matches(name) && patterns_.first_matching(name) == nullptr)
        table().filter_exclude(item, false);
    }
  }

  // Before the items named by ids are included: the patterns that cover
  // them go, once the user interface confirms.
  bool remove_res_covering(const std::vector<std::string>& ids) {
    PatternList broken;
    return patterns_.confirm_removal(table().filter_names(ids), broken);
  }

  void list_matching_re(ReplyWriter& out, const char* text) {
    NamePattern pattern(text, Table::kFoldCase);
    for (Item* item : table().all()) {
      if (out.full()) break;
      if (pattern.matches(table().filter_name(item))) table().filter_list_match(out, item);
    }
    out.tail("0");
  }

  bool filters_active() {
    if (!patterns_.empty()) return true;
    for (Item* item : table().all())
      if (table().filter_excluded(item)) return true;
    return false;
  }

  // Patterns, exclusions and the filter database's placeholders go.
  void clear_filters() {
    for (Item* item : table().all())
      if (table().filter_placeholder(item)) table().filter_drop(item);
    table().filter_clear_exclusions();
    patterns_.clear();
  }

 protected:
  PatternList patterns_;

 private:
  Table& table() { return static_cast<Table&>(*this); }
};
