/*
 * Turns breakpoint hits in the main thread into a tracked stack of calls and a set of live
 * objects, and reports both in event batches. start_run builds the state that end_run takes down;
 * in between, breakpoint_hit drives each stop: rejected filters out hits that belong to another
 * activation, dispatch updates the records, and restart closes the batch and lets the thread go
 * on. Entries find or create the target object, exits unwind the stack and retire destroyed
 * objects, and the source methods tie a position to a file and line. These steps share
 * current_bp_, nesting_ and the bits of options_.
 */
#include "monitor/core/monitor.h"

#include <cstring>

#include "monitor/core/events.h"
#include "monitor/core/filter/sets.h"
#include "monitor/core/objects.h"
#include "monitor/core/vocab.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/model/srcfile.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "mon";
// Each record pairs a fault number with a printf-style format, so a FAULT call must pass arguments
// that fit it. Here the segment is passed as a plain 0 and only the offset carries information.
constexpr FaultRecord kFaultNoBreakpoint{412, "Failed to find breakpoint at cs:ip %04x:%04x"};
constexpr FaultRecord kFaultDispatchType{506, "breakpoint type %d"};
constexpr FaultRecord kFaultRestartType{688, "bp type of %d"};
constexpr FaultRecord kFaultNoCopySource{1034, "copy_of == 0"};
constexpr FaultRecord kFaultLineNoFunction{1187, "function == 0, offset %x"};
constexpr FaultRecord kFaultNoSourceFiles{1193, "Sourcefiles == 0 for module %s, function %s"};
constexpr FaultRecord kFaultNoLine{1201, "Failed to find line for function %s, module %s"};
constexpr FaultRecord kFaultNoFunction{1286, "f == 0"};
constexpr FaultRecord kFaultLineZero{1341, "line = 0 for file %s, function %s"};
constexpr FaultRecord kFaultLineFFFF{1347, "Possible invalid line number for file %s, function %s"};

constexpr const char* kMismatchText = "Internal Error: Stack mismatch: run terminated";
// An entry whose frame says it returns to 8 has its registers set up by
// code the monitor did not see (the frame is not yet the function's).
constexpr std::uint32_t kBogusReturn = 8;
// A direct near call on x86 is one opcode byte and a four-byte displacement, so the return address
// less 5 is the call itself: 0x401025 gives 0x401020. Creation and deletion points and the search
// for the calling source line depend on this.
constexpr std::uint32_t kCallLength = 5;

// A missing class gives an empty text rather than null, so that the result can go straight into a
// %s.
const char* class_name(const ClassDescriptor* cls) { return cls != nullptr ? cls->name.c_str() : ""; }

const char* module_name(const Function* f) {
  return f != nullptr && f->module != nullptr ? f->module->name.c_str() : "";
}

// Unlike model() below, this does not ask for a model to be made. Callers must accept null and
// then do without names, lines and class functions.
ModuleList* modules() {
  ProgramModel* model = program_model();
  return model != nullptr ? &model->module_list() : nullptr;
}

// The model the run's program is read into (a test's own, or the one the
// controller made).
ProgramModel& model() { return ensure_program_model(); }

// The stopped process of the cycle.
class InferiorProcess : public RunProcess {
 public:
  // Only a reference is kept, so the inferior has to outlive this adapter, which end_run destroys.
  explicit InferiorProcess(NTInferior& inferior) : inferior_(inferior) {}
  TargetAccess& target() override { return inferior_; }
  void step_over(std::uint8_t saved) override { inferior_.step_over_breakpoint(saved); }
  // Without a process the id is 0; breakpoint_hit compares this value with the id of the thread
  // that trapped.
  std::uint32_t main_thread_id() override {
    return inferior_.process() != nullptr ? inferior_.process()->main_thread_id() : 0;
  }

 private:
  NTInferior& inferior_;
};

}  // namespace

// The model's records of the current batch (a breakpoint's stop report).
class Monitor::Uplink : public ModelUplink {
 public:
  explicit Uplink(Monitor& monitor) : monitor_(monitor) {}
  void error(const char*) override {}
  bool confirm_removal(PatternList&) override { return true; }
  // The line is attributed to the target of the call now on top of the stack. With no run, no call
  // or no target there is no object to report it for, and the event is dropped.
  void sourceline_event(SourceFile* file, LineEntry* entry) override {
    mdesc* top = monitor_.running() ? monitor_.stack().top() : nullptr;
    if (file == nullptr || entry == nullptr || top == nullptr || top->target == nullptr) return;
    monitor_.events().sourceline(file->id(), file->name.c_str(), entry->line16(), *top->target);
  }
  // The text goes in as an argument to "%s", so percent signs inside it are not taken for
  // conversions.
  void information_event(const char* text) override { monitor_.events().information("%s", text); }
  void break_event() override { monitor_.events().break_record(); }
  void warning_event(int number, const char* text) override { monitor_.events().warning(number, "%s", text); }

 private:
  Monitor& monitor_;
};

// Values of one stop, copied at the trap. The type is a copy because the restart steps switch
// bp->type for a moment, and because restart chooses its branch by the type the hit came in with.
struct Monitor::Hit {
  NTFrame& frame;
  Breakpoint* bp;
  Function* function;
  int type;
  std::uint32_t ip;
  std::uint32_t fp;
  std::uint32_t sp;
  // Set by rejected when the return address reads as kBogusReturn; breakpoint_hit then warns about
  // the parameter values once the batch is open.
  bool invalid_registers = false;
  // The top message was in source mode or asked to stop at its return.
  bool return_noted = false;
};

// The initializers copy the option and message-kind words that the controller points to at this
// moment; the body then redirects those pointers to the copies here. The order matters: after the
// redirection the old values could no longer be read through the controller.
Monitor::Monitor(Control& control)
    : control_(control),
      uplink_(std::make_unique<Uplink>(*this)),
      options_(*control.switched_words().monitor),
      message_kind_(*control.switched_words().message_kind),
      event_formatter_(kEventFormatInitial),
      data_formatter_(kDataFormatInitial) {
  SwitchedWords& words = control.switched_words();
  words.monitor = &options_;
  words.message_kind = &message_kind_;
  // The filters must work on the same two words, otherwise an option changed through one side
  // would not be seen by the other.
  control.filters().adopt_words(&options_, &message_kind_);
  control.adopt_format_words(event_formatter_.option_word(), data_formatter_.option_word());
  event_formatter_.set_control_options(control.options());
  data_formatter_.set_control_options(control.options());
  event_formatter_.set_object_names(this);
  data_formatter_.set_object_names(this);
}

