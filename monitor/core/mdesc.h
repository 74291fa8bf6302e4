// Call tracking: every followed call is a message (an mdesc) naming the
// calling and the called object, the function and its frame. A thread's
// messages form its MessageStack, innermost on top: the monitor's model of
// the debugged program's call chain, pushed at each entry and unwound at the
// matching return. A FrameStack is the same kind of stack made by walking
// the real frames of the thread, for the full-stack listing and the
// exception report.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "monitor/core/objects.h"
#include "monitor/inferior/gptr.h"
#include "monitor/model/function.h"
#include "monitor/model/registry.h"

class Breakpoint;
class CallRun;
struct Filter;
class EventManager;
class MessageStack;
class ReplyWriter;
class SourceFile;
class TargetAccess;
class Thread;
class ThreadList;
class mdesc;

// What the filters decide about one entry or exit.
struct CallDecision {
  bool keep = true;
  bool stop = false;
};

// What call tracking needs of the breakpoint reactions (the Monitor): its
// filters, source view, requests and flags, and what becomes of a popped
// message.
class CallHost {
 public:
  virtual ~CallHost() = default;

  // The step-into request of a step command.
  virtual bool step_into_requested() = 0;
  virtual void clear_step_into() = 0;
  // Stop at every entry: option SO_ASI, source view on, run mode step or run.
  virtual bool stops_at_entries() = 0;
  // Monitor option ObjectPtrValidation.
  virtual bool validates_object_pointers() = 0;
  // The filter set and then the message-kind filter on an entry.
  virtual void evaluate_entry(mdesc& message, CallDecision& decision) = 0;
  // The filter set's exit actions on an exit; they are freed after.
  virtual void run_exit_actions(mdesc& message, CallDecision& decision) = 0;
  // Source view off, the current position found and told ("sourceline" for
  // the message's target, else the reason), source view as it was.
  virtual void show_position(mdesc& message) = 0;
  virtual void set_call_just_exited(bool exited) = 0;
  virtual void set_exit_stop(bool stop) = 0;
  // The run was terminated (controller state 7).
  virtual bool run_terminated() = 0;
  // Source mode on for the message (its line set points planted); false
  // when the source is not found, with the reason told.
  virtual bool enter_source_mode(mdesc& message) = 0;
  // The breakpoint's user stop (first word 0): a "sourceline" for the line
  // with source when line is set, then the stop report.
  virtual void report_stop(Breakpoint* breakpoint, Observer* source, bool line) = 0;
  // A popped message, deleted at the end of the outermost hit.
  virtual void free_later(std::unique_ptr<mdesc> message) = 0;
  // A return that matched no message: the run ends.
  virtual void stack_mismatch(const char* function_name) = 0;
  // The reference list of a call, resolved at its end (full referencing).
  virtual void resolve_references(mdesc& message) = 0;
  // Full referencing: the object arguments of a method's call are related
  // to its target.
  virtual void relate_object_arguments(mdesc& message) = 0;
};

// The registers at a followed entry: the frame after the prologue.
struct CallEntry {
  Observer* observer = nullptr;  // the called object
  Function* function = nullptr;
  Breakpoint* breakpoint = nullptr;
  std::uint32_t this_value = 0;
  std::uint32_t ip = 0;
  std::uint32_t return_address = 0;
  std::uint32_t frame_pointer = 0;
  std::uint32_t stack_pointer = 0;
};

class mdesc {
 public:
  // A frame-walk message: function may be null (an unknown frame).
  mdesc(CallRun& run, Observer* observer, Function* function, std::uint32_t ip,
        std::uint32_t frame_pointer, std::uint32_t stack_pointer);
  // The pseudo message at the bottom of every thread's stack.
  mdesc(CallRun& run, Observer& global);
  ~mdesc();
  mdesc(const mdesc&) = delete;
  mdesc& operator=(const mdesc&) = delete;

  // A followed call: the message is made, pushed on the active stack and
  // processed when its function is followed. Null (and a fault) without an
  // observer.
  static mdesc* enter(CallRun& run, const CallEntry& entry);

