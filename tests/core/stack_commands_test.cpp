// The commands that read the followed calls, the threads and the run's
// references, and the two go commands that steer the innermost call, over
// hand-made stacks on a fake target.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/dataview.h"
#include "monitor/core/monitor.h"
#include "monitor/core/vocab.h"
#include "tests/core/followed_fixture.h"

// Both builds' chain ends are walked, through the fake reader's build.
static ReaderBuild& test_build = FakeReader::build();

namespace {

// The commands split in two here. Those that list or set things give an empty reply, while those
// that need a call, a reference or a stopped program give an error. "source" does both: "off" is
// accepted and "on" is refused.
TEST_F(StackCommands, WithoutAFollowedRunThereIsNothingToRead) {
  const struct {
    const char* command;
    const char* text;
    const char* reply;
  } cases[] = {
      {"list_stack", "", "stack_list "},
      {"list_full_stack", "0", "error Not available when application waiting"},
      {"find_active_method", "1", "error Invalid id"},
      {"source", "off", "source_off "},
      {"source", "on", "error Source view not available until main called"},
      {"exclude_threads", "0;", "threads_excluded "},
      {"include_threads", "0;", "threads_included "},
      {"list_threads", "", "threads_list "},
      {"current_thread", "x", "current_thread_is "},
      {"what_is_ref", "1", "error Invalid id"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.command, c.text), c.reply) << c.command << " " << c.text;
  // The running state and a stop at a break are not enough without a run to read, so the full
  // stack is still refused. The refusal of "source on" changes its text, since the state no longer
  // counts as one before main.
  control->set_state(kStateRunning);
  control->set_stopped_at_break(true);
  EXPECT_EQ(ask("list_full_stack", "0"), "error Not available when application waiting");
  EXPECT_EQ(ask("source", "on"), "error Source view not available when the application is waiting");
}

TEST_F(StackCommands, TheStackListHoldsTheHundredInnermostCalls) {
  follow();
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  call(0, 0x1F000, 0x1FF00);
  call(1, 0x1EF00, 0x1F000, s);
  // Calls are listed innermost first, so the later call, of fns[1], heads the text. The object
  // passed to call() shows as Shape_1, and [Global] stands where none was passed. A newline ends
  // each record, which the line count below relies on.
  const std::string two = std::string("{[Global]_1;[Global]->;Shape_1;Shape_1;") + fns[1]->um_name() +
                          ";($#)}\n{[Global]_1;[Global]->;[Global]_1;[Global];" + fns[0]->um_name() + ";($#)}\n";
  // The command's text has no effect on the list. Format characters are used so that any printing
  // of the text as a format would spoil the exact match.
  EXPECT_EQ(ask("list_stack", "%s%n"), "stack_list " + two);
  std::uint32_t fp = 0x1EF00;
  // The stack grows down, so each frame lies 0x100 below its caller's: the first at 0x1EE00 under
  // 0x1EF00. With the two calls above there are 122, and a list of 100 drops the 22 outermost,
  // among them both calls of the first reply.
  for (int i = 0; i < 120; ++i, fp -= 0x100) call(2, fp - 0x100, fp, s);
  const std::string text = ask("list_stack", "");
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 100u);
  EXPECT_EQ(text.find(two), std::string::npos) << "the outermost calls are left out";
}

TEST_F(StackCommands, TheFullStackIsAThreadsRealFramesOnlyAtABreak) {
  follow();
  call(0, 0x1F000, 0);
  mdesc* followed_call = call(1, 0x1EF00, 0x1F000);
  // The saved frames form a chain: 0x1EE00 leads to 0x1EF00 and returns into fns[1], 0x1EF00 leads
  // to 0x1F000 and returns into fns[0], and the zeros at 0x1F000 end it. The registers set below
  // start the walk in fns[2], for which no call was followed.
  frame(0x1EE00, 0x1EF00, fns[1]->offset + 0x20);
  frame(0x1EF00, 0x1F000, fns[0]->offset + 0x20);
  frame(0x1F000, 0, 0);
  target.frame().context().registers().eip = fns[2]->offset + 0x10;
  target.frame().context().registers().ebp = 0x1EE00;
  // Frames and registers are complete at this point, so the missing break alone causes the
  // refusal.
  EXPECT_EQ(ask("list_full_stack", "0"), "error Not available when application waiting");
  control->set_stopped_at_break(true);
  const std::string full = ask("list_full_stack", "0");
  // The expected text is put together after the reply, so stack() is read as the command left it.
  // Searching backwards from position 0 can match only at the start, and the closing "}{" demands
  // a further record behind the two that are compared.
  EXPECT_EQ(full.rfind("full_stack {" + events->call_fields(*stack().get(1)) + "}{" +
                           events->call_fields(*followed_call) + "}{",
                       0),
            0u)
      << full;
  // A thread the monitor knows by its own id; one that is not: no record.
  Thread& other = calls->threads().add(0x777);
  EXPECT_EQ(ask("list_full_stack", id(other.id)), "full_stack ");
  // "777" has the digits of the system id the thread was added with, but the command takes the
  // monitor's own id, so it is refused like an unknown, empty or overlong one.
  for (const std::string& text : {std::string("5"), std::string(), std::string("%s%n"), std::string("777"), std::string(99999, 'f')})
    EXPECT_EQ(ask("list_full_stack", text), "error Invalid id") << text.substr(0, 10);
  // A refused id must not add a thread as a side effect of looking it up.
  EXPECT_EQ(calls->threads().find_system(5), nullptr);
  EXPECT_EQ(calls->threads().find_system(0xfffffffu), nullptr);
}