Monitor::~Monitor() {
  // Ending the run also withdraws the pointers to this object and its parts that the event
  // manager, the uplink and the model services hold.
  if (running()) end_run();
}

EventManager& Monitor::events() { return control_.events(); }

// Goes through calls_, which exists between start_run and end_run, so callers outside that span
// must test running() first.
RunObjects& Monitor::objects() { return calls_->objects(); }

// The main thread is the one registered under number 0. The result is null when no run is active
// or that thread is not known.
MessageStack* Monitor::main_stack() {
  if (!running()) return nullptr;
  Thread* main = calls_->threads().find(0);
  return main != nullptr ? main->stack.get() : nullptr;
}

// --- the run -------------------------------------------------------------------------------

void Monitor::start_run(NTInferior& inferior) {
  own_process_ = std::make_unique<InferiorProcess>(inferior);
  start_run(*own_process_);
}

void Monitor::start_run(RunProcess& process) {
  if (running()) end_run();
  process_ = &process;
  events().start_run();
  // Objects belong to the controller and not to the run: a set that is already there is taken
  // over, and a new one is made only when there is none.
  if (control_.run_objects() == nullptr) {
    control_.set_run_objects(std::make_unique<RunObjects>(model().classes().global_class(),
                                                          (*control_.switched_words().observer & 1u) != 0,
                                                          &events()));
  }
  calls_ = std::make_unique<CallRun>(*control_.run_objects(), events(), *this, target(), control_.options());
  hits_ = 0;
  nesting_ = 0;
  // With the placed bit cleared, the first main-thread hit of the new run places the source stops
  // again.
  options_ &= ~(kMonSourceView | kMonSourceStopsPlaced);
  step_into_ = call_just_exited_ = exit_stop_ = 0;
  non_client_ = options_ & kMonNonClientLearn;
  stopped_at_break_ = in_exception_ = 0;
  exception_file_ = nullptr;
  exception_line_ = nullptr;
  event_formatter_.set_mode_32(true);
  data_formatter_.set_mode_32(true);
  // The event manager keeps a plain pointer to these texts, so end_run takes the pointer back
  // before it destroys them.
  call_texts_ = std::make_unique<FormatterCallTexts>(event_formatter_, target());
  events().set_call_texts(call_texts_.get());
  control_.uplink().set_events(uplink_.get());
  model().services().objects = this;
  // Thread 0 is made current before the first record is created, so that the calls which follow
  // have a current thread and its stack to work on.
  calls_->threads().set_current(0);
  mdesc::create_record(*calls_);
  control_.filters().switch_filter();
}

void Monitor::end_run() {
  if (!running()) return;
  // Teardown runs against the order of building. The events close the run while the call texts
  // still exist; the held messages go before calls_, because position_message_ was built on it;
  // the process is let go last.
  events().end_run();
  events().set_call_texts(nullptr);
  to_free_.clear();
  position_message_.reset();
  calls_.reset();
  call_texts_.reset();
  control_.uplink().set_events(nullptr);
  ProgramModel* current = program_model();
  // The model may meanwhile answer to another object; its registration is cleared only if it is
  // still this one.
  if (current != nullptr && current->services().objects == this) current->services().objects = nullptr;
  process_ = nullptr;
  own_process_.reset();
  set_stopped(false);
}

void Monitor::set_stopped(bool stopped) {
  // The flag is kept both here and in the controller; changing it through this method keeps the
  // two in step.
  stopped_at_break_ = stopped ? 1 : 0;
  control_.set_stopped_at_break(stopped);
}

// --- a breakpoint hit ----------------------------------------------------------------------

bool Monitor::find_breakpoint(std::uint32_t ip) {
  // current_bp_ and current_function_ change only on success. An address without a breakpoint is
  // recorded as a fault, and breakpoint_hit then gives up on the hit with both fields as they
  // were.
  BreakpointSet* set = current_breakpoint_set();
  Breakpoint* bp = set != nullptr ? set->find(ip) : nullptr;
  if (bp == nullptr) {
    FAULT(kFaultNoBreakpoint, 0u, ip);
    return false;
  }
  current_bp_ = bp;
  current_function_ = bp->function;
  return true;
}

// The breakpoint overwrote one byte of code; saved_byte is what stood there and is needed to run
// the real instruction.
void Monitor::step_over(Breakpoint* bp) { process_->step_over(bp->saved_byte); }

// Handles one trap from arrival to restart. Only the outermost hit (nesting_ 1) opens a batch and
// is dispatched; a hit that arrives while another is being handled goes straight to restart, so
// its return point is still planted or released although no call is recorded for it.
void Monitor::breakpoint_hit(NTFrame& frame) {
  if (!running()) return;
  // Only the main thread is followed: another thread's hit runs its
  // instruction and leaves every record as it is.
  if (frame.context().thread_id() != process_->main_thread_id()) {
    BreakpointSet* set = current_breakpoint_set();
    if (Breakpoint* bp = set != nullptr ? set->find(frame.eip()) : nullptr) step_over(bp);
    return;
  }
  // Done at the first main-thread hit of a run, and the bit keeps later hits from repeating it.
  if (!(options_ & kMonSourceStopsPlaced)) {
    model().source_stops().place_all();
    options_ |= kMonSourceStopsPlaced;
  }
  // A nested hit overwrites both fields. They are put back at the end so that the outer hit goes
  // on with its own breakpoint and function.
  Breakpoint* const outer_bp = current_bp_;
  Function* const outer_function = current_function_;
  if (!find_breakpoint(frame.eip())) return;
  Hit hit{frame, current_bp_, current_function_, current_bp_->type, frame.eip(), frame.ebp(), frame.esp()};
  // Marks the breakpoint as in use from here until its batch has ended; each branch of restart
  // clears the bit before it steps over, removes or releases the breakpoint.
  hit.bp->flags |= kBpHandling;
  // The check compares the hit with the top message, which is meaningful only when no other hit is
  // half done; nested hits skip it.
  if (nesting_ == 0 && rejected(hit)) return;
  ++nesting_;
  if (nesting_ == 1) {
    set_stopped(true);
    // A function without kFnLoaded has no records to work with, so its entry breakpoint is given
    // up and the hit ends before any batch is opened.
    if (hit.type == kBpEntry && hit.function != nullptr && !(hit.function->flags & kFnLoaded)) {
      hit.bp->flags &= ~kBpHandling;
      hit.bp->release();
      set_stopped(false);
      --nesting_;
      return;
    }
    events().begin_batch(hit.bp);
    // Told inside the batch: before it, the batch's begin would overwrite it.
    if (hit.invalid_registers)
      events().output("Invalid register values. Please ignore the parameter values on the next message (%s)",
                      hit.function != nullptr ? hit.function->um_name() : "");
    dispatch(hit);
  }
  // The breakpoint may be removed or released in here, so hit.bp must not be used afterwards.
  restart(hit);
  if (nesting_ == 1) {
    // Messages handed to free_later stay alive up to this point, because dispatch, the batch and
    // restart may still hold pointers to them.
    set_stopped(false);
    free_messages();
  }
  --nesting_;
  current_bp_ = outer_bp;
  current_function_ = outer_function;
}

