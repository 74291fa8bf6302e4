// The monitor's controller: its state, option word, table sizes, monitor.ini
// keys, the "configure" command, and the information and error reporters.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/core/link.h"
#include "monitor/core/xdata.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/model/fdb.h"
#include "monitor/model/registry.h"
#include "monitor/model/options.h"
#include "monitor/model/services.h"
#include "util/config.h"
#include "util/fault.h"

enum ControlState : int32_t {
  kStateConstructed = 0,
  kStateStarted = 1,  // cycle started, program not loaded
  kStateLoading = 2,
  kStateLoaded = 3,
  kStateRunning = 4,
  kStateStopRequested = 5,
  kStateCompleted = 6,
  kStateTerminated = 7,
};

// Run modes set by the go commands.
enum RunMode : uint32_t { kRunStep = 0, kRunRun = 1, kRunInto = 2, kRunOutof = 3 };

// The words of other parts of the monitor that "configure" and monitor.ini
// switch. Each owner points its entry at its own word when it is made; until
// then the controller keeps one, with the owner's initial value.
struct SwitchedWords {
  uint32_t* event_format;  // event formatter
  uint32_t* data_format;   // data formatter
  uint32_t* class_table;   // class-table flags
  uint32_t* monitor;       // Monitor options
  uint32_t* message_kind;  // message-kind filter
  uint32_t* observer;      // observer options
};

// The out-of-memory path while no controller exists: the fault record, then
// exit code 1 (there is no user interface to tell).
[[noreturn]] void out_of_memory_before_control(Link& link);

class BreakpointSet;
class Control;
class ControlFilterHost;
class Dataview;
class DataviewRegistry;
class DebugPort;
class EventManager;
class ExeinfoList;
class FilterSets;
class FollowedRun;
class HiddenTable;
class Monitor;
class NTFrame;
class NTInferior;
class ProgramModel;
class RunObjects;
class SourceScanner;
class ViewHost;

// What a run does at the debugged program's breakpoints and faults. The
// cycle calls start_run once the process has started and the model stands
// at its load addresses, end_run once the process has ended.
class RunReactions {
 public:
  virtual ~RunReactions() = default;
  virtual void start_run(NTInferior& inferior) = 0;
  virtual void end_run() = 0;
  // A breakpoint of the run's set was hit; EIP stands on its address.
  virtual void breakpoint_hit(NTFrame& frame) = 0;
  // A fatal exception; the run ends after it.
  virtual void exception(NTFrame& frame) = 0;
};

// Reactions that follow nothing: every hit is stepped over with the byte
// its breakpoint replaced, so that the program runs on to its end.
class StepOverReactions : public RunReactions {
 public:
  void start_run(NTInferior& inferior) override { inferior_ = &inferior; }
  void end_run() override { inferior_ = nullptr; }
  void breakpoint_hit(NTFrame& frame) override;
  void exception(NTFrame&) override {}

 private:
  NTInferior* inferior_ = nullptr;
};

// The core's side of the executable list: the controller's reporters and
// the program model's module list.
class CoreExeinfoHost : public ExeinfoHost {
 public:
  explicit CoreExeinfoHost(Control& control) : control_(control) {}
  void information(const char* text) override;
  void set_error(const char* text) override;
  void create_module_table() override;
  Module* last_module() override;
  Module* module_after(Module* module) override;
  void relocate_module(Module* module, std::int32_t delta, exeinfo& executable) override;
  void load_modules() override;
  void plant_entry_breakpoints() override;

 private:
  Control& control_;
};

// The core's side of the program model's uplink. Error replies and the
// question about broken patterns are the controller's; the events go to the
// event layer given with set_events, and are dropped while there is none,
// as they are for a model without an uplink.
class CoreUplink : public ModelUplink {
 public:
  explicit CoreUplink(Control& control) : control_(control) {}
  void set_events(ModelUplink* events) { events_ = events; }

  void error(const char* text) override;
  bool confirm_removal(PatternList& broken) override;
  void sourceline_event(SourceFile* file, LineEntry* entry) override;
  void information_event(const char* text) override;
  void break_event() override;
  void warning_event(int number, const char* text) override;

 private:
  Control& control_;
  ModelUplink* events_ = nullptr;
};

class Control {
 public:
  // Writes the list of functions whose names match pattern into stream (the
  // transfer file).
  using FunctionListWriter = void (*)(std::FILE* stream, const char* pattern);

  Control(int mode, Xdata& xdata);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // --- start-up and the cycle ---------------------------------------------
  void initialise(int argc, char** argv);
  void connect(int argc, char** argv);
  void run();
  void cleanup();
  // The out-of-memory path: tells the user interface and ends the process.
  [[noreturn]] void out_of_memory();
  // The user interface's window has gone while the monitor waited or the
  // program ran: the fault record, and the process ends with code 1 (the
  // debugged program ends with it).
  [[noreturn]] void peer_lost();

  // --- reporters ------------------------------------------------------------
  void error(const char* format, ...) UTIL_PRINTF(2, 3);
  void information(const char* format, ...) UTIL_PRINTF(2, 3);

