// A filter set: the monitor's form of one filter file. Its filters stand in
// two lists, the active ones evaluated on every call and the passive ones
// waiting for an add action; a filter whose expression holds counts the
// match and carries out its actions, its return actions kept with the call
// until it returns.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/filter/action.h"
#include "monitor/core/filter/parse.h"
#include "monitor/core/mdesc.h"

class MetaLineStore;
class Observer;
class SelfTest;

// What filters need of the monitor: its error reply and Information events,
// the records of the show actions, the self-test queue, the meta-line store
// and the exit-action records that calls keep.
class FilterHost {
 public:
  virtual ~FilterHost() = default;
  // The error reply's text, plain (a "%" in it is no directive).
  virtual void error(const std::string& text) = 0;
  virtual void information(const std::string& text) = 0;
  virtual void globals_list() = 0;
  virtual void autos_list(mdesc& message) = 0;
  virtual void expanded_data(Observer& object) = 0;
  virtual void showview(const std::string& view) = 0;
  virtual void hideview(const std::string& view) = 0;
  // Made on first use; it lives as long as the monitor.
  virtual SelfTest& self_test() = 0;
  virtual MetaLineStore& meta_lines() = 0;
  // Every call of every thread forgets its exit actions (their filters are
  // about to go).
  virtual void free_exit_actions() = 0;
};

class Filterset : public FilterParseTarget {
 public:
  using FilterList = std::list<std::unique_ptr<Filter>>;

  // Loads, checks and activates the file; ok is false (after the error
  // reply) when the set cannot be used.
  Filterset(const std::string& path, FilterHost& host, bool& ok);
  ~Filterset() override;
  Filterset(const Filterset&) = delete;
  Filterset& operator=(const Filterset&) = delete;

  // The entry verdict of a call.
  void evaluate(mdesc& message, CallDecision& decision);
  // The return verdict: the return actions of the filters the call kept.
  void run_exit_actions(const std::vector<Filter*>& record, mdesc& message, CallDecision& decision);

  // The first filter of that name, passive ones first; null when none.
  Filter* find_filter(const std::string& name) const;

  const std::string& path() const { return path_; }
  const FilterList& active() const { return active_; }
  const FilterList& passive() const { return passive_; }

  // --- the parse
  bool add_initial_name(const std::string& name) override;
  bool add_filter(std::unique_ptr<Filter> filter) override;
  void report_error(const std::string& text) override;

 private:
  bool load();
  bool check();
  void activate();
  void execute(const Action& action, mdesc& message, CallDecision& decision);
  void run_list(const ActionList& list, mdesc& message, CallDecision& decision);
  void show(const ShowRlist& show, mdesc& message);
  // Marks the first filter of that name in list; false when there is none.
  bool mark(FilterList& list, const std::string& name);
  void apply_changes(FilterList& from, FilterList& to, const char* word);
  void apply_all_changes();

  FilterHost& host_;
  std::string path_;
  std::vector<std::string> initial_;
  FilterList passive_;
  FilterList active_;
  const mdesc* current_ = nullptr;
  bool reporting_ = false;
  int position_ = 0;  // 0 at a call's entry, 1 at its return
  bool decided_ = false;  // evaluated on a call
};
