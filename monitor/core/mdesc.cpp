#include "monitor/core/mdesc.h"

#include <cstdlib>
#include <string>

#include "monitor/core/calltexts.h"
#include "monitor/core/events.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/modules.h"
#include "monitor/model/options.h"
#include "monitor/model/model.h"
#include "monitor/model/reply.h"
#include "monitor/reader/reader.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "mdesc";
constexpr FaultRecord kFaultNoObserver{88, "obs == 0"};
constexpr FaultRecord kFaultExitMismatch{301, "Error exiting %s, stacktop %s\n%s"};
constexpr FaultRecord kFaultNoTarget{318, "Target object is 0"};
constexpr FaultRecord kFaultNoSource{322, "Source == 0"};
constexpr FaultRecord kFaultNoSourceMode{455, "!source_mode"};
constexpr FaultRecord kFaultStackMismatch{530, "Error exiting %s"};

// The stack text of a mismatch: the first messages, within the fault's text.
constexpr std::size_t kMismatchMessages = 20;
constexpr std::size_t kMismatchText = 4096;

const char* display_name(Function* f) { return f != nullptr ? f->um_name() : ""; }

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
  if (frame_pointer != 0) caller_frame_pointer = run.target().caller_frame_pointer(frame_pointer);
  Thread* thread = run.threads().current();
  thread_id = thread != nullptr ? thread->id : 0;
}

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
  message->source = &global;
  if (caller != nullptr && caller->target != &global) {
    const ClassDescriptor* caller_class = caller->function != nullptr ? caller->function->klass : nullptr;
    if (run.objects().this_map().observer_of(caller->this_value, caller_class) != nullptr) {
      message->source = caller->target;
    } else {
      run.events().warning(0, "function %s called from function %s in object %s after it has been destroyed",
                           display_name(entry.function), display_name(caller->function),
                           format_pointer(caller->this_value).c_str());
    }
  }
  mdesc* m = message.get();
  stack.push(std::move(message));
  if (m->followed()) m->process_entry();
  const ClassDescriptor* cls = entry.function != nullptr ? entry.function->klass : nullptr;
  if (run.option(kOptFRef) && cls != nullptr && cls->name != "[Global]" && m->target->announced &&
      !(entry.function->flags & kFnStatic))
    run.host().relate_object_arguments(*m);
  return m;
}

bool mdesc::followed() const {
  if (function == nullptr) return false;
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
  bool stop = host.step_into_requested();
  host.clear_step_into();
  stop = stop || host.stops_at_entries();
  CallDecision decision;
  host.evaluate_entry(*this, decision);
  if (entry_breakpoint != nullptr && decision.keep) emit_call();
  if (stop) {
    host.show_position(*this);
    host.set_call_just_exited(false);
  }
  if (decision.stop || (function->flags & kFnStopEntry)) {
    run_.events().information("stopping on %s [%s %s %s %s]", "call", name_of(source), "->", name_of(target),
                              display_name(function));
    run_.events().break_record();
  } else if (entry_breakpoint != nullptr && entry_breakpoint->stop_action() != nullptr &&
             entry_breakpoint->stop_action()->words[0] == 0) {
    host.report_stop(entry_breakpoint, nullptr, false);
  }
}

void mdesc::emit_call() {
  logged = 1;
  if (run_.host().run_terminated()) return;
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
  return function->is_excluded() || (function->module != nullptr && function->module->excluded()) ||
         (function->klass != nullptr && function->klass->excluded()) || class_excluded(target);
}