// Returns true for a hit that does not belong to the call being followed, after stepping over it.
// Such a hit opens no batch and does not advance hits_. As a side effect, it notes in hit what
// later steps need to know about the top message.
bool Monitor::rejected(Hit& hit) {
  mdesc* top = stack().top();
  bool reject = false;
  if (hit.type == kBpEntry) {
    // The same activation again (a trap met twice in one frame).
    reject = top != nullptr && top->frame_pointer != 0 && top->frame_pointer == hit.fp;
    if (!reject && target().read_word(hit.fp + 4) == kBogusReturn) hit.invalid_registers = true;
  } else if (hit.type == kBpReturn || hit.type == kBpReturnLine) {
    // A deeper activation of a recursive function passes the return point
    // of a shallower one: the frame pointer must have risen above the call's.
    const bool leaf = hit.function != nullptr && (hit.function->flags & kFnLeaf);
    reject = top == nullptr || top->function != hit.function || (!leaf && !(hit.fp > top->frame_pointer));
    // Taken now because dispatch runs function_exited, after which the top of the stack may be a
    // different message when restart_return needs the answer.
    if (!reject) hit.return_noted = top->source_mode != nullptr || top->stop_at_return != 0;
  }
  if (!reject) return false;
  step_over(hit.bp);
  hit.bp->flags &= ~kBpHandling;
  return true;
}

void Monitor::dispatch(Hit& hit) {
  // In a standard x86 frame the saved ebp lies at fp and the return address four bytes above it.
  const std::uint32_t return_address = target().read_word(hit.fp + 4);
  // The count also dates the cached stack walks: write_full_stack reuses a walk only if it was
  // made at the current count.
  ++hits_;
  Function* f = hit.function;
  if (f != nullptr && (f->flags & kFnMethod)) {
    // A method for which no this variable is known is treated as static from now on, so
    // function_entered charges its calls to the global object instead of reading a this value.
    if (f->this_auto() == nullptr) f->flags |= kFnStatic;
  } else if (control_.option(kOptGeodesicSupport) && geodesic_mark(f, hit.type, hit.fp)) {
    return;
  }
  switch (hit.type) {
    case kBpEntry:
      function_entered(f, hit.bp, hit.ip, hit.fp, hit.sp, return_address);
      break;
    case kBpReturn: {
      mdesc* top = stack().top();
      // line_at is tested last because it fills in the file and line that source_stop needs. The
      // stop comes before function_exited so that it is reported for the message still on top.
      if (call_just_exited_ && exit_stop_ && top != nullptr && top->function != nullptr &&
          line_at(top->function, hit.bp, hit.ip))
        source_stop(top, hit.bp);
      function_exited(hit.bp, f, hit.fp);
      break;
    }
    case kBpLine:
      source_stop(stack().top(), hit.bp);
      break;
    // This type is both a return point and a source line. Only the return is handled here;
    // restart_return_line reports the line once the call is off the stack.
    case kBpReturnLine:
      function_exited(hit.bp, f, hit.fp);
      break;
    default:
      FAULT(kFaultDispatchType, hit.type);
      break;
  }
}

// Closes the batch, for the outermost hit only, since a nested hit shares the batch of the outer
// one.
void Monitor::end_batch(const Hit&) {
  if (nesting_ != 1) return;
  EventManager& manager = events();
  // A requested break moves an open source view to where the program stands now: the old source
  // modes are ended, find_current_position switches the view on again, and its line is added
  // before the batch is closed.
  if ((options_ & kMonSourceView) && manager.break_requested()) {
    source_view_off();
    SourceFile* file = nullptr;
    LineEntry* entry = nullptr;
    std::string reason;
    mdesc* top = stack().top();
    if (find_current_position(file, entry, reason) && top != nullptr && top->target != nullptr)
      manager.sourceline(file->id(), file->name.c_str(), entry->line16(), *top->target);
  }
  // A step command sent during the wait asks again.
  step_into_ = 0;
  manager.end_batch();
}

// The branches keep one order: end_batch, then clear kBpHandling, then step over, remove or
// release. Until end_batch returns the thread has not run on, so memory and registers still show
// the stop.
void Monitor::restart(Hit& hit) {
  Breakpoint* bp = hit.bp;
  switch (hit.type) {
    case kBpEntry:
      restart_entry(hit);
      break;
    case kBpReturn:
      restart_return(hit);
      break;
    case kBpLine:
      end_batch(hit);
      bp->flags &= ~kBpHandling;
      // Read after end_batch, so that a change made to the flag during the wait still counts. A
      // breakpoint to be deleted is removed instead of stepped over.
      if (bp->flags & kBpDeleteAfter)
        bp->remove();
      else
        step_over(bp);
      break;
    case kBpReturnLine:
      restart_return_line(hit);
      break;
    default:
      // The breakpoint stays as it is; the thread runs its instruction.
      FAULT(kFaultRestartType, hit.type);
      end_batch(hit);
      bp->flags &= ~kBpHandling;
      step_over(bp);
      break;
  }
}

// Lets the function run and plants the breakpoint that will catch its return. This happens while
// the thread is still held, so the function cannot return before the point is in place.
void Monitor::restart_entry(Hit& hit) {
  Breakpoint* bp = hit.bp;
  Function* f = hit.function;
  // With kKindPlantAtMain the other entry breakpoints wait until the function flagged kFnWinMain
  // is reached; the bit makes this happen once.
  if ((message_kind_ & kKindPlantAtMain) && f != nullptr && (f->flags & kFnWinMain) &&
      !(options_ & kMonAllEntriesPlanted)) {
    options_ |= kMonAllEntriesPlanted;
    control_.executables().plant_entry_breakpoints();
  }
  end_batch(hit);
  bp->flags &= ~kBpHandling;
  std::uint32_t return_address = target().read_word(hit.fp + 4);
  // Copied before the thread runs. A breakpoint to be deleted is not stepped over; it is removed
  // as the last step, after its return point is planted.
  const bool delete_after = (bp->flags & kBpDeleteAfter) != 0;
  if (!delete_after) step_over(bp);
  // The stepped instruction may have set up the real frame. The registers are fetched again, the
  // return address is read from the new ebp, and the top message gets the corrected pointers,
  // because rejected and unwind_to compare against them at the return.
  if (return_address == kBogusReturn) {
    NTFrame& frame = hit.frame.refresh();
    return_address = target().read_word(frame.ebp() + 4);
    if (mdesc* top = stack().top()) {
      top->frame_pointer = frame.ebp();
      top->stack_pointer = frame.esp();
    }
  }
  Breakpoint::plant_return_point(new Breakpoint(f, kBpReturn, return_address));
  if (delete_after) bp->remove();
}

