// The monitor's side as the filter tests and the evaluation fuzz target see
// it: a call host that asks for nothing, and a filter host that records
// what the filters tell the monitor.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/filter/filterset.h"
#include "monitor/core/filter/metaline.h"
#include "monitor/core/filter/selftest.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/objects.h"
#include "monitor/core/xdata.h"
#include "tests/util/temp_file.h"

namespace filter_test {

// A call host that only keeps what a message asks of it.
struct QuietCallHost : CallHost {
  bool step_into_requested() override { return false; }
  void clear_step_into() override {}
  bool stops_at_entries() override { return false; }
  bool validates_object_pointers() override { return false; }
  void evaluate_entry(mdesc&, CallDecision&) override {}
  void run_exit_actions(mdesc&, CallDecision&) override {}
  void show_position(mdesc&) override {}
  void set_call_just_exited(bool) override {}
  void set_exit_stop(bool) override {}
  bool run_terminated() override { return false; }
  bool enter_source_mode(mdesc&) override { return false; }
  void report_stop(Breakpoint*, Observer*, bool) override {}
  void free_later(std::unique_ptr<mdesc>) override {}
  void stack_mismatch(const char*) override {}
  void resolve_references(mdesc&) override {}
  void relate_object_arguments(mdesc&) override {}
};

// What the filters told the monitor, in order: "error:", "information:",
// and the records by name ("expanded_data:<object>", "autos_list:<function>",
// "showview:<view>" ...).
struct RecordingFilterHost : FilterHost {
  RecordingFilterHost(Xdata& xdata, ThreadList& threads, const std::string& folder)
      : threads(threads), folder(folder), meta_out(testutil::temp_file()), meta(xdata, meta_out) {}
  ~RecordingFilterHost() override {
    if (test_out != nullptr) std::fclose(test_out);
    if (meta_out != nullptr) std::fclose(meta_out);
  }

  void error(const std::string& text) override { told.push_back("error:" + text); }
  void information(const std::string& text) override { told.push_back("information:" + text); }
  void globals_list() override { told.emplace_back("globals_list"); }
  void autos_list(mdesc& m) override { told.push_back(std::string("autos_list:") + m.function_name()); }
  void expanded_data(Observer& o) override { told.push_back("expanded_data:" + o.naming().name); }
  void showview(const std::string& v) override { told.push_back("showview:" + v); }
  void hideview(const std::string& v) override { told.push_back("hideview:" + v); }
  SelfTest& self_test() override {
    if (test == nullptr) {
      test_out = testutil::temp_file();
      test = std::make_unique<SelfTest>(folder + "/monitor.st", test_out);
    }
    return *test;
  }
  MetaLineStore& meta_lines() override { return meta; }
  void free_exit_actions() override {
    ++frees;
    threads.free_exit_actions();
  }

  ThreadList& threads;
  std::string folder;
  std::vector<std::string> told;
  int frees = 0;
  std::FILE* test_out = nullptr;
  std::unique_ptr<SelfTest> test;
  std::FILE* meta_out;
  MetaLineStore meta;
};

}  // namespace filter_test