void mdesc::process_exit(Breakpoint* breakpoint, Function* exiting, bool object_deleted) {
  CallHost& host = run_.host();
  MessageStack& stack = run_.stack();
  if (exiting != function) {
    run_.events().error("Internal Error");
    run_.events().break_record();
    ReplyBuffer text(kMismatchText, kMismatchText - 1);
    stack.write_text(kMismatchMessages, text.writer());
    FAULT(kFaultExitMismatch, display_name(exiting), display_name(function), text.str());
    return;
  }
  exited = 1;
  created.reset();
  exit_breakpoint = breakpoint;
  const bool was_source_mode = source_mode != nullptr;
  if (was_source_mode) end_source_mode();
  if (target == nullptr) {
    FAULT(kFaultNoTarget);
  } else if (source == nullptr && target != &run_.objects().global()) {
    FAULT(kFaultNoSource);
  } else if (!logged && function != nullptr && excluded_at_exit()) {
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
  if (stack.top() == this) self = stack.pop();
  mdesc* caller = stack.top();
  const bool follow_into = was_source_mode || stop_at_return || host.step_into_requested();
  if (caller != nullptr && caller->function != nullptr && follow_into && caller->source_mode == nullptr)
    host.enter_source_mode(*caller);
  stop_at_return = 0;
  host.clear_step_into();
  host.resolve_references(*this);
  if (self) host.free_later(std::move(self));
}

void mdesc::exit_reaction(bool object_deleted, bool was_source_mode) {
  CallHost& host = run_.host();
  EventManager& events = run_.events();
  MessageStack& stack = run_.stack();
  if (object_deleted) {
    if (mdesc* active = stack.find_entry(1, target)) {
      events.deleted_while_active("Object %s deleted whilst member function %s still on the stack",
                                  target->naming().name.c_str(), display_name(active->function));
      target->flags |= kObserverDeletedWhileActive;
    }
  }
  host.set_call_just_exited(true);
  host.set_exit_stop(was_source_mode || stop_at_return || host.step_into_requested());
  CallDecision decision;
  host.run_exit_actions(*this, decision);
  emit_return(object_deleted);
  if (decision.stop || (function != nullptr && (function->flags & kFnStopExit))) {
    events.information("stopping on %s [%s %s %s %s]", "return", name_of(source), "<-", name_of(target),
                       display_name(function));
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
    events.delete_record(*target);
  }
}

bool mdesc::write_call_record(ReplyWriter& out) const {
  return out.text(run_.events().call_fields(*this).c_str());
}

// --- frames and positions ---------------------------------------------------------------

bool mdesc::matches(const Function* f, std::uint32_t fp) const {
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
  if (i == 0 || (i == 1 && stack->top()->exited)) return entry_ip;
  if (function == nullptr) return 0;
  return run_.target().find_return_address_in(stack->get(static_cast<std::size_t>(i) - 1)->frame_pointer,
                                              function->absolute_start, function->length);
}

void mdesc::create_record(CallRun& run) {
  Observer& global = run.objects().global();
  run.events().create_reply(global);
  run.host().set_call_just_exited(false);
  global.announced = 1;
}

// --- the stack ------------------------------------------------------------------------------

std::unique_ptr<mdesc> MessageStack::pop() {
  if (items_.empty()) return nullptr;
  std::unique_ptr<mdesc> top = std::move(items_.back());
  items_.pop_back();
  return top;
}

mdesc* MessageStack::get(std::size_t index) const {
  return index < items_.size() ? items_[items_.size() - 1 - index].get() : nullptr;
}

template <class Match>
mdesc* MessageStack::find(Match match) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (match(**it)) return it->get();
  return nullptr;
}

mdesc* MessageStack::find_by_return_address(std::uint32_t address) const {
  return find([&](const mdesc& m) { return m.return_address == address; });
}

mdesc* MessageStack::innermost_with_function() const {
  return find([](const mdesc& m) { return m.function != nullptr; });
}

mdesc* MessageStack::find_by_frame_pointer(std::uint32_t fp) const {
  return find([&](const mdesc& m) { return m.frame_pointer == fp; });
}

mdesc* MessageStack::find_by_name_and_frame(const Function* f, std::uint32_t fp) const {
  if (f == nullptr) return nullptr;
  return find([&](const mdesc& m) {
    return m.function != nullptr && m.frame_pointer == fp && m.function->stored_name() == f->stored_name();
  });
}

mdesc* MessageStack::find_from_bottom_by_function(const Function* f) const {
  if (f == nullptr) return nullptr;
  for (const auto& m : items_)
    if (m->function != nullptr && m->function->stored_name() == f->stored_name()) return m.get();
  return nullptr;
}

mdesc* MessageStack::find_entry(std::size_t start, const Observer* observer) const {
  for (std::size_t i = start; i < items_.size(); ++i)
    if (get(i)->target == observer) return get(i);
  return nullptr;
}

