// The Monitor's side of call tracking for the core's tests: what it is
// asked to do is recorded, the rest answers "no".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "monitor/core/mdesc.h"

// The Monitor's side, recorded.
struct RecordingHost : CallHost {
  bool step_into_requested() override { return step_into; }
  void clear_step_into() override { step_into = false; }
  bool stops_at_entries() override { return false; }
  bool validates_object_pointers() override { return false; }
  void evaluate_entry(mdesc&, CallDecision& decision) override { decision.keep = keep; }
  void run_exit_actions(mdesc&, CallDecision&) override {}
  void show_position(mdesc&) override {}
  void set_call_just_exited(bool) override {}
  void set_exit_stop(bool) override {}
  bool run_terminated() override { return false; }
  bool enter_source_mode(mdesc&) override { return false; }
  void report_stop(Breakpoint*, Observer*, bool) override {}
  void free_later(std::unique_ptr<mdesc> message) override { freed.push_back(std::move(message)); }
  void stack_mismatch(const char* name) override { mismatches.emplace_back(name); }
  void resolve_references(mdesc&) override {}
  void relate_object_arguments(mdesc& message) override { related.push_back(&message); }

  bool step_into = false;
  bool keep = true;
  std::vector<std::unique_ptr<mdesc>> freed;
  std::vector<std::string> mismatches;
  std::vector<mdesc*> related;
};