// Finishes a return. If the caller is in source mode and the return address lies on one of its
// lines, the stop is also reported as a source line before the batch ends.
void Monitor::restart_return(Hit& hit) {
  Breakpoint* bp = hit.bp;
  if (nesting_ == 1 && control_.state() == kStateRunning && hit.return_noted) {
    mdesc* top = stack().top();
    if (top != nullptr && top->source_mode != nullptr && top->function != nullptr &&
        top->function->contains_offset(bp->address) && line_at(top->function, bp, bp->address)) {
      // find_current_position, which source_stop can reach, accepts a position from the current
      // breakpoint only for line types. The type is put back at once because the breakpoint is
      // still a return point.
      bp->type = kBpLine;
      source_stop(top, bp);
      bp->type = kBpReturn;
    }
  }
  // Several live calls can share one return address. If a function calls itself twice from one
  // place, the inner return leaves the outer call pending here and the breakpoint must stay; when
  // the outer one returns too, nothing is pending and it is released.
  mdesc* pending = calls_->threads().find_message(bp->address);
  end_batch(hit);
  bp->flags &= ~kBpHandling;
  if (pending != nullptr) {
    // Another call returns here too: the point stays, for it.
    step_over(bp);
    // The next hit takes its function from the breakpoint, and rejected compares it with the top
    // message, so it must name the call that is still to return.
    bp->function = pending->function;
  } else {
    bp->release();
  }
}

// The call has already left the stack, so the top message is the caller; if that is in source
// mode, the line is reported for it.
void Monitor::restart_return_line(Hit& hit) {
  Breakpoint* bp = hit.bp;
  mdesc* top = stack().top();
  if (nesting_ == 1 && control_.state() == kStateRunning && top != nullptr && top->source_mode != nullptr) {
    bp->type = kBpLine;
    source_stop(top, bp);
    bp->type = kBpReturnLine;
  }
  end_batch(hit);
  bp->flags &= ~kBpHandling;
  if (bp->flags & kBpDeleteAfter) {
    bp->remove();
    return;
  }
  if (mdesc* pending = calls_->threads().find_message(bp->address)) {
    bp->function = pending->function;
  } else {
    // With no further call returning here, the return half is done and the breakpoint goes on as
    // an ordinary line stop.
    bp->type = kBpLine;
  }
  step_over(bp);
}

void Monitor::free_messages() { to_free_.clear(); }

// --- entries -------------------------------------------------------------------------------

mdesc* Monitor::function_entered(Function* f, Breakpoint* bp, std::uint32_t ip, std::uint32_t fp,
                                 std::uint32_t sp, std::uint32_t return_address) {
  if (f == nullptr) return nullptr;
  // The x86 stack grows downwards, so a nested call has the lower frame pointer. With the top call
  // at 0x12FF40 and a new entry at 0x12FF80, the top call must already be over, for instance after
  // a longjmp, and the stale messages are dropped.
  mdesc* top = stack().top();
  // Calls above this frame ended without passing their return points.
  if (top != nullptr && top->function != nullptr && top->frame_pointer < fp) stack().drop_stale(*calls_);
  Observer* observer = nullptr;
  std::uint32_t self = 0;
  // Plain functions and static methods have no object, so the global one stands as their target.
  if (!(f->flags & kFnMethod) || (f->flags & kFnStatic)) {
    observer = &objects().global();
  } else {
    self = f->this_value_at(target().frame(), 0);
    observer = f->is_constructor() ? constructed_object(f, self, return_address) : known_object(f, self);
  }
  // The first destructor to run on an object is remembered, normally that of its full class.
  // Destructors of base parts follow with the field already set, and function_exited removes the
  // object only when the remembered one returns.
  if (observer != nullptr && f->is_destructor() && observer->destructor_running == nullptr) {
    observer->destructor_running = f;
    observer->deletion_point = return_address - kCallLength;
  }
  CallEntry entry;
  entry.observer = observer;
  entry.function = f;
  entry.breakpoint = bp;
  entry.this_value = self;
  entry.ip = ip;
  entry.return_address = return_address;
  entry.frame_pointer = fp;
  entry.stack_pointer = sp;
  return mdesc::enter(*calls_, entry);
}

Observer* Monitor::constructed_object(Function* f, std::uint32_t self, std::uint32_t return_address) {
  ClassDescriptor* cls = f->klass;
  // A mark of 1 means that the class's functions get their breakpoints when its first object
  // appears; setting it to 2 keeps later objects from planting them again.
  if (cls != nullptr && cls->first_object_mark == 1) {
    if (ModuleList* list = modules()) list->plant_class_functions(cls);
    cls->first_object_mark = 2;
  }
  ConstructionStack& constructions = objects().constructions();
  // The top entry is the object whose constructor is still running. The new address is then either
  // a base part of it, a member of it, or an unrelated object made in the constructor's body.
  const ConstructionEntry* outer = constructions.top();
  const bool heap = f->module != nullptr && f->module->executable != nullptr &&
                    f->module->executable->is_heap_address(0, self);
  if (outer == nullptr) return new_object(f, self, nullptr, heap, return_address);
  if (outer->classify_base_address(self) != 0) {
    // A base part of the object under construction.
    if (options_ & kMonBaseParts) return new_object(f, self, outer, false, return_address);
    // Without kMonBaseParts the part gets no observer of its own. Its address and class are
    // entered for the whole object, so later calls on the part find that object.
    outer->observer->add_this_entry(self, cls);
    return outer->observer;
  }
  if (!outer->is_member_address(self)) return new_object(f, self, nullptr, heap, return_address);
  // A member of the object under construction.
  if (options_ & kMonAggregates) return new_object(f, self, outer, false, return_address);
  outer->observer->add_this_entry(self, cls);
  return outer->observer;
}

