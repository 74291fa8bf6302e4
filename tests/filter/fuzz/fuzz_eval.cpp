// libFuzzer target: any bytes as a filter file, loaded, checked and then
// evaluated over a fixed run of calls (entries, then the returns in turn).
// Every verdict is whole, every refusal carries a message, and every filter
// of a loaded set stands in exactly one of its lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "monitor/core/events.h"
#include "monitor/core/filter/sets.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "tests/core/fake_link.h"
#include "tests/filter/hosts.h"
#include "tests/inferior/fake_memory.h"

namespace {

// One world of objects and calls that serves every input. Whatever an input changes here is still
// there for the next, so the entry point clears the host's record and pops its messages.
struct Run {
  Run() {
    link.attach(&xdata);
    xdata.connect_window();
    base.add_base(new BaseClass("Base", 0));
    base.bases.back()->cls = &root;
    stack.add_base(new BaseClass("Base", 0));
    stack.bases.back()->cls = &base;
    stack.add_member_variable(new MemberVariable("count", 4, 0));
    // The test word lies behind 0x5000, the address heap is created with. No mapping is made for
    // 0x7000, the address of child.
    memory.map(0x5000, 0x100);
    memory.put_word(0x5004, 42);
    events.start_run();
    calls.threads().set_current(0);
    for (Function* f : {&push, &move, &main_function}) f->flags |= kFnPlaceholder;
    push.name = "Stack::push";
    push.flags |= kFnMethod;
    push.klass = &stack;
    move.name = "Point::move";
    move.flags |= kFnMethod | kFnConstructor;
    move.klass = &point;
    main_function.name = "main";
    main_function.klass = &global_class;
    heap = new Observer(objects, nullptr, &stack, 0x5000, nullptr);
    heap->name_after_class();
    heap->naming().creation_type = kCreationHeap;
    child = new Observer(objects, nullptr, &point, 0x7000, heap);
    child->name_after_class();
  }
  // Pushes a call of f and returns a reference to it. The call stack owns the message, so the
  // reference holds only until the matching pop.
  mdesc& call(Function& f, Observer* from, Observer* to) {
    auto m = std::make_unique<mdesc>(calls, to, &f, 0x401000u, 0x1F000u, 0x1EF00u);
    m->frame_walk = 0;
    m->source = from;
    m->target = to;
    // Taken before the move, which leaves m null. The message itself stays where it is on the
    // heap.
    mdesc& held = *m;
    calls.stack().push(std::move(m));
    return held;
  }

  // Members are built in this order, and later ones take references or pointers to earlier ones:
  // xdata needs link, calls needs objects and events, and host needs calls. Keep each one below
  // what it uses.
  FakeLink link;
  Xdata xdata{link};
  std::uint32_t options = 0;
  ClassDescriptor global_class{"[Global]", 0, 0};
  ClassDescriptor root{"Root", 4, 0};
  ClassDescriptor base{"Base", 4, 0};
  ClassDescriptor stack{"Stack", 40, 0};
  ClassDescriptor point{"Point", 8, 0};
  Function push, move, main_function;
  FakeTargetMemory memory;
  TargetAccess target{&memory};
  filter_test::QuietCallHost call_host;
  EventManager events{xdata, &options, nullptr};
  RunObjects objects{&global_class, true, &events};
  CallRun calls{objects, events, call_host, target, &options};
  filter_test::RecordingFilterHost host{xdata, calls.threads(), "."};
  Observer* heap = nullptr;
  Observer* child = nullptr;
};

// Reads the flags as raw bytes, because a bool holding anything but 0 or 1 can't be tested
// reliably as a bool. A byte of 0 or 1 passes; 2 aborts.
void check_decision(const CallDecision& d) {
  // Both are whole truths, never garbage.
  const unsigned char* keep = reinterpret_cast<const unsigned char*>(&d.keep);
  const unsigned char* stop = reinterpret_cast<const unsigned char*>(&d.stop);
  if (*keep > 1 || *stop > 1) std::abort();
}

// Every filter stands in one list once, and its expression, active or not,
// holds or does not for the call.
void check_lists(Filterset& set, const mdesc& message) {
  // Both sets span the two lists, so a filter that is active and passive at once aborts, as do two
  // filters of one name.
  std::set<const Filter*> seen;
  std::set<std::string> names;
  for (const auto* list : {&set.active(), &set.passive()}) {
    for (const auto& f : *list) {
      if (!seen.insert(f.get()).second || !names.insert(f->name).second) std::abort();
      if (set.find_filter(f->name) != f.get()) std::abort();
      const int holds = f->expression->evaluate(set, message);
      if (holds != 0 && holds != 1) std::abort();
    }
  }
}

}  // namespace

// Findings are reported by abort alone; the return value is 0 on every path. The bytes go through
// a file because load_filter takes a path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Run* run = new Run;
  const char* path = "fuzz_eval.flt";
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::uint32_t word = 0;
  // An error left from an earlier input would otherwise satisfy the check on a refused load.
  run->host.told.clear();
  FilterSets sets(run->host, &word);
  const bool loaded = sets.load_filter(path);
  if (!loaded && (run->host.told.empty() || run->host.told.back().rfind("error:", 0) != 0)) std::abort();
  if (!loaded) return 0;
  sets.switch_filter();

  // Braced initialisers run left to right, so the stack holds main_function, then push on heap,
  // then move on child at the top.
  mdesc* messages[] = {&run->call(run->main_function, &run->objects.global(), &run->objects.global()),
                       &run->call(run->push, &run->objects.global(), run->heap),
                       &run->call(run->move, run->heap, run->child)};
  // The second round meets the set as the first round's actions left it.
  for (int round = 0; round < 2; ++round) {
    for (mdesc* m : messages) {
      CallDecision d;
      sets.evaluate_entry(*m, d);
      check_decision(d);
      check_lists(*sets.current(), *m);
    }
    // Returns run innermost first: 2, 1, 0. Nothing is popped here, since the next round uses the
    // same messages.
    for (int i = 2; i >= 0; --i) {
      CallDecision d;
      sets.run_exit_actions(*messages[i], d);
      check_decision(d);
      check_lists(*sets.current(), *messages[i]);
    }
  }
  // Balances the three pushes. The early returns above all come before the pushes, so they leave
  // nothing to pop.
  for (int i = 0; i < 3; ++i) run->calls.stack().pop();
  if (run->host.test != nullptr) run->host.test->clear();
  return 0;
}