  // --- run state ------------------------------------------------------------
  void set_executable(const char* path) {
    executable_ = path;
    has_executable_ = true;
  }
  const std::string* parameters() const { return parameters_ ? &*parameters_ : nullptr; }
  void set_parameters(const char* text) { parameters_ = text; }
  int32_t runs() const { return runs_; }
  int32_t run_index() const { return run_index_; }
  int32_t attach_id() const { return attach_id_; }
  // The "load_attach" text is the executable, ';' and the process id: the
  // id goes, blanks stand in its place.
  void parse_attach_id();
  // The source scanner the model asks for new-statements and class
  // declarations (the monitor's own build of it).
  void set_source_scanner(SourceScanner* scanner);
  void add_options(uint32_t bits) { *options_ |= bits; }
  void clear_options(uint32_t bits) { *options_ &= ~bits; }
  // The run's list of executables: the one a reader installed, else the
  // controller's own (which the readers then find).
  ExeinfoList& executables();
  void set_run_mode(uint32_t mode) { run_mode_ = mode; }
  void set_reapply_pending(uint32_t pending) { reapply_pending_ = pending; }
  // "unload": the cycle ends once the program is stopped (before a program
  // is loaded, the monitor ends at once).
  void mark_terminated();
  // Stops the running program.
  void stop_program();
  // "terminate" during a wait: asks the cycle to stop the program, or tells
  // the user interface why there is nothing to stop.
  void request_stop();

  // --- the run ----------------------------------------------------------------
  // At most this many runs of one program.
  static constexpr int32_t kMaxRuns = 999;
  // The operating system's debugging interface the runs start their
  // processes through (null: no run can start).
  void set_debug_port(DebugPort* port) { port_ = port; }
  // Who reacts to the program's breakpoints and faults (null: the
  // step-over reactions).
  void set_reactions(RunReactions* reactions) { reactions_ = reactions; }
  RunReactions& reactions() { return reactions_ != nullptr ? *reactions_ : step_over_; }
  // The runs follow the program's calls and objects through the Monitor
  // (the monitors do; without it every hit is stepped over).
  void follow_calls();
  // The Monitor while a program runs under it, else null: the state a
  // stopped program's commands read (stopped at a break, the position
  // message, the main thread's messages).
  Monitor* monitor() const;
  // The Monitor whether or not a program runs under it.
  Monitor& breakpoint_reactions() { return *monitor_; }
  // The program model the controller made.
  ProgramModel& model() { return *model_; }
  EventManager& events() { return *events_; }
  // The object records of the current run (null between runs).
  RunObjects* run_objects() const { return run_objects_.get(); }
  // The filter sets and the message-kind filter, and their host.
  FilterSets& filters() { return *filters_; }
  ControlFilterHost& filter_host() { return *filter_host_; }
  // The run's object records: the cycle makes them at each run's start;
  // tests bring their own.
  void set_run_objects(std::unique_ptr<RunObjects> objects);
  // What the commands read of the run the breakpoint reactions follow: the
  // Monitor's while it follows one (null while it follows none), unless a
  // test set its own.
  FollowedRun* followed() const;
  void set_followed(FollowedRun* followed) { followed_ = followed; }
  // "ready" (unless after load_core) and "loaded".
  void send_ready();
  // Starts one run's process and moves the model to it: false when the
  // process cannot be started.
  bool load_program();
  // Runs the program under the debugger until it has ended or was stopped.
  void run_program();

  // --- data views ------------------------------------------------------------
  DataviewRegistry& dataviews() { return *dataviews_; }
  // Between runs: the run's views go, and their ids name nothing from then
  // on (the ids of every registry come from one source).
  void renew_dataviews();
  // What answers the views about the followed run: the Monitor's while it
  // follows one, unless a test set its own (null: the controller's own
  // state stands in).
  void set_view_host(ViewHost* host) { view_host_ = host; }
  ViewHost* view_host() const;

  // --- exclusions and the filter database ------------------------------------
  // After every change of the exclusions. At a break the breakpoints follow
  // at the next go command; while the program runs free at once, unless
  // events are blocked (unblock_events then brings them in line).
  void apply_exclusions();
  // Drops the breakpoints of excluded functions and plants those of included
  // ones. Without a run whose breakpoints there are to change, the re-apply
  // stays pending for the run.
  int reapply_breakpoints();
  uint32_t reapply_pending() const { return reapply_pending_; }
  // Whether the program stands at a break, as the breakpoint reactions set it.
  bool stopped_at_break() const { return stopped_at_break_; }
  void set_stopped_at_break(bool stopped) { stopped_at_break_ = stopped; }
  // Forgets every exclusion, stop and hidden item.
  void clear_filters();
  // Writes the filter database under its name; false with the error reply
  // "Failed to open %s" or "Failed to write %s" (the old file is kept).
  bool save_fdb();
  // Opens the file at path and, only once it is open, takes its name as the
  // filter database's, clears the filters and reads them from it; false with
  // the error reply "Failed to open %s" and nothing changed.
  bool open_fdb(const char* path);
  // The "broken_REs_are" question: true when the user interface confirms
  // that the patterns go.
  bool ask_about_broken_REs(PatternList& broken);