  void process_entry();
  // The return of function; the message leaves the stack unless function
  // is not its own.
  void process_exit(Breakpoint* breakpoint, Function* function, bool object_deleted);
  void emit_call();
  void emit_return(bool object_deleted);
  // The fields of the "mInfo" layout, with the message's argument text.
  bool write_call_record(ReplyWriter& out) const;

  // The call of function whose caller's frame pointer was frame_pointer.
  bool matches(const Function* function, std::uint32_t frame_pointer) const;
  void end_source_mode();
  // Where the call is executing now: its entry at the top, else the return
  // address into its function along the frame chain (0 when not found).
  std::uint32_t code_position() const;
  // The run start's "create" reply for the global object, with a wait.
  static void create_record(CallRun& run);

  std::uint32_t id() const { return id_; }
  CallRun& run() const { return run_; }
  // The function's display name ("" for a pseudo message).
  const char* function_name() const { return function != nullptr ? function->um_name() : ""; }
  bool is_constructor_call() const { return function != nullptr && function->is_constructor(); }
  // A constructor with a copy source parameter.
  bool is_copy_constructor_call() const {
    return is_constructor_call() && function->object_holder != nullptr;
  }

  std::uint32_t stop_at_return = 0;
  std::uint32_t pseudo = 0;
  Observer* source = nullptr;
  Observer* target = nullptr;
  std::uint32_t this_value = 0;
  std::uint32_t frame_pointer = 0;
  std::uint32_t stack_pointer = 0;
  // The caller's frame pointer saved at the entry's frame: a return is
  // matched with it, as the saved word may be overwritten by then.
  std::uint32_t caller_frame_pointer = 0;
  std::uint32_t exited = 0;
  std::unique_ptr<CreatedList> created;
  Function* function = nullptr;
  std::uint32_t object_this = 0;
  Breakpoint* entry_breakpoint = nullptr;
  Breakpoint* exit_breakpoint = nullptr;
  std::uint32_t entry_ip = 0;
  std::uint32_t return_address = 0;
  std::uint32_t logged = 0;
  SourceFile* source_mode = nullptr;
  ReturnValue return_scratch;
  GPtr return_value;
  // The filters whose return actions run when the call returns.
  std::vector<Filter*> exit_actions;
  std::uint32_t frame_walk = 0;
  std::uint32_t thread_id = 0;
  // The objects the call's pointer arguments named (full referencing),
  // resolved at its end.
  std::vector<std::pair<std::uint32_t, const ClassDescriptor*>> references;

 private:
  mdesc(CallRun& run, const CallEntry& entry);
  bool followed() const;
  bool excluded_at_exit() const;
  void end_created_objects();
  void exit_reaction(bool object_deleted, bool was_source_mode);

  CallRun& run_;
  std::uint32_t id_;
};

class MessageStack {
 public:
  MessageStack() { items_.reserve(100); }

  void push(std::unique_ptr<mdesc> message) { items_.push_back(std::move(message)); }
  std::unique_ptr<mdesc> pop();
  // Index 0 is the top; null past the bottom.
  mdesc* get(std::size_t index) const;
  mdesc* top() const { return get(0); }
  std::size_t count() const { return items_.size(); }

  // The messages above the one that matches (function, frame pointer) are
  // exited; that one is returned. None: the run ends (null).
  mdesc* unwind_to(Function* function, std::uint32_t frame_pointer);
  mdesc* find_by_return_address(std::uint32_t address) const;
  mdesc* innermost_with_function() const;
  mdesc* find_by_frame_pointer(std::uint32_t frame_pointer) const;
  mdesc* find_by_name_and_frame(const Function* function, std::uint32_t frame_pointer) const;
  mdesc* find_from_bottom_by_function(const Function* function) const;
  mdesc* find_entry(std::size_t start, const Observer* observer) const;
  int index_of(const mdesc* message) const;
  // Source mode off on every message, and no step into.
  void end_all_source_modes(CallHost& host);
  // Top first onto to, so that their order is reversed.
  void move_all(MessageStack& to);
  // Exits the messages that the program has left without returning (a long
  // jump, an exception): those not among the real frames of the thread.
  void drop_stale(CallRun& run);
  // "{source;->;target;function;(arguments)}\n" for up to count messages
  // with a source and a target, whole records only.
  void write_text(std::size_t count, ReplyWriter& out) const;
  // Every message forgets its exit actions (their filter set goes).
  void free_exit_actions();