TEST_F(StackCommands, TheActiveMethodIsTheLineACallStandsAt) {
  follow();
  SourceFile* start_cpp = found_file("start.cpp");
  lines(start_cpp, {{30, static_cast<std::int32_t>(kCode)}, {31, static_cast<std::int32_t>(kCode + 2)}});
  SourceFile* calls_cpp = found_file("calls.cpp");
  lines(calls_cpp, {{10, static_cast<std::int32_t>(kCode + 0x100)},
                    {11, static_cast<std::int32_t>(kCode + 0x103)},
                    {12, static_cast<std::int32_t>(kCode + 0x120)},
                    {20, static_cast<std::int32_t>(kCode + 0x300)},
                    {21, static_cast<std::int32_t>(kCode + 0x30c)},
                    {22, static_cast<std::int32_t>(kCode + 0x320)}});
  SourceFile* gone = file(m, "gone.cpp", "/nowhere/gone.cpp");
  lines(gone, {{40, static_cast<std::int32_t>(kCode + 0x200)}, {41, static_cast<std::int32_t>(kCode + 0x280)}});
  // call() picks a function by index, so these two become 4 and 5 once they are appended. Each
  // lacks something different: bare has no line entries and lost has no module, which leads to two
  // different errors.
  Function* bare = function(m, "bare", 0x1000, kCode + 0x500, 0x100);
  fns.push_back(bare);
  breakpoints.push_back(std::make_unique<Breakpoint>(bare, kBpEntry, bare->offset + 3));
  Function* lost = function(m, "lost", 0x1000, kCode + 0x600, 0x100);
  lost->module = nullptr;
  fns.push_back(lost);
  breakpoints.push_back(std::make_unique<Breakpoint>(lost, kBpEntry, lost->offset + 3));

  // f3 called f1 (the fixture's frames return into f3 + 0x10, which is on
  // line 21).
  mdesc* outer = call(3, 0x1F000, 0x1FF00);
  mdesc* inner = call(1, 0x1EF00, 0x1F000);
  const std::string calls_id = id(calls_cpp->id()), path = calls_cpp->full_path();
  EXPECT_EQ(ask("find_active_method", id(inner->id())), "found_method " + calls_id + ";" + path + ";11;0");
  EXPECT_EQ(ask("find_active_method", id(outer->id())), "found_method " + calls_id + ";" + path + ";21;0");
  // f0 at its entry lies past its file's last line: its start's line answers.
  mdesc* start = call(0, 0x1EE00, 0x1EF00);
  EXPECT_EQ(ask("find_active_method", id(start->id())),
            "found_method " + id(start_cpp->id()) + ";" + start_cpp->full_path() + ";30;0");
  // The lines of gone.cpp do cover this function, so the look-up gets as far as the file and fails
  // on its path. The error therefore names the file and not the function.
  mdesc* unlocated = call(2, 0x1ED00, 0x1EE00);
  EXPECT_EQ(ask("find_active_method", id(unlocated->id())),
            "error Failed to find file gone.cpp (check source path)");
  mdesc* no_line = call(4, 0x1EC00, 0x1ED00);
  EXPECT_EQ(ask("find_active_method", id(no_line->id())), std::string("error Failed to find function ") + bare->um_name());
  mdesc* no_module = call(5, 0x1EB00, 0x1EC00);
  EXPECT_EQ(ask("find_active_method", id(no_module->id())),
            std::string("error Failed to find file for function ") + lost->um_name());
  // The id is copied while the call still exists, because the call must not be read again once it
  // has exited and the host's freed list is cleared.
  const std::string stale = id(no_module->id());
  no_module->process_exit(nullptr, lost, false);
  host.freed.clear();
  for (const std::string& text : {stale, std::string("0"), std::string("%s%n"), std::string(99999, '9')})
    EXPECT_EQ(ask("find_active_method", text), "error Invalid id") << text.substr(0, 10);
}