Observer* Monitor::new_object(Function* f, std::uint32_t self, const ConstructionEntry* container, bool heap,
                              std::uint32_t return_address) {
  // The constructor's own message does not exist yet, so the top one is the caller, and its target
  // becomes the parent. Without a caller the global object is used.
  mdesc* top = stack().top();
  Observer* parent = top != nullptr && top->target != nullptr ? top->target : &objects().global();
  auto* o = new Observer(objects(), f, f->klass, self, parent);
  o->creation_point = return_address - kCallLength;
  classify(*o, f, self, container, heap, return_address);
  // From here on, objects constructed inside this one are recognised as its parts; function_exited
  // takes the entry off when the constructor returns.
  objects().constructions().push(o, self, f->klass);
  return o;
}

// Finds out where the object lives and what to call it. The tests go from heap to container, to
// stack, to static data, and the first match decides. If none fits, the object keeps its class
// name and no creation type is set here.
void Monitor::classify(Observer& o, Function* f, std::uint32_t self, const ConstructionEntry* container,
                       bool heap, std::uint32_t return_address) {
  ObjectName& naming = o.naming();
  o.name_after_class();
  const std::uint32_t call_site = return_address - kCallLength;
  if (heap) {
    naming.creation_type = kCreationHeap;
    const std::string name = heap_name(call_site);
    if (!name.empty()) naming.name = name;
    return;
  }
  if (container != nullptr) {
    if (container->is_member_address(self)) {
      naming.creation_type = kCreationMember;
      ClassDescriptor* outer = const_cast<ClassDescriptor*>(container->cls);
      // The offset within the container selects the member: 0x41000C in an object at 0x410000 is
      // the member at offset 12.
      MemberVariable* member =
          outer != nullptr ? outer->member_at_offset(0, static_cast<std::int32_t>(self - container->address))
                           : nullptr;
      if (member != nullptr) naming.name = member->name;
      if ((outer != nullptr && outer->excluded()) || (container->observer->flags & kObserverHidden))
        o.flags |= kObserverHidden;
    } else {
      naming.creation_type = kCreationBasePart;
    }
    return;
  }
  TargetAccess& t = target();
  const std::uint32_t sp = t.frame().esp();
  // Live stack data lies between esp and the top of the stack, so an address in that range is an
  // automatic variable or a temporary.
  if (sp < self && self < t.stack_top()) {
    naming.creation_type = kCreationAutomatic;
    mdesc* caller = stack().top();
    std::string name;
    if (caller != nullptr && caller->function != nullptr) {
      // The caller's variables lie in the caller's frame.
      NTFrame& frame = t.frame();
      std::uint32_t& ebp = frame.context().registers().ebp;
      const std::uint32_t own = ebp;
      // The name lookup evaluates variables against the ebp in the frame, so the caller's value is
      // put in for the call. It must be restored afterwards: the code below reads this function's
      // own frame through the same register.
      ebp = t.caller_frame_pointer(own);
      caller->function->variable_name_at(call_site, self, frame, name);
      ebp = own;
    }
    // No variable has this address, but the constructor has a parameter that leads to another
    // object of the class. The copy is named after it, so a copy of "a" becomes "Ca".
    if (name.empty() && f->object_holder != nullptr) {
      const std::uint32_t source = f->object_holder->gptr(t.frame(), t.frame().ebp()).read_long();
      if (Observer* copied = objects().this_map().observer_of(source, f->klass))
        name = "C" + copied->naming().name;
      else
        FAULT(kFaultNoCopySource);
    }
    if (!name.empty()) naming.name = name;
    // The list is made with the first object that the call creates, so calls that create none
    // carry no list.
    if (caller != nullptr) {
      if (!caller->created) caller->created = std::make_unique<CreatedList>();
      o.register_created(*caller->created);
    }
    return;
  }
  ModuleList* list = modules();
  // A data symbol at the address gives both kind and name. Failing that, an address in the
  // executable's static area still settles the kind, and the class name stays.
  if (const char* name = list != nullptr ? list->data_name_at(self) : nullptr) {
    naming.creation_type = kCreationStatic;
    naming.name = name;
  } else if (f->module != nullptr && f->module->executable != nullptr &&
             f->module->executable->is_static_address(self)) {
    naming.creation_type = kCreationStatic;
  }
}

// The variable that the new-statement on the calling line assigns.
std::string Monitor::heap_name(std::uint32_t call_site) {
  ModuleList* list = modules();
  Function* caller = list != nullptr ? list->function_at(0, call_site) : nullptr;
  // An empty result means that no name was found, and classify then keeps the class name. The
  // search for the new-statement is limited to the code range of the calling function.
  if (caller == nullptr || caller->module == nullptr) return "";
  LineEntry* entry = nullptr;
  if (!find_new_statement_line(caller->module->source_files, caller->segment, call_site, caller->offset,
                               caller->offset + caller->length, entry) ||
      entry == nullptr || !entry->has_newvar())
    return "";
  return entry->newvar();
}

// Finds the object behind a this value, first by address and class, then by address among the live
// objects. A match of the second kind is entered under the class, so the next call finds it
// directly.
Observer* Monitor::known_object(Function* f, std::uint32_t self) {
  RunObjects& run = objects();
  ClassDescriptor* cls = f->klass;
  if (Observer* o = run.this_map().observer_of(self, cls)) return o;
  if (Observer* o = run.live().find(self)) {
    o->add_this_entry(self, cls);
    return o;
  }
  const std::string at = format_pointer(self);
  const char* name = f->um_name();
  // Picks the most likely reason for the warning. If the constructor could have been seen, one
  // byte is read at the address: readable memory points to an inlined constructor, anything else
  // to a bad this value.
  Function* first = cls != nullptr ? cls->first_constructor() : nullptr;
  std::uint32_t probe = 0;
  if (first == nullptr)
    events().warning(0, "Unaware of object %s when %s called (class %s has no constructor)", at.c_str(), name,
                     class_name(cls));
  else if (first->flags & kFnDeclaredOnly)
    events().warning(0, "Unaware of object %s when %s called (constructor of class %s has not been processed)",
                     at.c_str(), name, class_name(cls));
  else if (first->flags & kFnExcluded)
    events().warning(0, "Unaware of object %s when %s called (constructor of class %s has been excluded)",
                     at.c_str(), name, class_name(cls));
  else if (self != 0 && target().read_memory(self, &probe, 1))
    events().warning(0, "Unrecognised this value of %s for function %s (class %s constructor assumed inline)",
                     at.c_str(), name, class_name(cls));
  else
    events().warning(0, "Invalid this value of %s when function %s called", at.c_str(), name);
  // The call still needs a target. A null this goes to the global object; any other value gets an
  // observer without a parent, named after its class.
  if (self == 0) return &run.global();
  auto* o = new Observer(run, f, cls, self, nullptr);
  o->name_after_class();
  return o;
}