 private:
  template <class Match>
  mdesc* find(Match match) const;
  // Exits the top message as a return without a breakpoint; false when it
  // stayed.
  bool exit_top();

  std::vector<std::unique_ptr<mdesc>> items_;  // the top at the back
};

class FrameStack : public MessageStack {
 public:
  // The frames of thread (only the current one, or one with id 0), the
  // outermost on top; unknown frames only with include_unknown.
  void walk(CallRun& run, const Thread& thread, bool include_unknown);
  // "{call record}" of every message with a function, outermost first; a
  // frame that is a followed call is written from that call's message.
  void write_full(const MessageStack& active, ReplyWriter& out) const;

  std::uint32_t hit = 0;
  std::uint32_t run_index = 0;
  std::uint32_t bad_frame = 0;
};

class Thread {
 public:
  Thread(CallRun& run, std::uint32_t system_id, std::uint32_t id);
  // Keeps walked frames as the crash stack, innermost on top (walked is
  // left empty).
  void keep_crash_stack(FrameStack& walked);

  std::uint32_t monitored = 1;
  std::uint32_t system_id;
  std::uint32_t id;  // what records and the user interface name it by
  std::uint32_t serial;
  std::unique_ptr<MessageStack> stack;
  std::unique_ptr<FrameStack> crash_stack;
};

class ThreadList {
 public:
  explicit ThreadList(CallRun& run) : run_(run) {}
  ~ThreadList();
  ThreadList(const ThreadList&) = delete;
  ThreadList& operator=(const ThreadList&) = delete;

  // By the id records carry: 0 is the main thread's.
  Thread* find(std::uint32_t id) const;
  Thread* find_system(std::uint32_t system_id) const;
  // The thread of that system id (made when unknown) becomes current.
  Thread& set_current(std::uint32_t system_id);
  Thread& add(std::uint32_t system_id);
  // ";"-separated hexadecimal ids; an unknown one is a fault.
  void set_excluded(const char* list, bool monitored);
  mdesc* find_message(std::uint32_t return_address) const;
  void free_exit_actions();
  Thread* current() const { return current_; }

 private:
  CallRun& run_;
  std::vector<std::unique_ptr<Thread>> threads_;
  IdRegistry<Thread> ids_;
  Thread* current_ = nullptr;
};

// The call tracking of one run: its messages' ids, its threads and the
// layers it tells. Messages handed to the host must go before it does.
class CallRun {
 public:
  // options: the controller's option word.
  CallRun(RunObjects& objects, EventManager& events, CallHost& host, TargetAccess& target,
          const std::uint32_t* options);
  ~CallRun();
  CallRun(const CallRun&) = delete;
  CallRun& operator=(const CallRun&) = delete;

  RunObjects& objects() { return objects_; }
  EventManager& events() { return events_; }
  CallHost& host() { return host_; }
  TargetAccess& target() { return target_; }
  IdRegistry<mdesc>& message_ids() { return message_ids_; }
  // A message by the id the user interface sends back; null for an id that
  // names no live message.
  mdesc* message_of(const char* id) const { return message_ids_.parse(id); }
  ThreadList& threads() { return *threads_; }
  // The current thread's stack.
  MessageStack& stack();
  bool option(std::uint32_t bit) const { return options_ != nullptr && (*options_ & bit) != 0; }

 private:
  RunObjects& objects_;
  EventManager& events_;
  CallHost& host_;
  TargetAccess& target_;
  const std::uint32_t* options_;
  IdRegistry<mdesc> message_ids_;
  std::unique_ptr<ThreadList> threads_;
};
