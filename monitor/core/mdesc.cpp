/*
 * Follows a call from its entry to its return. enter() makes the message, pushes it on the active
 * stack and, when the function is followed, runs process_entry(), which asks the filters, logs the
 * call and may stop. process_exit() ends the objects the call made, reacts to the return, pops the
 * message and leaves its freeing to the host. The logged flag ties the two ends together: a return
 * record is written only when the entry was logged. Events, stacks and host are reached through
 * the shared CallRun.
 */
#include "monitor/core/mdesc.h"

#include <string>

#include "monitor/core/calltexts.h"
#include "monitor/core/events.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/modules.h"
#include "monitor/model/options.h"
#include "monitor/model/reply.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "mdesc";
constexpr FaultRecord kFaultNoObserver{88, "obs == 0"};
constexpr FaultRecord kFaultExitMismatch{301, "Error exiting %s, stacktop %s\n%s"};
constexpr FaultRecord kFaultNoTarget{318, "Target object is 0"};
constexpr FaultRecord kFaultNoSource{322, "Source == 0"};
constexpr FaultRecord kFaultNoSourceMode{455, "!source_mode"};

// The stack text of a mismatch: the first messages, within the fault's text.
constexpr std::size_t kMismatchMessages = 20;
constexpr std::size_t kMismatchText = 4096;

const char* name_of(const Observer* o) { return o != nullptr ? o->naming().name.c_str() : ""; }

bool class_excluded(const Observer* o) { return o != nullptr && o->cls() != nullptr && o->cls()->excluded(); }

}  // namespace

// --- construction --------------------------------------------------------------------

mdesc::mdesc(CallRun& run, const CallEntry& entry)
    : target(entry.observer),
      this_value(entry.this_value),
      frame_pointer(entry.frame_pointer),
      stack_pointer(entry.stack_pointer),
      function(entry.function),
      object_this(entry.this_value),
      entry_breakpoint(entry.breakpoint),
      entry_ip(entry.ip),
      return_address(entry.return_address),
      run_(run),
      id_(run.message_ids().add(this)) {
  // Without a frame pointer there is nothing to read, and caller_frame_pointer stays 0.
  if (frame_pointer != 0) caller_frame_pointer = run.target().caller_frame_pointer(frame_pointer);
  Thread* thread = run.threads().current();
  thread_id = thread != nullptr ? thread->id : 0;
}

// Leaves caller_frame_pointer and thread_id at 0. frame_walk makes code_position() look in the
// thread's crash stack instead of its call stack.
mdesc::mdesc(CallRun& run, Observer* observer, Function* function, std::uint32_t ip,
             std::uint32_t frame_pointer, std::uint32_t stack_pointer)
    : target(observer),
      frame_pointer(frame_pointer),
      stack_pointer(stack_pointer),
      function(function),
      entry_ip(ip),
      frame_walk(1),
      run_(run),
      id_(run.message_ids().add(this)) {}

mdesc::mdesc(CallRun& run, Observer& global) : target(&global), run_(run), id_(run.message_ids().add(this)) {
  global.naming().name = "[Global]";
}

mdesc::~mdesc() { run_.message_ids().remove(id_); }

