// A filter as the parser builds it: its name, its expression tree and its
// action lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/filter/expr.h"

// What "show" displays: the global data, or a path of show words.
struct ShowRlist {
  enum Kind : std::int32_t { kPath = 0, kGlobals = 1 };
  enum Word : std::int32_t { kFrom = 0, kTo = 1, kAutos = 2, kContents = 3 };
  Kind kind = kPath;
  std::vector<Word> words;
};

class Action {
 public:
  enum Type : std::int32_t {
    kLog = 1,
    kBreak = 2,
    kAdd = 3,
    kRemove = 4,
    kShow = 5,
    kExclude = 6,
    kSelfTest = 10,
    kMeta = 11,
    kShowView = 12,
    kHideView = 13,
  };

  explicit Action(Type type, std::string text = {}) : type_(type), text_(std::move(text)) {}
  explicit Action(ShowRlist show) : type_(kShow), show_(std::move(show)) {}

  Type type() const { return type_; }
  bool log() const { return type_ == kLog; }
  // The filter name of add and remove, the view of showview and hideview,
  // the self-test or meta text.
  const std::string& value() const { return text_; }
  const ShowRlist& show() const { return show_; }

  // Whether later, appended to a list that holds this action, repeats it.
  // A show path repeats when this one's words begin later's.
  bool equals(const Action& later) const;
  // The action as the "Duplicate action" message names it.
  std::string text() const;

 private:
  Type type_;
  std::string text_;
  ShowRlist show_;
};

class ActionList {
 public:
  enum Kind : std::uint8_t { kUnmarked = 0, kEntry = 1, kReturn = 2 };

  // False, and the action is not taken, when the list already holds an
  // action it repeats.
  bool append(std::unique_ptr<Action>& action);

  const std::vector<std::unique_ptr<Action>>& actions() const { return actions_; }
  int log_count() const { return log_count_; }
  Kind kind() const { return kind_; }
  void set_kind(Kind kind) { kind_ = kind; }

 private:
  std::vector<std::unique_ptr<Action>> actions_;
  int log_count_ = 0;
  Kind kind_ = kUnmarked;
};

struct Filter {
  std::string name;
  ExprPtr expression;
  std::unique_ptr<ActionList> entry;
  std::unique_ptr<ActionList> returns;  // null when the filter has none
  // An add or remove action chose the filter to change lists once the
  // current verdict is over.
  bool change_mark = false;
  // Calls on which the expression held since the filter last changed lists.
  std::int32_t match_count = 0;
};

// A one-line dump of a filter: name, expression, entry list, return list.
std::string print_filter(const Filter& filter);