// --- exits ---------------------------------------------------------------------------------

void Monitor::function_exited(Breakpoint* bp, Function* f, std::uint32_t fp) {
  if (f == nullptr) return;
  RunObjects& run = objects();
  if (f->is_constructor()) {
    ConstructionStack& constructions = run.constructions();
    const ConstructionEntry* top = constructions.top();
    // Only a constructor that pushed an entry may pop one. When a base part shares the observer of
    // its whole object, the top entry has the derived class, the test fails, and the whole object
    // stays under construction.
    if (top != nullptr && top->cls == f->klass) constructions.pop();
    if (mdesc* m = stack().unwind_to(f, fp)) m->process_exit(bp, f, false);
    return;
  }
  // No message for this function and frame means that the call was not recorded, and there is
  // nothing to end.
  mdesc* m = stack().unwind_to(f, fp);
  if (m == nullptr) return;
  if (!f->is_destructor()) {
    m->process_exit(bp, f, false);
    return;
  }
  // Copied out first, because the message must not be relied on once process_exit has run.
  const std::uint32_t self = m->this_value;
  Observer* o = run.this_map().observer_of(self, f->klass);
  const bool deleted = o != nullptr && o->destructor_running == f;
  if (o == nullptr)
    events().warning(0, "Unrecognised this pointer value %s when function %s returned", format_pointer(self).c_str(),
                     f->um_name());
  // The exit is processed before the object is removed, as the message still refers to it.
  m->process_exit(bp, f, deleted);
  if (deleted) {
    // An object flagged as deleted while active is not removed here.
    if (!(o->flags & kObserverDeletedWhileActive)) o->remove();
  } else if (o != nullptr && f->klass != o->cls() && f->klass != nullptr &&
             f->klass->first_constructor() != nullptr) {
    // The destructor of a base part: the part's entry goes, the object
    // stays. (Another destructor of the object's own class, which the
    // compiler calls from the one that deletes, leaves both.)
    o->remove_this_entry(self, f->klass);
  }
}

// --- source lines ----------------------------------------------------------------------------

bool Monitor::line_at(Function* f, Breakpoint* bp, std::uint32_t ip) {
  if (f == nullptr) {
    FAULT(kFaultLineNoFunction, ip);
    return false;
  }
  // Each failure has its own fault record. The breakpoint's file and line are written only when
  // both were found, so a failed search leaves the earlier values in place.
  if (f->module == nullptr || f->module->source_files.empty()) {
    FAULT(kFaultNoSourceFiles, module_name(f), f->um_name());
    return false;
  }
  SourceFile* file = nullptr;
  LineEntry* entry = nullptr;
  if (!find_source_line(f->module->source_files, f->segment, ip, f->offset, f->offset + f->length, file, entry)) {
    FAULT(kFaultNoLine, f->um_name(), module_name(f));
    return false;
  }
  bp->file = file;
  bp->line_entry = entry;
  return true;
}

// Reports a stop on a source line. The breakpoint must already have its file and line; without
// them nothing is sent and call_just_exited_ is left as it was.
void Monitor::source_stop(mdesc* message, Breakpoint* bp) {
  if (bp == nullptr || bp->file == nullptr || bp->line_entry == nullptr) return;
  if (message != nullptr && message->source_mode != nullptr && message->target != nullptr)
    events().sourceline(bp->file->id(), bp->file->name.c_str(), bp->line_entry->line16(), *message->target);
  if (bp->stop_action() != nullptr) {
    // The view is open but belongs to another call, so it is closed and opened again at the
    // current position before the stop is reported.
    if ((message == nullptr || message->source_mode == nullptr) && (options_ & kMonSourceView)) {
      source_view_off();
      SourceFile* file = nullptr;
      LineEntry* entry = nullptr;
      std::string reason;
      find_current_position(file, entry, reason);
      bp->report_source_line();
    }
    Breakpoint::report_stop(bp);
  }
  call_just_exited_ = 0;
}

bool Monitor::source_mode_on(mdesc& m, std::string& reason) {
  // This case also returns false. find_current_position accepts it and tells it from a real
  // failure by looking at m.source_mode.
  if (m.source_mode != nullptr) {
    reason = "Source mode already on";
    return false;
  }
  Function* f = m.function;
  SourceFile* file = nullptr;
  LineEntry* entry = nullptr;
  if (f != nullptr && f->module != nullptr) {
    const SourceFiles& files = f->module->source_files;
    if (!find_source_line(files, f->segment, m.entry_ip, f->offset, f->offset + f->length, file, entry)) {
      // When no line matches the entry address, the file alone is enough for source mode. It is
      // looked up by the function's absolute start and then by its offset.
      file = find_source_file_by_address(files, f->segment, f->absolute_start);
      if (file == nullptr) file = find_source_file_by_address(files, f->segment, f->offset);
    }
  }
  if (file == nullptr) {
    reason = "Unable to find source code for current program position";
    return false;
  }
  if (file->full_path().empty()) {
    reason = string_printf("Unable to open %s (change source path in preferences)", file->name.c_str());
    return false;
  }
  m.source_mode = file;
  // A file was found, so f cannot be null here. A function that already has its setpoints keeps
  // them.
  if (f->setpoints().empty()) file->lines.set_function_setpoints(file, f, m.entry_ip);
  return true;
}

bool Monitor::enter_source_mode(mdesc& message) {
  std::string reason;
  if (source_mode_on(message, reason)) return true;
  events().information("%s", reason.c_str());
  return false;
}

void Monitor::source_view_off() {
  options_ &= ~kMonSourceView;
  if (!running()) return;
  // During an exception the view belongs to the crash stack, so only its innermost known function
  // leaves source mode and the regular messages are not touched.
  if (in_exception_) {
    Thread* thread = calls_->threads().current();
    mdesc* crashed = thread != nullptr && thread->crash_stack ? thread->crash_stack->innermost_with_function() : nullptr;
    if (crashed != nullptr && crashed->source_mode != nullptr) crashed->end_source_mode();
    return;
  }
  stack().end_all_source_modes(*this);
}