mdesc* mdesc::enter(CallRun& run, const CallEntry& entry) {
  if (entry.observer == nullptr) {
    FAULT(kFaultNoObserver);
    return nullptr;
  }
  auto message = std::unique_ptr<mdesc>(new mdesc(run, entry));
  MessageStack& stack = run.stack();
  Observer& global = run.objects().global();
  mdesc* caller = stack.top();
  // The global object is the source unless the caller's own object proves to be still there.
  message->source = &global;
  if (caller != nullptr && caller->target != &global) {
    const ClassDescriptor* caller_class = caller->function != nullptr ? caller->function->klass : nullptr;
    // The caller's object is looked up again by its this value, since it may have been destroyed
    // while its method still runs. In that case the source stays global and a warning is written.
    if (run.objects().this_map().observer_of(caller->this_value, caller_class) != nullptr) {
      message->source = caller->target;
    } else {
      run.events().warning(0, "function %s called from function %s in object %s after it has been destroyed",
                           message->function_name(), caller->function_name(),
                           format_pointer(caller->this_value).c_str());
    }
  }
  mdesc* m = message.get();
  // The stack owns the message from here, so m was taken before the move. Pushing comes before
  // process_entry() because code_position() gives 0 for a message that is not on its stack.
  stack.push(std::move(message));
  if (m->followed()) m->process_entry();
  const ClassDescriptor* cls = entry.function != nullptr ? entry.function->klass : nullptr;
  // Done for calls that are not followed too. A class that is not null also proves entry.function
  // not null, which the flag test needs; announced may just have been set by emit_call().
  if (run.option(kOptFRef) && cls != nullptr && cls->name != "[Global]" && m->target->announced &&
      !(entry.function->flags & kFnStatic))
    run.host().relate_object_arguments(*m);
  return m;
}

bool mdesc::followed() const {
  if (function == nullptr) return false;
  // The stop flags outrank the tests below: such a function is followed even when it is filtered,
  // its thread is not monitored or its target is hidden.
  if (function->flags & (kFnStopEntry | kFnStopExit)) return true;
  Thread* thread = run_.threads().current();
  return !function->is_filtered() && (thread == nullptr || thread->monitored) && !class_excluded(target) &&
         !(target->flags & kObserverHidden);
}

// --- entry ---------------------------------------------------------------------------------

void mdesc::process_entry() {
  CallHost& host = run_.host();
  if (host.validates_object_pointers() && !function->parameters.empty())
    function->parameters.validate_object_pointers(run_.target().frame(), frame_pointer);
  // Read before it is cleared, so that one step-into request stops at one followed entry and not
  // at the next as well.
  bool stop = host.step_into_requested();
  host.clear_step_into();
  stop = stop || host.stops_at_entries();
  CallDecision decision;
  host.evaluate_entry(*this, decision);
  // Without an entry breakpoint the call is not logged, whatever the filters decide. A call they
  // drop can still stop below.
  if (entry_breakpoint != nullptr && decision.keep) emit_call();
  if (stop) {
    host.show_position(*this);
    host.set_call_just_exited(false);
  }
  // The breakpoint's own stop action is looked at only when neither the filters nor the function's
  // flag stopped here, so at most one of the two is reported.
  if (decision.stop || (function->flags & kFnStopEntry)) {
    run_.events().information("stopping on %s [%s %s %s %s]", "call", name_of(source), "->", name_of(target),
                              function_name());
    run_.events().break_record();
  } else if (entry_breakpoint != nullptr && entry_breakpoint->stop_action() != nullptr &&
             entry_breakpoint->stop_action()->words[0] == 0) {
    host.report_stop(entry_breakpoint, nullptr, false);
  }
}

void mdesc::emit_call() {
  // Set before the test for a terminated run, so the call counts as logged even when no record
  // goes out.
  logged = 1;
  if (run_.host().run_terminated()) return;
  // The first logged constructor call announces the object; with announced set, a further one on
  // the same target is written as a plain call.
  if (is_constructor_call() && !target->announced) {
    run_.events().constructor(*this);
    target->announced = 1;
  } else {
    run_.events().call(*this);
  }
  run_.host().set_call_just_exited(false);
}

// --- exit ------------------------------------------------------------------------------------

bool mdesc::excluded_at_exit() const {
  // The caller must have tested function for null. One excluded part is enough: function, module,
  // class or the target's class.
  return function->is_excluded() || (function->module != nullptr && function->module->excluded()) ||
         (function->klass != nullptr && function->klass->excluded()) || class_excluded(target);
}