int MessageStack::index_of(const mdesc* message) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (get(i) == message) return static_cast<int>(i);
  return -1;
}

void MessageStack::end_all_source_modes(CallHost& host) {
  for (auto& m : items_)
    if (m->source_mode != nullptr) m->end_source_mode();
  host.clear_step_into();
}

void MessageStack::move_all(MessageStack& to) {
  while (!items_.empty()) to.push(pop());
}

bool MessageStack::exit_top() {
  const std::size_t before = count();
  mdesc* inner = top();
  inner->process_exit(nullptr, inner->function, false);
  return count() < before;
}

mdesc* MessageStack::unwind_to(Function* f, std::uint32_t fp) {
  mdesc* found = find([&](const mdesc& m) { return m.matches(f, fp); });
  if (found == nullptr) {
    FAULT(kFaultStackMismatch, display_name(f));
    if (!items_.empty()) items_.back()->run().host().stack_mismatch(display_name(f));
    return nullptr;
  }
  while (top() != found && exit_top()) {
  }
  return found;
}

void MessageStack::drop_stale(CallRun& run) {
  Thread* thread = run.threads().current();
  if (thread == nullptr) return;
  FrameStack frames;
  frames.walk(run, *thread, false);
  while (count() > 1 && frames.find_by_name_and_frame(top()->function, top()->frame_pointer) == nullptr &&
         exit_top()) {
  }
}

void MessageStack::write_text(std::size_t count, ReplyWriter& out) const {
  ReplyBuffer arguments;
  std::string entry;
  for (std::size_t i = 0; i < count && i < items_.size(); ++i) {
    const mdesc& m = *get(i);
    if (m.source == nullptr || m.target == nullptr) continue;
    const ObjectName& s = m.source->naming();
    const ObjectName& t = m.target->naming();
    arguments.writer().clear();
    m.run().events().call_texts().arguments(arguments.writer(), m);
    entry = string_printf("{%s_%d;%s->;%s_%d;%s;%s;(%s)}\n", s.cls != nullptr ? s.cls->name.c_str() : "",
                          s.instance, s.name.c_str(), t.cls != nullptr ? t.cls->name.c_str() : "", t.instance,
                          t.name.c_str(), display_name(m.function), arguments.str());
    if (!out.text(entry.c_str())) return;
  }
}

// --- frames -----------------------------------------------------------------------------------

namespace {

constexpr FaultRecord kFaultChainEnd{612, "ip = %s, fp = %s, sp_ptr = %s"};

Observer* frame_observer(CallRun& run, Function* f, std::uint32_t fp) {
  Observer& global = run.objects().global();
  if (f == nullptr || !(f->flags & kFnMethod) || (f->flags & kFnStatic)) return &global;
  const std::uint32_t self = f->this_value(fp, run.target().frame());
  Observer* o = run.objects().this_map().observer_of(self, f->klass);
  return o != nullptr ? o : &global;
}

Function* function_at(std::uint32_t address) {
  ProgramModel* model = program_model();
  return model != nullptr ? model->module_list().function_at(0, address) : nullptr;
}

}  // namespace

void FrameStack::walk(CallRun& run, const Thread& thread, bool include_unknown) {
  if (thread.id != 0 && &thread != run.threads().current()) return;
  TargetAccess& target = run.target();
  const NTFrame& frame = target.frame();
  std::uint32_t ip = frame.eip();
  std::uint32_t fp = frame.ebp();
  std::uint32_t sp = frame.esp();
  mdesc* inner = nullptr;
  Observer* observer = nullptr;
  for (int frames = 0; ip != 0 && fp != 0 && frames < TargetAccess::kMaxFrames; ++frames) {
    Function* f = function_at(ip);
    observer = frame_observer(run, f, fp);
    if (inner != nullptr) inner->source = observer;
    if (f != nullptr || include_unknown) {
      push(std::make_unique<mdesc>(run, observer, f, ip, fp, sp));
      inner = top();
    }
    std::uint32_t words[2];
    // An unreadable frame, or a saved frame pointer that does not rise
    // towards the stack's top, ends the chain: it is corrupt or cyclic.
    if (!target.read_memory(fp, words, sizeof words)) break;
    const std::uint32_t saved_fp = words[0];
    const std::uint32_t ret = words[1];
    if (ret == reader_build().frame_walk_end) {
      FAULT(kFaultChainEnd, format_pointer(ip).c_str(), format_pointer(fp).c_str(), format_pointer(sp).c_str());
      break;
    }
    if (saved_fp <= fp) break;
    sp = fp;
    fp = saved_fp;
    ip = ret;
  }
  if (inner != nullptr) inner->source = observer;
}