// Finds the file and line where the program stands and opens the source view there. On true both
// file and entry are set; reason counts only on false, since it can be filled in on the way to a
// success.
bool Monitor::find_current_position(SourceFile*& file, LineEntry*& entry, std::string& reason) {
  file = nullptr;
  entry = nullptr;
  options_ |= kMonSourceView;
  if (!running()) {
    options_ &= ~kMonSourceView;
    reason = "No messages on stack";
    return false;
  }
  mdesc* m = nullptr;
  if (in_exception_) {
    Thread* thread = calls_->threads().current();
    m = thread != nullptr && thread->crash_stack ? thread->crash_stack->innermost_with_function() : nullptr;
    if (m == nullptr) {
      options_ &= ~kMonSourceView;
      reason = "Unable to find crash function";
      return false;
    }
  } else {
    Breakpoint* bp = current_bp_;
    mdesc* top = stack().top();
    NTFrame& frame = target().frame();
    // A line stop in a frame that differs from the top message's frame lies in a function whose
    // call was not recorded, so the top message cannot supply the position.
    if (bp != nullptr && (bp->type == kBpLine || bp->type == kBpReturnLine) &&
        (top == nullptr || top->frame_pointer != frame.ebp())) {
      ModuleList* list = modules();
      Function* f = list != nullptr ? list->function_at(0, frame.eip()) : nullptr;
      if (f == nullptr) {
        FAULT(kFaultNoFunction);
        reason = "Can't find active function";
        return false;
      }
      // With setpoints present the breakpoint itself knows its file and line, and no message is
      // needed.
      if (!f->setpoints().empty()) {
        if (bp->file == nullptr || bp->line_entry == nullptr) {
          reason = "Internal error - see fault report";
          return false;
        }
        file = bp->file;
        entry = bp->line_entry;
        return true;
      }
      Observer* o = nullptr;
      if ((f->flags & kFnMethod) && !(f->flags & kFnStatic))
        o = objects().this_map().observer_of(f->this_value(frame.ebp(), frame), f->klass);
      if (o == nullptr) o = &objects().global();
      // A message made just for this position and not put on the stack. It is kept in a member
      // because its source mode is used after this call; the next such position or the end of the
      // run replaces it.
      position_message_ = std::make_unique<mdesc>(*calls_, o, f, frame.eip(), frame.ebp(), frame.esp());
      Breakpoint::plant_return_point(new Breakpoint(f, kBpReturn, frame.return_address()));
      m = position_message_.get();
    } else {
      // A stack with fewer than two messages counts as empty: there is no call to show.
      if (stack().count() < 2) {
        reason = "No messages on stack";
        return false;
      }
      m = top;
    }
    if (!source_mode_on(*m, reason)) {
      if (m->source_mode == nullptr) return false;
    }
  }
  file = m->source_mode;
  Function* f = m->function;
  // A code position of 0 means that none is known, and the entry address is used instead.
  const std::uint32_t at = m->code_position() != 0 ? m->code_position() : m->entry_ip;
  if (f != nullptr && f->module != nullptr) {
    SourceFile* found = nullptr;
    // The file goes into a separate variable, so that the source mode's own file wins when both
    // exist.
    if (!find_source_line(f->module->source_files, f->segment, at, f->offset, f->offset + f->length, found,
                          entry))
      entry = nullptr;
    if (file == nullptr) file = found;
  }
  if (file != nullptr && entry != nullptr) {
    if (entry->line16() == 0) FAULT(kFaultLineZero, file->name.c_str(), f->um_name());
    if (entry->line16() == 0xFFFF) FAULT(kFaultLineFFFF, file->name.c_str(), f->um_name());
    return true;
  }
  if (file == nullptr) {
    reason = string_printf("Unable to find the active source line for function %s", f != nullptr ? f->um_name() : "");
    options_ &= ~kMonSourceView;
    return false;
  }
  options_ &= ~kMonSourceView;
  // The file is known but no line fits, so the source mode switched on above is taken back along
  // with the view bit.
  if (m->source_mode != nullptr) m->end_source_mode();
  reason = string_printf("Unable to find the current line in %s", file->name.c_str());
  return false;
}

// --- exceptions and the full stack ------------------------------------------------------------

void Monitor::report_exception(NTFrame& frame) {
  if (!running()) return;
  set_stopped(true);
  // Set for the length of this method. Meanwhile source_view_off, find_current_position and
  // write_full_stack work on the crash stack, so the thread's walk must be kept before the event
  // is sent.
  in_exception_ = 1;
  Thread& thread = *calls_->threads().current();
  FrameStack walked;
  walked.walk(*calls_, thread, true);
  // The two stamps let write_full_stack reuse this walk until the next dispatched hit or the next
  // run.
  walked.hit = hits_;
  walked.run_index = static_cast<std::uint32_t>(control_.run_index());
  thread.keep_crash_stack(walked);
  const MessageStack& crash = *thread.crash_stack;
  // If the innermost frame is not the innermost known function, the fault happened in code without
  // records. The text then gives that address and names the nearest known caller.
  mdesc* m = crash.innermost_with_function();
  mdesc* innermost = crash.top();
  std::string text = string_printf("%s,%s,", format_hex32(m != nullptr ? m->id() : 0).c_str(),
                                   m != nullptr ? m->function_name() : "0");
  exception_file_ = nullptr;
  exception_line_ = nullptr;
  if (m == nullptr) {
    text += string_printf("Exception %s in Unknown function,\naddress %s", "",
                          format_pointer(innermost != nullptr ? innermost->entry_ip : frame.eip()).c_str());
  } else {
    if (ModuleList* list = modules()) list->find_source_line(0, m->entry_ip, exception_file_, exception_line_);
    const int line = exception_line_ != nullptr ? exception_line_->line16() : 0;
    if (innermost == m)
      text += string_printf("Program exception %s\nin function: %s\nmodule: %s line: %d", "", m->function_name(),
                            module_name(m->function), line);
    else
      text += string_printf("Program exception %s\nin system function address %s\ncalled from function: %s\n "
                            "module: %s line: %d",
                            "", format_pointer(innermost->entry_ip).c_str(), m->function_name(),
                            module_name(m->function), line);
  }
  events().exception("%s", text.c_str());
  events().begin_batch(nullptr);
  call_just_exited_ = 0;
  set_stopped(false);
  in_exception_ = 0;
}

void Monitor::write_full_stack(Thread& thread, ReplyWriter& out) {
  if (!running()) return;
  FrameStack* cached = thread.crash_stack.get();
  if (cached != nullptr &&
      ((cached->hit == hits_ && cached->run_index == static_cast<std::uint32_t>(control_.run_index())) ||
       in_exception_)) {
    // The cache is kept innermost on top; the text starts outermost.
    FrameStack outermost_first;
    // Moving the entries one at a time reverses their order, so the second move after writing
    // restores the cache as it was.
    cached->move_all(outermost_first);
    outermost_first.write_full(*thread.stack, out);
    outermost_first.move_all(*cached);
    return;
  }
  FrameStack walked;
  walked.walk(*calls_, thread, false);
  walked.hit = hits_;
  walked.run_index = static_cast<std::uint32_t>(control_.run_index());
  // Written before the walk is handed to the thread's cache, while its entries are still in place
  // here.
  walked.write_full(*thread.stack, out);
  thread.keep_crash_stack(walked);
}

