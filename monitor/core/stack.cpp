/*
 * Keeps the followed calls as a stack of messages and rebuilds the debugged thread's real call
 * chain from its frame pointers, so that the two can be compared. The newest message is at the
 * back of the vector, and look-ups go from there outwards unless they say otherwise. Messages
 * leave through their own exit processing when the stack is unwound to a known call or when the
 * walked frames no longer contain them. A walk pushes the innermost frame first, so in a frame
 * stack the top is the outermost caller.
 */
#include "monitor/core/mdesc.h"

#include <string>

#include "monitor/core/calltexts.h"
#include "monitor/core/events.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/model/reply.h"
#include "monitor/reader/reader.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "stack";
constexpr FaultRecord kFaultStackMismatch{530, "Error exiting %s"};
constexpr FaultRecord kFaultChainEnd{612, "ip = %s, fp = %s, sp_ptr = %s"};

}  // namespace

// --- the stack ------------------------------------------------------------------------------

std::unique_ptr<mdesc> MessageStack::pop() {
  if (items_.empty()) return nullptr;
  std::unique_ptr<mdesc> top = std::move(items_.back());
  items_.pop_back();
  return top;
}

// Index 0 is the top: with three messages, 0 gives items_[2], 2 gives items_[0] and 3 gives null.
// The size test comes first because the subtraction is unsigned and would wrap.
mdesc* MessageStack::get(std::size_t index) const {
  return index < items_.size() ? items_[items_.size() - 1 - index].get() : nullptr;
}

template <class Match>
mdesc* MessageStack::find(Match match) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (match(**it)) return it->get();
  return nullptr;
}

// Recursive calls from one call site share a return address; the innermost of them is found.
mdesc* MessageStack::find_by_return_address(std::uint32_t address) const {
  return find([&](const mdesc& m) { return m.return_address == address; });
}

mdesc* MessageStack::innermost_with_function() const {
  return find([](const mdesc& m) { return m.function != nullptr; });
}

mdesc* MessageStack::find_by_frame_pointer(std::uint32_t fp) const {
  return find([&](const mdesc& m) { return m.frame_pointer == fp; });
}

// Functions are compared by stored name, so two Function records of the same name match; the frame
// pointer tells recursive calls apart.
mdesc* MessageStack::find_by_name_and_frame(const Function* f, std::uint32_t fp) const {
  if (f == nullptr) return nullptr;
  return find([&](const mdesc& m) {
    return m.function != nullptr && m.frame_pointer == fp && m.function->stored_name() == f->stored_name();
  });
}

// Under recursion this gives the outermost call.
mdesc* MessageStack::find_from_bottom_by_function(const Function* f) const {
  if (f == nullptr) return nullptr;
  for (const auto& m : items_)
    if (m->function != nullptr && m->function->stored_name() == f->stored_name()) return m.get();
  return nullptr;
}

// start counts from the top, as in get(), so a caller can resume one past an earlier hit.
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

// The actions are dropped here without being run.
void MessageStack::free_exit_actions() {
  for (auto& m : items_) m->exit_actions.clear();
}

void MessageStack::end_all_source_modes(CallHost& host) {
  for (auto& m : items_)
    if (m->source_mode != nullptr) m->end_source_mode();
  host.clear_step_into();
}

// Reverses the order: A, B, C with C on top arrives as C, B, A with A on top.
void MessageStack::move_all(MessageStack& to) {
  while (!items_.empty()) to.push(pop());
}

// The stack must not be empty. The count decides the result, since the message itself may be gone
// after its exit; false tells the unwinding loops to stop rather than spin on a message that
// stays.
bool MessageStack::exit_top() {
  const std::size_t before = count();
  mdesc* inner = top();
  inner->process_exit(nullptr, inner->function, false);
  return count() < before;
}

// With A, B, C on the stack and A matching, C and then B are exited and A stays on top for the
// caller. Without a match nothing is exited.
mdesc* MessageStack::unwind_to(Function* f, std::uint32_t fp) {
  mdesc* found = find([&](const mdesc& m) { return m.matches(f, fp); });
  if (found == nullptr) {
    const char* name = f != nullptr ? f->um_name() : "";
    FAULT(kFaultStackMismatch, name);
    if (!items_.empty()) items_.back()->run().host().stack_mismatch(name);
    return nullptr;
  }
  while (top() != found && exit_top()) {
  }
  return found;
}

// A message is stale when no walked frame has both its function's name and its frame pointer; one
// without a function always counts as stale. The bottom message is kept in any case, and the first
// one still found ends the loop, so older ones are not checked.
void MessageStack::drop_stale(CallRun& run) {
  Thread* thread = run.threads().current();
  if (thread == nullptr) return;
  FrameStack frames;
  frames.walk(run, *thread, false);
  while (count() > 1 && frames.find_by_name_and_frame(top()->function, top()->frame_pointer) == nullptr &&
         exit_top()) {
  }
}

// Newest first. Messages lacking a source or target are skipped but still use up the count.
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
                          t.name.c_str(), m.function_name(), arguments.str());
    if (!out.text(entry.c_str())) return;
  }
}

// --- frames -----------------------------------------------------------------------------------

namespace {

// Falls back to the global object for plain and static functions and for a "this" value not in the
// map.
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

// Registers are at hand only for the current thread, so any other thread with a nonzero id yields
// no frames.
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
    // A frame's source is the object of its caller, known one step later. If that caller is not
    // recorded, the next step overwrites the value.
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
    // The caller's stack pointer is approximated by the callee's frame pointer: a frame at 0x1000
    // that saved 0x1040 continues with fp 0x1040 and sp 0x1000.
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
    // A followed call at the same frame pointer replaces the bare frame, so its record is written
    // from the active message.
    if (const mdesc* followed = active.find_by_frame_pointer(m->frame_pointer)) m = followed;
    const std::string record = "{" + m->run().events().call_fields(*m) + "}";
    if (!out.text(record.c_str())) return;
  }
}
