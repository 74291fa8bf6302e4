/*
 * Puts the Monitor's run behind the two interfaces that the commands and the data views use. Both
 * adapters hold references and forward each question to the Monitor or the controller when it is
 * asked, so they must not outlive either. The two functions at the end hand them out as owned
 * pointers.
 */
#include "monitor/core/followed.h"

#include "monitor/core/dataview.h"
#include "monitor/core/monitor.h"
#include "monitor/model/model.h"

namespace {

class MonitorRun : public FollowedRun {
 public:
  explicit MonitorRun(Monitor& monitor) : monitor_(monitor), values_(monitor.data_formatter()) {}
  // Needs a followed run: the calls pointer is used without a test for null.
  CallRun& calls() override { return *monitor_.calls(); }
  void write_full_stack(Thread& thread, ReplyWriter& out) override { monitor_.write_full_stack(thread, out); }
  bool find_current_position(SourceFile*& file, LineEntry*& line, std::string& reason) override {
    return monitor_.find_current_position(file, line, reason);
  }
  void source_view_off() override { monitor_.source_view_off(); }
  void request_step_into() override { monitor_.request_step_into(); }
  ValueFormatter& data_values() override { return values_; }

 private:
  Monitor& monitor_;
  DataValueFormatter values_;
};

class MonitorViews : public ViewHost {
 public:
  explicit MonitorViews(Monitor& monitor, Control& control) : monitor_(monitor), control_(control) {}
  bool stopped_at_break() override { return monitor_.stopped_at_break() != 0; }
  mdesc* message(std::uint32_t id) override {
    // Unlike MonitorRun::calls(), this can be asked when no calls are tracked; the id then names
    // no message and the answer is null.
    return monitor_.calls() != nullptr ? monitor_.calls()->message_ids().find(id) : nullptr;
  }
  mdesc* position_message() override { return monitor_.position_message(); }
  RunObjects* run_objects() override { return control_.run_objects(); }
  ProgramModel* model() override { return program_model(); }
  Formatter& data_formatter() override { return monitor_.data_formatter(); }

 private:
  Monitor& monitor_;
  Control& control_;
};

}  // namespace

std::unique_ptr<ViewHost> view_host_of(Monitor& monitor, Control& control) {
  return std::make_unique<MonitorViews>(monitor, control);
}

std::unique_ptr<FollowedRun> followed_run_of(Monitor& monitor) { return std::make_unique<MonitorRun>(monitor); }