TEST_F(StackCommands, SourceViewShowsTheLineAndTheObjectWhoseMethodRuns) {
  SourceFile* calls_cpp = found_file("calls.cpp");
  lines(calls_cpp, {{11, static_cast<std::int32_t>(kCode + 0x103)}});
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  follow();
  call(1, 0x1F000, 0x1FF00, s);
  // The refusals come in a fixed order: first the state, then the break, then the position. Each
  // step below removes one obstacle and so uncovers the next.
  control->set_state(kStateLoaded);
  EXPECT_EQ(ask("source", "on"), "error Source view not available until main called");
  control->set_state(kStateRunning);
  EXPECT_EQ(ask("source", "on"), "error Source view not available when the application is waiting");
  control->set_stopped_at_break(true);
  // With no file and line set, the reason text goes into the error reply word for word.
  followed->reason = "No messages on stack";
  EXPECT_EQ(ask("source", "on"), "error No messages on stack");
  followed->file = calls_cpp;
  // This points into the file's own line table, so the table must stay unchanged while the
  // position is in use.
  followed->line = &calls_cpp->lines.segments.front()->entries.front();
  EXPECT_EQ(ask("source", "on"),
            "source_on " + id(calls_cpp->id()) + ";" + calls_cpp->full_path() + ";11;Shape;1;0");
  EXPECT_EQ(followed->views_off, 0);
  // Nothing but the exact text "on" asks for the view. Other case, a trailing blank or an empty
  // text count as off, and each request is passed on even when the view is already off, hence 5
  // for five texts.
  for (const char* off : {"off", "ON", "", "on ", "%s%n"}) EXPECT_EQ(ask("source", off), "source_off ") << off;
  EXPECT_EQ(followed->views_off, 5);
}

TEST_F(StackCommands, ThreadsAreExcludedAndIncludedByTheirIds) {
  follow();
  Thread& main = *calls->threads().current();
  Thread& other = calls->threads().add(0x777);
  // "0" stands for the current thread, so main is excluded without its own id being given.
  EXPECT_EQ(ask("exclude_threads", "0;" + id(other.id) + ";"), "threads_excluded ");
  EXPECT_EQ(main.monitored, 0u);
  EXPECT_EQ(other.monitored, 0u);
  // Including touches just the threads in the list: main goes back to 1 while the other thread
  // stays at 0.
  EXPECT_EQ(ask("include_threads", "0;"), "threads_included ");
  EXPECT_EQ(main.monitored, 1u);
  EXPECT_EQ(other.monitored, 0u);
  // Ids that name no thread change nothing and are logged.
  for (const std::string& text : {std::string("5;"), std::string("%s%n"), std::string("@"), std::string("[,,,,]"),
                                 std::string(99999, 'f')}) {
    EXPECT_EQ(ask("include_threads", text), "threads_included ") << text.substr(0, 10);
    EXPECT_EQ(other.monitored, 0u);
  }
  EXPECT_NE(fault_log().find("thread 5 not found"), std::string::npos);
  EXPECT_EQ(ask("list_threads", "0"), "threads_list ");
  EXPECT_EQ(ask("current_thread", ""), "current_thread_is ");
}