void FrameStack::write_full(const MessageStack& active, ReplyWriter& out) const {
  for (std::size_t i = 0; i < count(); ++i) {
    const mdesc* m = get(i);
    if (m->function == nullptr) continue;
    if (const mdesc* followed = active.find_by_frame_pointer(m->frame_pointer)) m = followed;
    const std::string record = "{" + m->run().events().call_fields(*m) + "}";
    if (!out.text(record.c_str())) return;
  }
}

// --- threads ------------------------------------------------------------------------------------

namespace {

constexpr FaultRecord kFaultNoThread{702, "thread %ld not found"};

// Thread serial numbers run on across runs.
std::uint32_t next_serial = 0;

}  // namespace

Thread::Thread(CallRun& run, std::uint32_t system_id, std::uint32_t id)
    : system_id(system_id), id(id), serial(++next_serial), stack(std::make_unique<MessageStack>()) {
  stack->push(std::make_unique<mdesc>(run, run.objects().global()));
}

void Thread::keep_crash_stack(FrameStack& walked) {
  auto kept = std::make_unique<FrameStack>();
  kept->hit = walked.hit;
  kept->run_index = walked.run_index;
  walked.move_all(*kept);
  crash_stack = std::move(kept);
}

ThreadList::~ThreadList() = default;

Thread* ThreadList::find(std::uint32_t id) const {
  if (id == 0) return find_system(0);
  return ids_.find(id);
}

Thread* ThreadList::find_system(std::uint32_t system_id) const {
  for (const auto& t : threads_)
    if (t->system_id == system_id) return t.get();
  return nullptr;
}

Thread& ThreadList::add(std::uint32_t system_id) {
  if (Thread* known = find_system(system_id)) return *known;
  // The main thread (system id 0) is 0 in every record; the others are
  // named by ids of their own.
  threads_.push_back(std::make_unique<Thread>(run_, system_id, 0));
  Thread* t = threads_.back().get();
  if (system_id != 0) t->id = ids_.add(t);
  return *t;
}

Thread& ThreadList::set_current(std::uint32_t system_id) {
  current_ = &add(system_id);
  return *current_;
}

void ThreadList::set_excluded(const char* list, bool monitored) {
  if (list == nullptr) return;
  const char* p = list;
  while (*p != 0) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(p, &end, 16);
    if (end == p) {
      ++p;
      continue;
    }
    // An id past 32 bits names no thread (it is not cut down to one).
    Thread* t = id <= 0xFFFFFFFFul ? find(static_cast<std::uint32_t>(id)) : nullptr;
    if (t != nullptr)
      t->monitored = monitored ? 1 : 0;
    else
      FAULT(kFaultNoThread, static_cast<long>(id));
    p = end;
    while (*p == ';') ++p;
  }
}

mdesc* ThreadList::find_message(std::uint32_t return_address) const {
  for (const auto& t : threads_)
    if (mdesc* m = t->stack->find_by_return_address(return_address)) return m;
  return nullptr;
}

// --- the run ------------------------------------------------------------------------------------

CallRun::CallRun(RunObjects& objects, EventManager& events, CallHost& host, TargetAccess& target,
                 const std::uint32_t* options)
    : objects_(objects),
      events_(events),
      host_(host),
      target_(target),
      options_(options),
      threads_(std::make_unique<ThreadList>(*this)) {}

// Messages leave their ids on destruction: the threads go first.
CallRun::~CallRun() { threads_.reset(); }

MessageStack& CallRun::stack() {
  Thread* t = threads_->current();
  if (t == nullptr) t = &threads_->set_current(0);
  return *t->stack;
}
