/*
 * Turns a filter file into two lists and runs the filters on calls. Loading puts each filter in
 * the passive list, the check then resolves the names, and activation moves the starting filters
 * to the active list. At a call's entry the active filters are tried in list order; those that
 * hold run their entry actions, and those with return actions are recorded in the message for
 * run_exit_actions. Add and remove actions only set change_mark, and the lists themselves change
 * in apply_all_changes once the actions are done.
 */
#include "monitor/core/filter/filterset.h"

#include <cstdio>

#include "monitor/core/filter/metaline.h"
#include "monitor/core/filter/selftest.h"
#include "monitor/core/objects.h"
#include "util/format.h"

namespace {

// Indexed by position_ for the word and by position_ + 2 for the arrow: 0 gives "call" and "->", 1
// gives "return" and "<-".
constexpr const char* kPositions[] = {"call", "return", "->", "<-"};

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

const char* object_name(const Observer* o) { return o != nullptr ? o->naming().name.c_str() : ""; }

Filter* first_named(const Filterset::FilterList& list, const std::string& name) {
  for (const auto& f : list) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

}  // namespace

// The order matters: check runs only on a file that parsed, and activate relies on names that
// check has found. Reporting is switched on last, so the initial activation sends no Information
// events.
Filterset::Filterset(const std::string& path, FilterHost& host, bool& ok) : host_(host), path_(path) {
  ok = load() && check();
  if (!ok) return;
  activate();
  reporting_ = true;
}

Filterset::~Filterset() {
  // No call may keep a filter of this set past it. Only the set that
  // decided on calls put filters into their records; a set that never did
  // leaves the current set's records alone.
  if (decided_) host_.free_exit_actions();
}

bool Filterset::load() {
  std::FILE* file = std::fopen(path_.c_str(), "r");
  if (file == nullptr) {
    host_.error(string_printf("Failed to open %s", path_.c_str()));
    return false;
  }
  const int result = filter_parse(file, *this);
  std::fclose(file);
  return result == 0;
}

// Stops at the first name that cannot be resolved and reports it. Walking passive_ alone covers
// the whole file, because nothing has been activated yet. A missing action list counts as correct.
bool Filterset::check() {
  std::string message;
  auto names_a_filter = [&](const ActionList* list) {
    if (list == nullptr) return true;
    for (const auto& a : list->actions()) {
      if ((a->type() == Action::kAdd || a->type() == Action::kRemove) && find_filter(a->value()) == nullptr) {
        message = string_printf("filter %s not specified", a->value().c_str());
        return false;
      }
    }
    return true;
  };
  for (const auto& f : passive_) {
    if (f->expression->check(*this, message) == 0 || !names_a_filter(f->entry.get()) ||
        !names_a_filter(f->returns.get())) {
      host_.error(message);
      return false;
    }
  }
  for (const std::string& name : initial_) {
    if (find_filter(name) == nullptr) {
      host_.error(string_printf("initial filter %s not specified", name.c_str()));
      return false;
    }
  }
  return true;
}

// Without initial names the first filter of the file starts active. Otherwise the named ones are
// marked and then moved in file order, not in the order of the names: with filters a, b, c and
// initial names c, a, the active list becomes a, c.
void Filterset::activate() {
  if (initial_.empty()) {
    if (!passive_.empty()) passive_.front()->change_mark = true;
  } else {
    for (const std::string& name : initial_) {
      if (Filter* f = first_named(passive_, name)) f->change_mark = true;
    }
  }
  apply_all_changes();
}

Filter* Filterset::find_filter(const std::string& name) const {
  if (Filter* f = first_named(passive_, name)) return f;
  return first_named(active_, name);
}

bool Filterset::add_initial_name(const std::string& name) {
  for (const std::string& held : initial_) {
    if (held == name) return false;
  }
  initial_.push_back(name);
  return true;
}

// A duplicate is destroyed on return, since the set never takes it over from the parameter.
bool Filterset::add_filter(std::unique_ptr<Filter> filter) {
  if (find_filter(filter->name) != nullptr) return false;
  passive_.push_back(std::move(filter));
  return true;
}

void Filterset::report_error(const std::string& text) { host_.error(text); }

void Filterset::evaluate(mdesc& message, CallDecision& decision) {
  decided_ = true;
  position_ = 0;
  current_ = &message;
  for (const auto& f : active_) {
    if (f->expression->evaluate(*this, message) == 0) continue;
    ++f->match_count;
    run_list(*f->entry, message, decision);
    // The raw pointer stays good when the filter later changes lists, because splice moves the
    // list node and leaves the Filter where it is. It ends only with the set, whose destructor
    // therefore clears the records.
    if (f->returns != nullptr) message.exit_actions.push_back(f.get());
  }
  // Changes wait until the loop is over. Moving a filter during the loop would carry the iterator
  // into the other list. It also means that a filter removed by an earlier one is still evaluated
  // for this call, and an added one first counts on the next.
  apply_all_changes();
}

void Filterset::run_exit_actions(const std::vector<Filter*>& record, mdesc& message, CallDecision& decision) {
  for (Filter* f : record) {
    if (f->returns != nullptr) run_list(*f->returns, message, decision);
  }
  // Position and call are set before the changes are applied, because the Information text is
  // built from them.
  position_ = 1;
  current_ = &message;
  apply_all_changes();
}

void Filterset::run_list(const ActionList& list, mdesc& message, CallDecision& decision) {
  for (const auto& a : list.actions()) execute(*a, message, decision);
}

// The decision only moves one way here: stop is only set and keep only cleared, so a later filter
// cannot undo an earlier break or exclude.
void Filterset::execute(const Action& action, mdesc& message, CallDecision& decision) {
  switch (action.type()) {
    case Action::kLog: break;
    case Action::kBreak: decision.stop = true; break;
    case Action::kExclude: decision.keep = false; break;
    // Only the passive list is searched, so adding a filter that is already active changes nothing
    // and sends the Information event.
    case Action::kAdd:
      if (!mark(passive_, action.value()))
        host_.information(
            string_printf("Failed to find passive filter %s when trying to add it", action.value().c_str()));
      break;
    case Action::kRemove:
      if (!mark(active_, action.value()))
        host_.information(
            string_printf("Failed to find passive filter %s when trying to remove it", action.value().c_str()));
      break;
    case Action::kShow: show(action.show(), message); break;
    case Action::kSelfTest: host_.self_test().add_test(action.value(), &message); break;
    // The "#" is put back in front because the store compares whole lines: the value "store" must
    // arrive as "#store".
    case Action::kMeta: host_.meta_lines().process("#" + action.value()); break;
    case Action::kShowView: host_.showview(action.value()); break;
    case Action::kHideView: host_.hideview(action.value()); break;
  }
}

void Filterset::show(const ShowRlist& show, mdesc& message) {
  if (show.kind == ShowRlist::kGlobals) {
    host_.globals_list();
    return;
  }
  if (show.words.empty()) return;
  const bool from = show.words[0] == ShowRlist::kFrom;
  MessageStack& stack = message.run().stack();
  // Autos need at least two messages on the stack; "from" takes entry 1 and the other side entry
  // 0. A call that has exited or has no function shows nothing.
  if (show.words.size() > 1 && show.words[1] == ShowRlist::kAutos) {
    if (stack.count() <= 1) return;
    mdesc* m = stack.get(from ? 1 : 0);
    if (m != nullptr && m->exited == 0 && m->function != nullptr) host_.autos_list(*m);
    return;
  }
  mdesc* top = stack.top();
  if (top == nullptr) return;
  Observer* o = from ? top->source : top->target;
  // The global object is left out, as is a null source or target.
  if (o != nullptr && o != &message.run().objects().global()) host_.expanded_data(*o);
}

bool Filterset::mark(FilterList& list, const std::string& name) {
  Filter* f = first_named(list, name);
  if (f != nullptr) f->change_mark = true;
  return f != nullptr;
}

// Moves each marked filter to the end of the other list, so a newly added filter is evaluated
// after those already active. The mark and the match count start afresh with every move.
void Filterset::apply_changes(FilterList& from, FilterList& to, const char* word) {
  for (auto it = from.begin(); it != from.end();) {
    Filter& f = **it;
    if (!f.change_mark) {
      ++it;
      continue;
    }
    if (reporting_ && current_ != nullptr) {
      host_.information(string_printf("filter %s %s on %s [%s %s %s %s]", f.name.c_str(), word,
                                      kPositions[position_], object_name(current_->source),
                                      kPositions[position_ + 2], object_name(current_->target),
                                      or_empty(current_->function_name())));
    }
    f.change_mark = false;
    f.match_count = 0;
    // The successor is taken before the splice, since afterwards the iterator walks the list the
    // filter has moved to.
    auto next = std::next(it);
    to.splice(to.end(), from, it);
    it = next;
  }
}

// A filter added by the first pass has lost its mark by then, so the second pass does not send it
// straight back.
void Filterset::apply_all_changes() {
  apply_changes(passive_, active_, "added");
  apply_changes(active_, passive_, "removed");
}