// run_into and run_outof steer the innermost call; without a program or a
// call to steer the wait goes on, and the next go command ends it.
TEST_F(StackCommands, RunIntoAndRunOutofSteerTheInnermostCall) {
  // The calls are pushed before follow(), so the refusals in the state loop below cannot come from
  // an empty stack.
  call(0, 0x1F000, 0x1FF00);
  mdesc* top = call(1, 0x1EF00, 0x1F000);
  struct Went {
    int32_t status;  // of the command that ended the wait
    uint32_t mode;
  };
  // The command in a wait, and a step that ends the wait when the command
  // did not.
  const auto go = [&](const char* command) {
    // "step" is queued behind the command so that a refused command cannot leave the wait without
    // an end.
    link.command(command).command("step");
    xdata.enter_wait();
    // Initialisers in braces run from left to right, so the run mode is read after the wait has
    // ended. If the command itself ended the wait, "step" is still queued and has to be taken by a
    // second wait, or it would end the next one.
    const Went went{xdata.wait_for_command(), control->run_mode()};
    if (went.status != kCmdStep) {
      xdata.enter_wait();
      xdata.wait_for_command();
    }
    return went;
  };
  for (int32_t state : {kStateConstructed, kStateStarted, kStateLoading, kStateStopRequested, kStateCompleted,
                        kStateTerminated}) {
    control->set_state(state);
    // The run is set anew after each change of state, so that it is present in every round and the
    // state decides alone.
    control->set_followed(followed.get());
    for (const char* command : {"run_into", "run_outof"})
      EXPECT_EQ(go(command).status, kCmdStep) << command << " in state " << state;
  }
  EXPECT_EQ(followed->step_intos + followed->views_off, 0);
  EXPECT_EQ(top->stop_at_return, 0u);

  follow();
  Went went = go("run_into");
  EXPECT_EQ(went.status, kCmdRun);
  EXPECT_EQ(went.mode, kRunInto);
  EXPECT_EQ(followed->step_intos, 1);
  EXPECT_EQ(followed->views_off, 0);
  // SO_SIC (on by default): stepping into a call from source view ends
  // source view.
  SourceFile* shown = file(m, "shown.cpp");
  // A source_mode that is set marks the call as shown in source view. With the switch off,
  // stepping in leaves views_off at 0, and with it on the count becomes 1. The step itself happens
  // both times, which brings step_intos to 3.
  top->source_mode = shown;
  *control->switched_words().monitor &= ~kMonStepLeavesView;
  EXPECT_EQ(go("run_into").status, kCmdRun);
  EXPECT_EQ(followed->views_off, 0);
  *control->switched_words().monitor |= kMonStepLeavesView;
  EXPECT_EQ(go("run_into").status, kCmdRun);
  EXPECT_EQ(followed->views_off, 1);
  EXPECT_EQ(followed->step_intos, 3);
  top->source_mode = nullptr;

  // Running out marks the innermost call to stop when it returns. It also turns source view off,
  // although source_mode was just cleared: views_off goes from 1 to 2.
  went = go("run_outof");
  EXPECT_EQ(went.status, kCmdRun);
  EXPECT_EQ(went.mode, kRunOutof);
  EXPECT_EQ(top->stop_at_return, 1u);
  EXPECT_EQ(followed->views_off, 2);

  // A followed stack without calls: refused.
  MessageStack& calls_stack = stack();
  // The popped calls are owned here until the test ends, so emptying the stack does not destroy
  // them.
  std::vector<std::unique_ptr<mdesc>> popped;
  while (calls_stack.count() > 0) popped.push_back(calls_stack.pop());
  for (const char* command : {"run_into", "run_outof"}) EXPECT_EQ(go(command).status, kCmdStep) << command;
  EXPECT_EQ(followed->step_intos, 3);
  EXPECT_EQ(followed->views_off, 2);
}

// A reference the user interface was given names its holder and the value
// of the member it is held in, while both last.
class RefCommands : public StackCommands {
 protected:
  // Two nodes of 12 bytes point at each other through the member at offset 4. The objects must be
  // made before run_objects is moved into the control, because node_object() dereferences it;
  // objects_of_run keeps a plain pointer for use after the move.
  void SetUp() override {
    StackCommands::SetUp();
    node = klass("Node", 12);
    const std::uint32_t node_pointer = types().pointer_to(node->type_index, "Node *");
    member(node, "value", types().int_type(), 0);
    member(node, "next", node_pointer, 4);
    memory.map(0x5000, 12);
    memory.map(0x6000, 12);
    a = node_object(0x5000);
    b = node_object(0x6000);
    memory.put_word(0x5000, 7);
    memory.put_word(0x5004, 0x6000);  // a.next = b
    memory.put_word(0x6004, 0x5000);  // b.next = a
    objects_of_run = run_objects.get();
    control->set_run_objects(std::move(run_objects));
    follow();
  }
  Observer* node_object(std::uint32_t address) {
    auto* o = new Observer(*run_objects, nullptr, node, address, nullptr);
    o->name_after_class();
    o->naming().creation_type = kCreationHeap;
    return o;
  }
  // The first reference id of a references answer.
  static std::string first_ref(const std::string& reply) {
    // The id lies between the first space and the first semicolon, so "name 1a;rest" gives "1a".
    const std::size_t space = reply.find(' ');
    return reply.substr(space + 1, reply.find(';') - space - 1);
  }

  ClassDescriptor* node = nullptr;
  Observer* a = nullptr;
  Observer* b = nullptr;
  RunObjects* objects_of_run = nullptr;
};

