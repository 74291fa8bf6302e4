// What the commands read and steer of the run that the breakpoint reactions
// follow: its call tracking, where the program stands, source view and the
// step-into request. The reactions own all of it; the commands reach it
// only through this, so that they are tested over hand-made stacks.
#pragma once

#include <memory>
#include <string>

class CallRun;
class Control;
struct LineEntry;
class Monitor;
class ReplyWriter;
class SourceFile;
class Thread;
class ValueFormatter;
class ViewHost;

class FollowedRun {
 public:
  virtual ~FollowedRun() = default;

  // The run's threads, their message stacks and the messages' ids.
  virtual CallRun& calls() = 0;
  // The full stack of a thread: its real frames, a followed call's from its
  // message.
  virtual void write_full_stack(Thread& thread, ReplyWriter& out) = 0;
  // The source file and line where the program stands (source view is on
  // from then on); false with the reason.
  virtual bool find_current_position(SourceFile*& file, LineEntry*& line, std::string& reason) = 0;
  virtual void source_view_off() = 0;
  // The next followed entry stops.
  virtual void request_step_into() = 0;
  // The data formatter, for values the user interface asks for.
  virtual ValueFormatter& data_values() = 0;
};

// The Monitor's run as the commands see it; valid while the Monitor follows
// one.
std::unique_ptr<FollowedRun> followed_run_of(Monitor& monitor);
// What the data views ask of the Monitor's run; valid while it follows one.
std::unique_ptr<ViewHost> view_host_of(Monitor& monitor, Control& control);