void mdesc::process_exit(Breakpoint* breakpoint, Function* exiting, bool object_deleted) {
  CallHost& host = run_.host();
  MessageStack& stack = run_.stack();
  // The stack no longer mirrors the program. The fault carries its top messages, and this one
  // stays on the stack with exited still 0.
  if (exiting != function) {
    run_.events().error("Internal Error");
    run_.events().break_record();
    ReplyBuffer text(kMismatchText, kMismatchText - 1);
    stack.write_text(kMismatchMessages, text.writer());
    FAULT(kFaultExitMismatch, (exiting != nullptr ? exiting->um_name() : ""), function_name(), text.str());
    return;
  }
  exited = 1;
  end_created_objects();
  exit_breakpoint = breakpoint;
  // Kept because end_source_mode() clears source_mode, while the reaction and the step into the
  // caller still depend on it.
  const bool was_source_mode = source_mode != nullptr;
  if (was_source_mode) end_source_mode();
  // end_created_objects() sets target or source to null when it removes that object, so both are
  // tested before use.
  if (target == nullptr) {
    FAULT(kFaultNoTarget);
  } else if (source == nullptr && target != &run_.objects().global()) {
    FAULT(kFaultNoSource);
  } else if (!logged && function != nullptr && excluded_at_exit()) {
    // An excluded call that was not logged skips the whole reaction, with its exit actions and
    // stops; only the end of an announced object is told.
    if (object_deleted && target->announced) run_.events().delete_record(*target);
  } else {
    if (function != nullptr) {
      NTFrame& frame = run_.target().frame();
      function->return_value(return_value, frame, return_scratch);
    }
    exit_reaction(object_deleted, was_source_mode);
  }
  // Exits come innermost first: only the top leaves the stack.
  std::unique_ptr<mdesc> self;
  // self keeps the message alive after the pop; otherwise it would be deleted while its own method
  // is running.
  if (stack.top() == this) self = stack.pop();
  mdesc* caller = stack.top();
  // Read before the resets below. Any of the three puts the caller into source mode, unless it has
  // no function, like the pseudo message, or is in that mode already.
  const bool follow_into = was_source_mode || stop_at_return || host.step_into_requested();
  if (caller != nullptr && caller->function != nullptr && follow_into && caller->source_mode == nullptr)
    host.enter_source_mode(*caller);
  stop_at_return = 0;
  host.clear_step_into();
  host.resolve_references(*this);
  if (self) host.free_later(std::move(self));
}

// The automatic and temporary objects made during the call end with it
// (those whose destructors were seen are gone already). One that lies
// above the call's frame is a value the call built in its caller's storage
// (a returned object): it lives on in the caller.
void mdesc::end_created_objects() {
  if (!created) return;
  const int at = run_.stack().index_of(this);
  mdesc* caller = at >= 0 ? run_.stack().get(static_cast<std::size_t>(at) + 1) : nullptr;
  // A copy, because the loop takes objects off the list as it goes.
  const std::vector<Observer*> slots = created->slots();
  for (Observer* o : slots) {
    if (o == nullptr) continue;
    const std::int32_t type = o->naming().creation_type;
    // Objects of other creation types may outlive the call: they only leave its list.
    if (type != kCreationAutomatic && type != kCreationTemporary) {
      o->leave_created_list();
      continue;
    }
    // With frame_pointer 0x1000, an object at 0x1010 moves to the caller's list, while one at
    // 0x0ff0 is ended here. Without a caller or a frame pointer it is ended in either case.
    if (caller != nullptr && frame_pointer != 0 && o->address() > frame_pointer) {
      if (!caller->created) caller->created = std::make_unique<CreatedList>();
      o->register_created(*caller->created);
      continue;
    }
    if (o->announced) run_.events().delete_record(*o);
    // The message must not go on naming an object that is about to be removed.
    if (target == o) target = nullptr;
    if (source == o) source = nullptr;
    o->remove();
  }
  created.reset();
}

