// The breakpoint reactions: what the monitor does while the debugged program
// runs. At every trap of a planted breakpoint the Monitor decides by the
// breakpoint's type whether a followed function was entered, a call
// returned or a source line was reached, turns that into object and call
// records collected in one event batch, and restarts the thread: a step
// over the trap, a return point planted, the breakpoint re-typed or gone.
// Sending the batch is what keeps the program stopped while the user
// interface looks at it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/calltexts.h"
#include "monitor/core/control.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/zoutdef.h"
#include "monitor/model/autos.h"
#include "monitor/model/services.h"

class Breakpoint;
class Function;
struct LineEntry;
class SourceFile;

// Bits of the Monitor's option word.
enum MonitorOption : std::uint32_t {
  kMonObjectPtrValidation = 0x4,
  kMonSourceView = 0x8,
  kMonAggregates = 0x10,        // members under construction get records of their own
  kMonFilterPending = 0x20,
  kMonBaseParts = 0x40,         // base parts under construction get records of their own
  kMonNonClientLearn = 0x80,
  kMonSourceStopsPlaced = 0x100,
  kMonHelperMode = 0x200,
  kMonStopAtAllCalls = 0x1000,  // SO_ASI
  kMonStepLeavesView = 0x2000,  // SO_SIC
  kMonAllEntriesPlanted = 0x4000,
};
constexpr std::uint32_t kMonitorInitialOptions = 0x2010;
// Message-kind bit ExOS: every entry is planted at the program's main
// function.
constexpr std::uint32_t kKindPlantAtMain = 0x40;

// What the reactions need of the debugged process: its memory and the
// registers of the stopped thread, the step over a trap, its main thread.
class RunProcess {
 public:
  virtual ~RunProcess() = default;
  virtual TargetAccess& target() = 0;
  // Runs the instruction under the current thread's trap with its own byte.
  virtual void step_over(std::uint8_t saved) = 0;
  virtual std::uint32_t main_thread_id() = 0;
};