  const std::string* fdb_name() const { return fdb_name_ ? &*fdb_name_ : nullptr; }
  void set_fdb_name(const char* name) { fdb_name_ = name; }
  void clear_fdb_name() { fdb_name_.reset(); }
  HiddenTable& hidden_classes() { return *hidden_classes_; }
  HiddenTable& hidden_objects() { return *hidden_objects_; }
  // The uplink that the program models get.
  CoreUplink& uplink() { return uplink_; }
  // Replaces the model's writer of the filter database (tests).
  void set_fdb_writer(FdbWriter writer) { fdb_writer_ = writer; }

  // --- configuration --------------------------------------------------------
  void read_configuration();
  // The "configure" command's option pairs.
  void configure(const char* text);
  const std::string& find_monitor_ini();

  // --- state ----------------------------------------------------------------
  int32_t state() const { return state_; }
  void set_state(int32_t state) { state_ = state; }
  uint32_t run_mode() const { return run_mode_; }
  uint32_t* options() const { return options_.get(); }
  bool option(uint32_t bit) const { return (*options_ & bit) != 0; }
  const TableSizes& table_sizes() const { return sizes_; }
  SwitchedWords& switched_words() { return words_; }
  // The formatters' own option words take over from the ones kept here,
  // with what monitor.ini and "configure" switched so far.
  void adopt_format_words(uint32_t* event_format, uint32_t* data_format);
  const std::vector<std::string>& excluded_warnings() const { return excluded_warnings_; }
  bool catch_crashes() const { return catch_crashes_ != 0; }
  const std::string* executable() const { return has_executable_ ? &executable_ : nullptr; }
  const std::string& transfer_path() const { return transfer_path_; }
  Config* configuration() const { return config_.get(); }
  Xdata& xdata() const { return xdata_; }

  // Replaces the program model as the source of "list_functions" (tests).
  void set_function_list_writer(FunctionListWriter writer) { function_list_writer_ = writer; }
  FunctionListWriter function_list_writer() const { return function_list_writer_; }

 private:
  void apply_size_keys();
  [[noreturn]] void exit_process(int code);
  void make_model();
  // One run of the cycle; false when the cycle is over.
  void run_once();
  void reset_for_next_run();
  // Asks the debug-event loop of a live process to stop.
  void stop_inferior();
  bool terminated() const { return state_ == kStateTerminated; }

  Xdata& xdata_;
  int32_t state_ = kStateConstructed;
  uint32_t run_mode_ = kRunStep;
  std::unique_ptr<uint32_t> options_;
  std::string executable_;
  bool has_executable_ = false;
  std::optional<std::string> parameters_;
  int32_t runs_ = 0;
  int32_t run_index_ = 0;
  int32_t attach_id_ = 0;
  std::unique_ptr<Config> config_;
  uint32_t reapply_pending_ = 0;
  TableSizes sizes_;
  std::vector<std::string> excluded_warnings_;
  int32_t catch_crashes_ = 1;
  std::unique_ptr<char[]> reserve_;
  bool out_of_memory_ = false;
  std::string transfer_path_;
  std::unique_ptr<std::string> monitor_ini_dir_;
  FunctionListWriter function_list_writer_ = nullptr;
  bool stopped_at_break_ = false;
  std::optional<std::string> fdb_name_;
  std::unique_ptr<HiddenTable> hidden_classes_;
  std::unique_ptr<HiddenTable> hidden_objects_;
  CoreUplink uplink_{*this};
  CoreExeinfoHost exeinfo_host_{*this};
  FdbWriter fdb_writer_ = fdb_write;
  std::unique_ptr<EventManager> events_;
  std::unique_ptr<ExeinfoList> own_exeinfos_;  // when the reader made none
  std::unique_ptr<ProgramModel> model_;
  DebugPort* port_ = nullptr;
  RunReactions* reactions_ = nullptr;
  StepOverReactions step_over_;
  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<BreakpointSet> breakpoints_;
  std::unique_ptr<NTInferior> inferior_;
  std::unique_ptr<RunObjects> run_objects_;
  IdRegistry<Dataview> dataview_ids_;
  std::unique_ptr<DataviewRegistry> dataviews_;
  ViewHost* view_host_ = nullptr;
  FollowedRun* followed_ = nullptr;
  std::unique_ptr<FollowedRun> monitor_run_;
  std::unique_ptr<ViewHost> monitor_views_;
  std::unique_ptr<ControlFilterHost> filter_host_;
  std::unique_ptr<FilterSets> filters_;

  // Words kept for owners that do not exist yet (see SwitchedWords).
  uint32_t own_event_format_ = 0;
  uint32_t own_data_format_ = 0x9c;
  uint32_t own_class_table_ = 0;
  uint32_t own_monitor_ = 0x2010;
  uint32_t own_observer_ = 0x1;
  SwitchedWords words_;
};