// True means that the hit is used up, at the return as well as at the entry; only the entry marks
// the object to which the first argument points. An unknown pointer marks nothing.
bool Monitor::geodesic_mark(Function* f, int type, std::uint32_t fp) {
  if (f == nullptr || std::strcmp(f->um_name(), "geodesic_mark_object") != 0) return false;
  if (type == kBpEntry && !f->parameters.empty()) {
    Auto* first = *f->parameters.begin();
    const std::uint32_t pointer = first->gptr(target().frame(), fp).read_long();
    if (Observer* o = objects().live().find(pointer)) events().mark_object(*o);
  }
  return true;
}

// --- what call tracking asks -------------------------------------------------------------------

bool Monitor::stops_at_entries() {
  // Stopping at each entry needs both option bits and a run mode of step or run; in other modes
  // the calls are recorded without such a stop.
  const std::uint32_t mode = control_.run_mode();
  return (options_ & kMonStopAtAllCalls) && (options_ & kMonSourceView) && (mode == kRunStep || mode == kRunRun);
}

void Monitor::evaluate_entry(mdesc& message, CallDecision& decision) {
  control_.filters().evaluate_entry(message, decision);
}

void Monitor::run_exit_actions(mdesc& message, CallDecision& decision) {
  control_.filters().run_exit_actions(message, decision);
}

void Monitor::show_position(mdesc& message) {
  // Closing the view first makes the lookup start afresh. A view that was open is switched on
  // again at the end, even if the lookup failed and cleared the bit.
  const bool was_on = (options_ & kMonSourceView) != 0;
  source_view_off();
  SourceFile* file = nullptr;
  LineEntry* entry = nullptr;
  std::string reason;
  if (find_current_position(file, entry, reason) && message.target != nullptr)
    events().sourceline(file->id(), file->name.c_str(), entry->line16(), *message.target);
  else
    events().information("%s", reason.c_str());
  if (was_on) options_ |= kMonSourceView;
}

bool Monitor::run_terminated() { return control_.state() == kStateTerminated; }

void Monitor::report_stop(Breakpoint* bp, Observer* source, bool line) {
  // The line goes out ahead of the stop report. It is left out when the file, the line or the
  // source object is not known, and the stop is reported all the same.
  if (line && bp != nullptr && bp->file != nullptr && bp->line_entry != nullptr && source != nullptr)
    events().sourceline(bp->file->id(), bp->file->name.c_str(), bp->line_entry->line16(), *source);
  Breakpoint::report_stop(bp);
}

// Takes ownership. The outermost hit frees the list after restart, and end_run frees what is left.
void Monitor::free_later(std::unique_ptr<mdesc> message) { to_free_.push_back(std::move(message)); }

// The run ends as by terminate; the cycle offers the next one.
void Monitor::stack_mismatch(const char*) {
  control_.xdata().set_and_send("error", kMismatchText, kReplyError, 1);
  // A stop is requested only in the running state, so a run that is already ending is not asked
  // again.
  if (control_.state() == kStateRunning) control_.request_stop();
  // The error took the reply text that the batch was collected in.
  events().begin_batch(current_bp_);
}

void Monitor::relate_object_arguments(mdesc& message) {
  if (message.function == nullptr) return;
  // check_object_arguments calls back to pointer_argument, which has no parameter for the message.
  // This field carries it and is valid only during the call.
  related_ = &message;
  message.function->parameters.check_object_arguments(target().frame(), message.frame_pointer, *this);
  related_ = nullptr;
}

// Collects a pointer argument with the class it points to; null pointers and pointers to something
// other than a known class are left out. resolve_references uses the pairs later.
void Monitor::pointer_argument(Auto&, std::uint32_t value, ClassDescriptor* pointee_class) {
  if (related_ != nullptr && value != 0 && pointee_class != nullptr)
    related_->references.emplace_back(value, pointee_class);
}

// Decides which of the objects passed as arguments were kept by the target. If an object of class
// List stores a passed Node pointer, the node gets the list as referrer and moves below it. The
// collected pairs are cleared on each path, so none is used twice.
void Monitor::resolve_references(mdesc& message) {
  if (message.references.empty()) return;
  Observer* target = message.target;
  if (!control_.option(kOptFRef) || target == nullptr || !running()) {
    message.references.clear();
    return;
  }
  ObjectRefList held;
  target->collect_this_refs(held);
  ThisMap& map = objects().this_map();
  for (const auto& [address, cls] : message.references) {
    ThisEntry* entry = map.find(address, cls);
    // The lookup may return an entry of another class at the same address; only an exact match
    // counts.
    if (entry == nullptr || entry->cls != cls) continue;
    Observer* o = entry->observer;
    // A base part or member without a referrer is held by the object around it. The steps that
    // follow deal with the full object instead.
    const std::int32_t type = o->naming().creation_type;
    if ((type == kCreationBasePart || type == kCreationMember) && o->referrer() == nullptr && o->parent() != nullptr)
      o->set_referrer(o->parent());
    o = o->full_object();
    // The first referrer stays. The target itself and objects that already lie below it need no
    // move.
    if (o->referrer() != nullptr || o == target || o->parent() == target || target->is_above(o)) continue;
    // Being passed is not enough: the target must hold a pointer to the object among its own data.
    if (!held.contains(entry)) continue;
    o->set_referrer(target);
    o->reparent(target);
  }
  message.references.clear();
}

// --- the model's and the formatter's questions -----------------------------------------------

bool Monitor::is_object_of_class(std::uint32_t address, const ClassDescriptor* cls) {
  // running() comes first, because objects() has nothing to go through outside a run.
  return running() && objects().this_map().observer_of(address, cls) != nullptr;
}

const char* Monitor::object_name(std::uint32_t address, const ClassDescriptor* cls) {
  if (!running()) return nullptr;
  ThisEntry* entry = objects().this_map().find(address, cls);
  // The text belongs to the observer's name, so a caller that needs it beyond a rename or the
  // object's removal must copy it.
  return entry != nullptr && entry->observer != nullptr ? entry->observer->naming().name.c_str() : nullptr;
}