class Monitor : public RunReactions,
                public CallHost,
                public ObjectIndex,
                public ObjectNames,
                public ObjectArgumentSink {
 public:
  explicit Monitor(Control& control);
  ~Monitor() override;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // --- the run --------------------------------------------------------------
  void start_run(NTInferior& inferior) override;
  // The run over a process of the caller's (tests).
  void start_run(RunProcess& process);
  void end_run() override;
  void breakpoint_hit(NTFrame& frame) override;
  void exception(NTFrame& frame) override { report_exception(frame); }
  bool running() const { return calls_ != nullptr; }

  void report_exception(NTFrame& frame);
  // "{call record}" for every message with a function of the thread's full
  // stack (the real frames, walked once per hit).
  void write_full_stack(Thread& thread, ReplyWriter& out);
  // The current program position's source file and line; false with the
  // reason in reason.
  bool find_current_position(SourceFile*& file, LineEntry*& entry, std::string& reason);
  void source_view_off();
  void clear_per_run_options() { options_ &= ~kMonAllEntriesPlanted; }

  // --- what the commands read ---------------------------------------------------
  // 1 while the program stands at a break or an exception.
  std::uint32_t stopped_at_break() const { return stopped_at_break_; }
  bool in_exception() const { return in_exception_ != 0; }
  // The message of the current position when its function is not on the
  // stack (null otherwise).
  mdesc* position_message() const { return position_message_.get(); }
  // The main thread's messages, innermost on top (null between runs).
  MessageStack* main_stack();
  CallRun* calls() const { return calls_.get(); }
  std::uint32_t hits() const { return hits_; }
  std::uint32_t* option_word() { return &options_; }
  std::uint32_t options() const { return options_; }
  std::uint32_t* message_kind_word() { return &message_kind_; }
  Formatter& event_formatter() { return event_formatter_; }
  Formatter& data_formatter() { return data_formatter_; }
  void request_step_into() { step_into_ = 1; }

  // --- CallHost ---------------------------------------------------------------
  bool step_into_requested() override { return step_into_ != 0; }
  void clear_step_into() override { step_into_ = 0; }
  bool stops_at_entries() override;
  bool validates_object_pointers() override { return (options_ & kMonObjectPtrValidation) != 0; }
  void evaluate_entry(mdesc& message, CallDecision& decision) override;
  void run_exit_actions(mdesc& message, CallDecision& decision) override;
  void show_position(mdesc& message) override;
  void set_call_just_exited(bool exited) override { call_just_exited_ = exited ? 1 : 0; }
  void set_exit_stop(bool stop) override { exit_stop_ = stop ? 1 : 0; }
  bool run_terminated() override;
  bool enter_source_mode(mdesc& message) override;
  void report_stop(Breakpoint* breakpoint, Observer* source, bool line) override;
  void free_later(std::unique_ptr<mdesc> message) override;
  void stack_mismatch(const char* function_name) override;
  void resolve_references(mdesc& message) override;
  void relate_object_arguments(mdesc& message) override;

  // --- the model's and the formatter's questions -----------------------------------
  bool is_object_of_class(std::uint32_t address, const ClassDescriptor* cls) override;
  const char* object_name(std::uint32_t address, const ClassDescriptor* cls) override;
  void pointer_argument(Auto& variable, std::uint32_t value, ClassDescriptor* pointee_class) override;

 private:
  class Uplink;
  struct Hit;

  EventManager& events();
  RunObjects& objects();
  TargetAccess& target() { return process_->target(); }
  MessageStack& stack() { return calls_->stack(); }

  bool find_breakpoint(std::uint32_t ip);
  void step_over(Breakpoint* bp);
  void end_batch(const Hit& hit);
  // The cheap rejections of a hit while no other one is handled: true when
  // the hit was stepped over.
  bool rejected(Hit& hit);
  void dispatch(Hit& hit);
  void restart(Hit& hit);
  void restart_entry(Hit& hit);
  void restart_return(Hit& hit);
  void restart_return_line(Hit& hit);

  mdesc* function_entered(Function* f, Breakpoint* bp, std::uint32_t ip, std::uint32_t fp, std::uint32_t sp,
                          std::uint32_t return_address);
  Observer* constructed_object(Function* f, std::uint32_t self, std::uint32_t return_address);
  Observer* known_object(Function* f, std::uint32_t self);
  Observer* new_object(Function* f, std::uint32_t self, const ConstructionEntry* container, bool heap,
                       std::uint32_t return_address);
  void classify(Observer& o, Function* f, std::uint32_t self, const ConstructionEntry* container, bool heap,
                std::uint32_t return_address);
  std::string heap_name(std::uint32_t call_site);
  void function_exited(Breakpoint* bp, Function* f, std::uint32_t fp);
  void source_stop(mdesc* message, Breakpoint* bp);
  // Whether the top message's function has a source line at ip (stored in
  // bp).
  bool line_at(Function* f, Breakpoint* bp, std::uint32_t ip);
  bool geodesic_mark(Function* f, int type, std::uint32_t fp);
  void free_messages();
  void set_stopped(bool stopped);
  // Source mode on for the message; false with the reason.
  bool source_mode_on(mdesc& message, std::string& reason);

  Control& control_;
  std::unique_ptr<Uplink> uplink_;
  std::uint32_t options_;
  std::uint32_t message_kind_;
  Formatter event_formatter_;
  Formatter data_formatter_;
  std::unique_ptr<CallTexts> call_texts_;

  // The run.
  std::unique_ptr<RunProcess> own_process_;
  RunProcess* process_ = nullptr;
  std::unique_ptr<CallRun> calls_;
  std::vector<std::unique_ptr<mdesc>> to_free_;
  std::unique_ptr<mdesc> position_message_;
  SourceFile* exception_file_ = nullptr;
  LineEntry* exception_line_ = nullptr;
  std::uint32_t hits_ = 0;
  int nesting_ = 0;
  Breakpoint* current_bp_ = nullptr;
  Function* current_function_ = nullptr;
  // The call whose object arguments are being related.
  mdesc* related_ = nullptr;

  std::uint32_t non_client_ = 0;
  std::uint32_t stopped_at_break_ = 0;
  std::uint32_t in_exception_ = 0;
  std::uint32_t call_just_exited_ = 0;
  std::uint32_t exit_stop_ = 0;
  std::uint32_t step_into_ = 0;
};
