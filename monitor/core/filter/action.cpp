/*
 * Decides when one filter action repeats another, keeps such repeats out of action lists, and
 * renders actions and whole filters as text. append asks the actions already held whether the new
 * one repeats them, so the test runs from held to new and is not symmetric. print_filter joins the
 * expression's own print with the text of the actions in its lists.
 */
#include "monitor/core/filter/action.h"

#include <algorithm>

namespace {

constexpr const char* kShowWords[] = {"from", "to", "autos", "contents"};

std::string show_text(const ShowRlist& show) {
  if (show.kind == ShowRlist::kGlobals) return "show globals";
  std::string text;
  for (ShowRlist::Word word : show.words) {
    if (!text.empty()) text += '.';
    text += kShowWords[word];
  }
  return text;
}

void print_list(std::string& out, const ActionList& list) {
  out += std::to_string(list.kind()) + "{";
  for (const auto& action : list.actions()) out += ' ' + action->text() + ';';
  out += " }";
}

}  // namespace

bool Action::equals(const Action& later) const {
  if (type_ != later.type_) return false;
  switch (type_) {
    case kAdd:
    case kRemove:
    case kSelfTest:
    case kShowView:
    case kHideView:
    // Meta lines with different texts do different things.
    case kMeta:
      return text_ == later.text_;
    case kShow:
      if (show_.kind != later.show_.kind) return false;
      if (show_.kind == ShowRlist::kGlobals) return true;
      // A held path "from" makes "from.to" a repeat, since 1 <= 2 and the first words agree, but a
      // held "from.to" does not block "from". The size test must come first, or std::equal could
      // read past later's words.
      return show_.words.size() <= later.show_.words.size() &&
             std::equal(show_.words.begin(), show_.words.end(), later.show_.words.begin());
    default:
      return true;
  }
}

std::string Action::text() const {
  switch (type_) {
    case kLog: return "log";
    case kBreak: return "break";
    case kAdd: return "add " + text_;
    case kRemove: return "remove " + text_;
    case kShow: return show_text(show_);
    case kExclude: return "exclude";
    case kSelfTest: return text_;
    case kMeta: return "#" + text_;
    case kShowView: return "showview " + text_;
    case kHideView: return "hideview " + text_;
  }
  return {};
}

// On false the caller still owns action, which must not be null. A second log repeats the first,
// so log_count_ stays at 0 or 1.
bool ActionList::append(std::unique_ptr<Action>& action) {
  for (const auto& held : actions_) {
    if (held->equals(*action)) return false;
  }
  if (action->log()) ++log_count_;
  actions_.push_back(std::move(action));
  return true;
}

std::string print_filter(const Filter& filter) {
  std::string out = "Filter " + filter.name + " ";
  filter.expression->print(out);
  out += ' ';
  print_list(out, *filter.entry);
  if (filter.returns) {
    out += " returns: ";
    print_list(out, *filter.returns);
  }
  return out;
}