void mdesc::exit_reaction(bool object_deleted, bool was_source_mode) {
  CallHost& host = run_.host();
  EventManager& events = run_.events();
  MessageStack& stack = run_.stack();
  if (object_deleted) {
    // The search starts at 1 to skip the exiting call on top. It finds, for example, a method that
    // ran "delete this" and now waits below the destructor.
    if (mdesc* active = stack.find_entry(1, target)) {
      events.deleted_while_active("Object %s deleted whilst member function %s still on the stack",
                                  target->naming().name.c_str(), active->function_name());
      // The calls below still use the object. The flag lets the exit of the last of them remove
      // it, at the end of this method.
      target->flags |= kObserverDeletedWhileActive;
    }
  }
  host.set_call_just_exited(true);
  host.set_exit_stop(was_source_mode || stop_at_return || host.step_into_requested());
  CallDecision decision;
  // Only the stop half of the decision counts at an exit; whether a record is written depends on
  // logged, not on keep.
  host.run_exit_actions(*this, decision);
  emit_return(object_deleted);
  if (decision.stop || (function != nullptr && (function->flags & kFnStopExit))) {
    events.information("stopping on %s [%s %s %s %s]", "return", name_of(source), "<-", name_of(target),
                       function_name());
    events.break_record();
  }
  Breakpoint* bp = exit_breakpoint;
  if (bp != nullptr && bp->stop_action() != nullptr && bp->stop_action()->words[0] == 0) {
    const bool line = bp->type != kBpReturn && bp->type != kBpReturnLine && was_source_mode;
    host.report_stop(bp, source, line);
  }
  // A target destroyed here is not named by the message any more: the
  // message lives on until the end of the hit.
  if (!object_deleted && (target->flags & kObserverDeletedWhileActive) && stack.find_entry(1, target) == nullptr &&
      target->remove())
    target = nullptr;
}

void mdesc::emit_return(bool object_deleted) {
  EventManager& events = run_.events();
  if (logged) {
    if (object_deleted)
      events.delete_return(*this);
    else
      events.return_record(*this);
  } else if (object_deleted && target->announced) {
    // The entry was not logged, but the object was announced, so its end is still told.
    events.delete_record(*target);
  }
}

bool mdesc::write_call_record(ReplyWriter& out) const {
  return out.text(run_.events().call_fields(*this).c_str());
}

// --- frames and positions ---------------------------------------------------------------

bool mdesc::matches(const Function* f, std::uint32_t fp) const {
  // The caller's frame pointer tells recursive calls apart: of two calls of f made from frames
  // 0x1000 and 0x0f00, an fp of 0x0f00 matches the second. A message without a frame matches by
  // function alone.
  return function == f && (frame_pointer == 0 || caller_frame_pointer == fp);
}

void mdesc::end_source_mode() {
  if (source_mode == nullptr) {
    FAULT(kFaultNoSourceMode);
    return;
  }
  if (function != nullptr) function->clear_setpoints();
  source_mode = nullptr;
}

std::uint32_t mdesc::code_position() const {
  Thread* thread = run_.threads().find(thread_id);
  if (thread == nullptr) return 0;
  const MessageStack* stack = frame_walk ? thread->crash_stack.get() : thread->stack.get();
  if (stack == nullptr) return 0;
  const int i = stack->index_of(this);
  if (i < 0) return 0;
  // A call just below an exited top is given its own entry too, not a return address.
  if (i == 0 || (i == 1 && stack->top()->exited)) return entry_ip;
  if (function == nullptr) return 0;
  // The call above, at i - 1, has yet to return, so the search starts from its frame and accepts
  // only an address within this function's code.
  return run_.target().find_return_address_in(stack->get(static_cast<std::size_t>(i) - 1)->frame_pointer,
                                              function->absolute_start, function->length);
}

void mdesc::create_record(CallRun& run) {
  Observer& global = run.objects().global();
  run.events().create_reply(global);
  run.host().set_call_just_exited(false);
  // Marked by hand, as the global object is announced by this reply and not by a constructor call
  // in emit_call().
  global.announced = 1;
}
