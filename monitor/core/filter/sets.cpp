/*
 * Keeps the filter set that judges calls and passes what filter actions ask for on to the
 * controller. A loaded set waits in pending_, but it is the bit in the Monitor's option word that
 * makes the next switch happen, so a raised bit with no pending set means a switch to none. An
 * entry is judged by the current set, then the switch is made, then the message kinds are applied;
 * an exit runs the actions recorded on the message.
 */
#include "monitor/core/filter/sets.h"

#include "monitor/core/control.h"
#include "monitor/core/dataview.h"
#include "monitor/core/events.h"
#include "monitor/core/filter/metaline.h"
#include "monitor/core/filter/selftest.h"
#include "monitor/core/monitor.h"

FilterSets::~FilterSets() = default;

void FilterSets::adopt_words(std::uint32_t* options, std::uint32_t* kinds) {
  *options = (*options & ~kMonFilterPending) | (*options_ & kMonFilterPending);
  // The pending bit is read through the old word, so the pointer may change only after the copy
  // above. The new word keeps its other bits.
  options_ = options;
  kinds_.set_word(kinds);
}

bool FilterSets::pending_flag() const { return (*options_ & kMonFilterPending) != 0; }

void FilterSets::set_pending_flag(bool on) {
  if (on)
    *options_ |= kMonFilterPending;
  else
    *options_ &= ~kMonFilterPending;
}

bool FilterSets::load_filter(const std::string& path) {
  bool ok = false;
  // Parsed on the side, so a file that fails leaves the current set, the pending one and the flag
  // as they were.
  auto set = std::make_unique<Filterset>(path, host_, ok);
  if (!ok) return false;
  pending_ = std::move(set);
  set_pending_flag(true);
  return true;
}

std::optional<std::string> FilterSets::unload_filter() {
  // A current set that the next switch drops already is gone for the user.
  const bool current_going = current_ != nullptr && pending_flag() && pending_ == nullptr;
  // Only the flag is raised here. With A current and B pending, A's path is returned and B takes
  // over at the switch; with A alone the switch leaves no set, and a second unload before it
  // returns nothing.
  if (current_ != nullptr && !current_going) {
    set_pending_flag(true);
    return current_->path();
  }
  if (current_ == nullptr && pending_ != nullptr) {
    std::string path = pending_->path();
    // The path was copied first, as this destroys the set that holds it.
    pending_.reset();
    set_pending_flag(false);
    return path;
  }
  return std::nullopt;
}

void FilterSets::switch_filter() {
  if (!pending_flag()) return;
  // An empty pending_ makes current_ null, which is how an unload takes effect.
  current_ = std::move(pending_);
  set_pending_flag(false);
}

void FilterSets::evaluate_entry(mdesc& message, CallDecision& decision) {
  if (current_ != nullptr) current_->evaluate(message, decision);
  // Switching after the verdict lets the old set judge this call; the new one starts with the
  // next.
  switch_filter();
  kinds_.apply(message, decision);
}

void FilterSets::run_exit_actions(mdesc& message, CallDecision& decision) {
  if (message.exit_actions.empty()) return;
  // The record is the calls' own copy: actions may free message records.
  std::vector<Filter*> record;
  record.swap(message.exit_actions);
  // The message's list is empty by now, so its actions cannot run twice; without a current set
  // they are dropped.
  if (current_ != nullptr) current_->run_exit_actions(record, message, decision);
}

// --- the controller's host ---------------------------------------------------------------------

ControlFilterHost::ControlFilterHost(Control& control)
    : control_(control), meta_lines_(std::make_unique<MetaLineStore>(control.xdata())) {}

ControlFilterHost::~ControlFilterHost() = default;

// Passed through "%s" so that a percent sign in the text is not read as a format.
void ControlFilterHost::error(const std::string& text) { control_.error("%s", text.c_str()); }

void ControlFilterHost::information(const std::string& text) {
  control_.events().information("%s", text.c_str());
}

// The views that show actions write see the run as the Monitor follows it.
ViewHost* ControlFilterHost::view_host() { return control_.view_host(); }

void ControlFilterHost::globals_list() {
  if (ViewHost* host = view_host()) globals_list_event(control_.events(), *host);
}

void ControlFilterHost::autos_list(mdesc& message) {
  if (ViewHost* host = view_host()) autos_list_event(control_.events(), *host, message);
}

void ControlFilterHost::expanded_data(Observer& object) {
  if (ViewHost* host = view_host()) expanded_data_event(control_.events(), *host, control_.dataviews(), object);
}

void ControlFilterHost::showview(const std::string& view) { control_.events().showview(view.c_str()); }

void ControlFilterHost::hideview(const std::string& view) { control_.events().hideview(view.c_str()); }

SelfTest& ControlFilterHost::self_test() {
  // Made on first use. The events manager gets a plain pointer, while this host stays the owner.
  if (self_test_ == nullptr) {
    self_test_ = std::make_unique<SelfTest>();
    control_.events().set_self_test(self_test_.get());
  }
  return *self_test_;
}

MetaLineStore& ControlFilterHost::meta_lines() { return *meta_lines_; }

void ControlFilterHost::free_exit_actions() {
  Monitor* monitor = control_.monitor();
  if (monitor != nullptr && monitor->calls() != nullptr) monitor->calls()->threads().free_exit_actions();
}
