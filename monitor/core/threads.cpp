/*
 * Keeps one Thread per system id that the run has met, each with its own message stack, and finds
 * threads and messages across them. CallRun::stack() takes the current thread's stack and falls
 * back to system id 0, so there is a stack even before set_current() is first called. add()
 * creates a thread on first sight, and nothing here takes one out of the list again. The list owns
 * each Thread through its own pointer, so a Thread& handed out stays valid when the vector grows.
 */
#include "monitor/core/mdesc.h"

#include <cstdlib>

// --- threads ------------------------------------------------------------------------------------

namespace {

constexpr const char* kFaultSource = "threads";
constexpr FaultRecord kFaultNoThread{702, "thread %ld not found"};

// Thread serial numbers run on across runs.
std::uint32_t next_serial = 0;

}  // namespace

// The serial is raised before use, so the first thread gets 1. The stack starts with one message
// for the global object and is thus not empty when the first call arrives.
Thread::Thread(CallRun& run, std::uint32_t system_id, std::uint32_t id)
    : system_id(system_id), id(id), serial(++next_serial), stack(std::make_unique<MessageStack>()) {
  stack->push(std::make_unique<mdesc>(run, run.objects().global()));
}

void Thread::keep_crash_stack(FrameStack& walked) {
  auto kept = std::make_unique<FrameStack>();
  kept->hit = walked.hit;
  kept->run_index = walked.run_index;
  // The new stack is filled before it replaces crash_stack, so an earlier one is released only
  // after its successor is complete.
  walked.move_all(*kept);
  crash_stack = std::move(kept);
}

ThreadList::~ThreadList() = default;

Thread* ThreadList::find(std::uint32_t id) const {
  // Id 0 is not in ids_, since add() registers only threads with a non-zero system id; the main
  // thread is found by its system id instead.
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
  // ids_ takes the Thread's pointer, so the id can be given only after construction, which is why
  // the constructor is passed 0.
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
    // Ids are hexadecimal: "1F;x;2" gives 31, skips "x" and the ';' one character at a time, then
    // gives 2. An unknown id raises a fault with its decimal value, and the rest of the list is
    // still handled.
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

void ThreadList::free_exit_actions() {
  for (const auto& t : threads_) t->stack->free_exit_actions();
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
