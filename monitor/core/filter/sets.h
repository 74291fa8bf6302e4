// The monitor's filter sets: the current one, which decides on every call,
// and the pending one that "load_filter" made, which takes over at the next
// switch; and the message-kind filter, which may drop a call after them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "monitor/core/filter/filterset.h"
#include "monitor/core/filter/kinds.h"

class Control;
class ViewHost;

class FilterSets {
 public:
  // options: the Monitor's option word (its bit kMonFilterPending says
  // that a set is pending).
  FilterSets(FilterHost& host, std::uint32_t* options) : host_(host), options_(options) {}
  ~FilterSets();
  FilterSets(const FilterSets&) = delete;
  FilterSets& operator=(const FilterSets&) = delete;

  // The Monitor's option and message-kind words take over, with the bits
  // of the ones used so far.
  void adopt_words(std::uint32_t* options, std::uint32_t* kinds);

  // Parses the file into the pending set (a set pending before goes);
  // false, after the error reply, when it cannot be used.
  bool load_filter(const std::string& path);
  // The path of the set that goes: the current one at the next switch, or
  // else the pending one now; none when there is neither.
  std::optional<std::string> unload_filter();
  // With a set pending, the current one goes and the pending one takes over.
  void switch_filter();

  // The entry verdict of a call: the current set's, then the switch, then
  // the message kinds.
  void evaluate_entry(mdesc& message, CallDecision& decision);
  // The return verdict: the current set runs the call's exit actions, which
  // the call then forgets.
  void run_exit_actions(mdesc& message, CallDecision& decision);

  Filterset* current() const { return current_.get(); }
  Filterset* pending() const { return pending_.get(); }
  MessageKindFilter& kinds() { return kinds_; }

 private:
  bool pending_flag() const;
  void set_pending_flag(bool on);

  FilterHost& host_;
  std::uint32_t* options_;
  std::unique_ptr<Filterset> current_;
  std::unique_ptr<Filterset> pending_;
  MessageKindFilter kinds_;
};

// The filters' host over the controller: its error reply, the run's events
// and data views, and the calls of the run the Monitor follows.
class ControlFilterHost : public FilterHost {
 public:
  explicit ControlFilterHost(Control& control);
  ~ControlFilterHost() override;
  // The self-test queue, if one was made: the events manager empties it at
  // every batch end.
  SelfTest* existing_self_test() const { return self_test_.get(); }

  void error(const std::string& text) override;
  void information(const std::string& text) override;
  void globals_list() override;
  void autos_list(mdesc& message) override;
  void expanded_data(Observer& object) override;
  void showview(const std::string& view) override;
  void hideview(const std::string& view) override;
  SelfTest& self_test() override;
  MetaLineStore& meta_lines() override;
  void free_exit_actions() override;

 private:
  // The views' host of the followed run; null between runs.
  ViewHost* view_host();

  Control& control_;
  std::unique_ptr<SelfTest> self_test_;
  std::unique_ptr<MetaLineStore> meta_lines_;
};