TEST_F(RefCommands, AReferenceNamesItsHolderAndItsMembersValue) {
  // The reference from a is held in a's own member next, whose value is b's address 6000. The
  // reference to a is held in b, so its holder is Node_2.
  const std::string from_a = first_ref(ask("object_refs_from", id(a->id())));
  const std::string to_a = first_ref(ask("object_refs_to", id(a->id())));
  EXPECT_EQ(ask("what_is_ref", from_a), "ref_is Node_1;Node *;next;00006000;");
  EXPECT_EQ(ask("what_is_ref", to_a).rfind("ref_is Node_2;Node *;next;", 0), 0u);
  // The next answer of a kind replaces the ids of the last one.
  const std::string from_b = first_ref(ask("object_refs_from", id(b->id())));
  EXPECT_EQ(ask("what_is_ref", from_a), "error Invalid id");
  EXPECT_EQ(ask("what_is_ref", to_a).rfind("ref_is Node_2;", 0), 0u);
  // A holder that has gone names nothing.
  b->remove();
  // Both remaining ids have b as their holder, one as a reference from b and one as a reference to
  // a, so removing b ends both.
  for (const std::string& text : {from_b, to_a, std::string("0"), std::string("%s%n"), std::string(99999, 'f')})
    EXPECT_EQ(ask("what_is_ref", text), "error Invalid id") << text.substr(0, 10);
  EXPECT_EQ(objects_of_run->ids().find(a->id()), a);
}

// A data view whose elements are scripted: a type and an address each.
class ScriptedView : public Dataview {
 public:
  void format(ViewHost&, ReplyWriter&) override {}
  // An unknown name returns false and leaves type and where untouched.
  bool find_element(ViewHost&, const char* name, DType& type, GPtr& where) override {
    auto it = elements.find(name);
    if (it == elements.end()) return false;
    type = it->second.first;
    where.set_address(it->second.second);
    return true;
  }
  std::map<std::string, std::pair<DType, std::uint32_t>> elements;
};

class QuietViews : public ViewHost {
 public:
  bool stopped_at_break() override { return true; }
  mdesc* message(std::uint32_t) override { return nullptr; }
  mdesc* position_message() override { return nullptr; }
  RunObjects* run_objects() override { return nullptr; }
  ProgramModel* model() override { return nullptr; }
  Formatter& data_formatter() override { return data; }
  Formatter data;
};

DType type_of(std::uint32_t index) {
  DType t;
  t.set_index(index);
  return t;
}

TEST_F(RefCommands, AViewsElementIsAnObjectWhenItPointsAtOne) {
  QuietViews views;
  // The control keeps a pointer to a local object, so it has to be reset before the test returns.
  control->set_view_host(&views);
  auto scripted = std::make_unique<ScriptedView>();
  const std::uint32_t pointer = types().pointer_to(node->type_index, "Node *");
  FakeType pointers;
  pointers.kind = kKindArray;
  pointers.size = 4;
  pointers.decl = "Node *[2]";
  const std::uint32_t array = types().add(pointers);
  // "next" reads 6000 at 0x5004 and so finds b. "arr[1]" gets there too, as 0x5000 plus one step
  // of 4. "nothing" reads the 7 stored at 0x5000, where no object lies. Index 4294967295 times 4
  // wraps in 32 bits to 0x4ffc, just before the node.
  scripted->elements = {
      {"next", {type_of(pointer), 0x5004}},           {"value", {type_of(types().int_type()), 0x5000}},
      {"self", {node->type, 0x5000}},                 {"nothing", {type_of(pointer), 0x5000}},
      {"unmapped", {type_of(pointer), 0x9000}},       {"arr[1]", {type_of(array), 0x5000}},
      {"arr[4294967295]", {type_of(array), 0x5000}},
  };
  const std::string view = id(control->dataviews().add(std::move(scripted)).id());
  const struct {
    std::string text;
    std::string reply;
  } cases[] = {
      {view + ";next;", "data_xref Node;2;"},
      {view + ";next", "data_xref Node;2;"},
      {view + ";arr[1];", "data_xref Node;2;"},
      {view + ";self;", "error Member is part of the current object"},
      {view + ";value;", "error Not an object or object pointer"},
      {view + ";nothing;", "error Object not found"},
      {view + ";unmapped;", "error Object not found"},
      {view + ";arr[4294967295];", "error Object not found"},
      {view + ";missing;", "error Object not found"},
      {view, "error Object not found"},
      {"0;next;", "error Object not found"},
      {"%s%n", "error Object not found"},
      {std::string(99999, 'f') + ";next;", "error Object not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask("find_data_xref", c.text), c.reply) << c.text.substr(0, 20);
  control->set_view_host(nullptr);
  // The view is still held by the control, but without a view host its elements cannot be looked
  // up.
  EXPECT_EQ(ask("find_data_xref", view + ";next;"), "error Object not found") << "no run's views";
}

}  // namespace
