// The data views' tests: the value formatter's fixture with a program of
// globals, objects and a followed call, and a view host over them.
//
// Memory (kData, 4 KiB):          globals
//   0x10040 g_ptr    Point*   -> 0x10100      0x10100 Point {x 1, y 2}
//   0x10044 g_base   Base*    -> 0x10204      0x10200 Derived {d 7; Base {b 8}}
//   0x10048 g_void   void*    -> 0x10100      0x10300 g_arr20 int[20] = 0..19
//   0x1004C g_text   char*    -> kText         0x10400 g_arr21 int[21] = 0..20
//   0x10050 g_bad    Point*   -> unmapped      0x10500 g_chars char[8] "hi"
//   0x10054 g_int    int 5                     0x10600 g_holder Holder {Point* p, int n 3}
//   0x10058 g_fn     int (*)()                 0x10700 g_ptrs Point*[2] -> 0x10100, 0x10200
// kHuge: g_huge int[30000]; the stack at kStack.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/core/dataview.h"
#include "monitor/core/events.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/objects.h"
#include "monitor/core/xdata.h"
#include "monitor/model/autos.h"
#include "monitor/model/classes.h"
#include "monitor/model/function.h"
#include "monitor/model/modules.h"
#include "tests/core/fake_link.h"
#include "tests/core/format_fixture.h"
#include "tests/core/recording_host.h"
#include "util/format.h"

// The monitor's side as the tests set it.
class TestViewHost : public ViewHost {
 public:
  // The formatter is kept by reference, so it must outlive the host; the fixture passes the one it
  // inherits.
  explicit TestViewHost(Formatter& formatter) : formatter_(formatter) {}
  bool stopped_at_break() override { return stopped; }
  // With no call run set, an id finds no message, which lets the host be used before build_call
  // has filled in calls.
  mdesc* message(std::uint32_t id) override { return calls != nullptr ? calls->message_ids().find(id) : nullptr; }
  mdesc* position_message() override { return position; }
  RunObjects* run_objects() override { return run; }
  ProgramModel* model() override { return program; }
  Formatter& data_formatter() override { return formatter_; }

  // Tests change these directly. The pointers are borrowed: the fixture owns what they point to
  // and sets them as its parts are built.
  bool stopped = true;
  CallRun* calls = nullptr;
  mdesc* position = nullptr;
  RunObjects* run = nullptr;
  ProgramModel* program = nullptr;

 private:
  Formatter& formatter_;
};

class ViewTest : public FormatTest {
 protected:
  // The range is mapped with 4 bytes for each of the 30000 ints, 120000 bytes in all, but SetUp
  // leaves it unfilled.
  static constexpr std::uint32_t kHuge = 0x100000;
  static constexpr std::uint32_t kHugeCount = 30000;
  static constexpr std::uint32_t kStack = 0x200000;
  // The frame lies in the middle of the 0x1000 mapped stack bytes, so arguments above it and
  // locals below it can both be read.
  static constexpr std::uint32_t kFrame = kStack + 0x800;
  static constexpr std::uint32_t kCode = 0x401000;

  // The order matters: the globals use the type indexes from build_types, and the call needs the
  // module from build_globals as well as the run and events from build_objects.
  void SetUp() override {
    FormatTest::SetUp();
    memory.map(kHuge, kHugeCount * 4);
    memory.map(kStack, 0x1000);
    link.attach(&xdata);
    xdata.connect_window();
    data.set_mode_32(true);
    build_types();
    build_globals();
    build_objects();
    build_call();
    host.program = &model();
  }
  // The parts go before the base class tears down its own, and users go before what they use:
  // calls was built on run and events, and run was given the events pointer. Leaving this to the
  // member destructors would run it after FormatTest::TearDown.
  void TearDown() override {
    views.reset();
    recording.freed.clear();
    calls.reset();
    run.reset();
    events.reset();
    FormatTest::TearDown();
  }

  // Sets up the layouts that the memory words must match. Field offsets are in bytes, so Point's y
  // at 4 is the second of two ints.
  void build_types() {
    const std::uint32_t i = types().int_type();
    point = klass("Point", 8);
    member(point, "x", i, 0);
    member(point, "y", i, 4);
    base_class = klass("Base", 4);
    member(base_class, "b", i, 0);
    derived = klass("Derived", 8);
    member(derived, "d", i, 0);
    // Base sits at offset 4, behind d, so a Base pointer into a Derived has a different address
    // from the Derived itself. The base pointer tests depend on that difference.
    base(derived, base_class, 4);
    point_ptr = types().pointer_to(point->type_index, "Point *");
    holder = klass("Holder", 8);
    member(holder, "p", point_ptr, 0);
    member(holder, "n", i, 4);
  }

  // Adds a symbol to the module in globals, which must be set first. The address is where the
  // variable itself lies; for a pointer, what it points to is written separately with word.
  DataSymbol* global(const char* name, std::uint32_t type_index, std::uint32_t address) {
    auto* s = new GlobalSymbol;
    s->name = name;
    s->type.set_index(type_index);
    s->address_ = address;
    globals->add_data_symbol(s);
    return s;
  }
  // Stores the four bytes of the value as the test machine holds them.
  void word(std::uint32_t address, std::uint32_t value) { put(address, &value, 4); }

  void build_globals() {
    globals = module("globals.obj");
    const std::uint32_t i = types().int_type();
    global("g_ptr", point_ptr, kData + 0x40);
    word(kData + 0x40, kData + 0x100);
    // The value stored is 0x10204, the Base part of the Derived that starts at 0x10200, and not
    // the start of the object.
    global("g_base", types().pointer_to(base_class->type_index, "Base *"), kData + 0x44);
    word(kData + 0x44, kData + 0x204);
    global("g_void", types().pointer_to(types().void_type(), "void *"), kData + 0x48);
    word(kData + 0x48, kData + 0x100);
    global("g_text", types().char_pointer(), kData + 0x4C);
    word(kData + 0x4C, kText);
    put_text(kText, "hello");
    // Here the variable can be read and its value leads nowhere; for g_lost below, the variable's
    // own address is unmapped.
    global("g_bad", point_ptr, kData + 0x50);
    word(kData + 0x50, kUnmapped);
    global("g_int", i, kData + 0x54);
    word(kData + 0x54, 5);
    global("g_fn", types().pointer_to(type(kKindProcedure, 0, "int ()"), "int (*)()"), kData + 0x58);
    word(kData + 0x100, 1);
    word(kData + 0x104, 2);
    word(kData + 0x200, 7);
    word(kData + 0x204, 8);
    global("g_arr20", array_of(i, 80, "int [20]"), kData + 0x300);
    global("g_arr21", array_of(i, 84, "int [21]"), kData + 0x400);
    // Both arrays get 21 words. The last one written from 0x10300 falls at 0x10350, just past the
    // 20 elements of g_arr20, so a read or write at index 20 would reach mapped memory and has to
    // be refused by the bounds.
    for (std::uint32_t n = 0; n < 21; ++n) {
      word(kData + 0x300 + 4 * n, n);
      word(kData + 0x400 + 4 * n, n);
    }
    global("g_chars", array_of(types().char_type(), 8, "char [8]"), kData + 0x500);
    // The count of 3 takes in the NUL; the other five bytes are expected to read as zero.
    put(kData + 0x500, "hi", 3);
    global("g_holder", holder->type_index, kData + 0x600);
    word(kData + 0x600, kData + 0x100);
    word(kData + 0x604, 3);
    global("g_ptrs", array_of(point_ptr, 8, "Point *[2]"), kData + 0x700);
    word(kData + 0x700, kData + 0x100);
    word(kData + 0x704, kData + 0x200);
    // An array of no bytes and an array whose element type has no size. Both lead to an element
    // count of 0, so sharing an address does not matter.
    global("g_empty", array_of(i, 0, "int [0]"), kData + 0x800);
    global("g_voids", array_of(types().void_type(), 4, "void [4]"), kData + 0x800);
    global("g_lost", point_ptr, kUnmapped);
    global("g_huge", array_of(i, kHugeCount * 4, "int [30000]"), kHuge);
  }

  // The event manager comes first because RunObjects receives a pointer to it, and the run must
  // exist before an Observer can be made in it.
  void build_objects() {
    events = std::make_unique<EventManager>(xdata, &options, nullptr);
    events->start_run();
    run = std::make_unique<RunObjects>(model().classes().global_class(), true, events.get());
    run->global().announced = 1;
    point_object = object(point, kData + 0x100);
    derived_object = object(derived, kData + 0x200);
    // A second entry for the same object, at its Base part, is what lets a Base pointer be traced
    // back to the whole Derived.
    derived_object->add_this_entry(kData + 0x204, base_class);
    host.run = run.get();
  }
  // Makes an object of the run at the given address, named after its class (the first Point shows
  // up as Point_1), and enters that address so that pointers to it can be matched.
  Observer* object(ClassDescriptor* cls, std::uint32_t address) {
    auto* o = new Observer(*run, nullptr, cls, address, nullptr);
    o->name_after_class();
    o->add_this_entry(address, cls);
    return o;
  }

  // f(Point* p, int n) { int local; } entered with its frame at kFrame.
  void build_call() {
    f = function(globals, "f", 0x1000, kCode, 0x40);
    f->absolute_start = f->offset;
    f->return_type.set_index(types().int_type());
    // The last argument is the offset from the frame pointer: the parameters lie above it at 8 and
    // 12, the local below it at -4. The words written next use the same offsets, so p is 0x10100,
    // n is 4 and local is 6.
    f->add_auto(variable("p", point_ptr, 8));
    f->add_auto(variable("n", types().int_type(), 12));
    f->add_auto(variable("local", types().int_type(), -4));
    word_at(kFrame + 8, kData + 0x100);
    word_at(kFrame + 12, 4);
    word_at(kFrame - 4, 6);
    entry_breakpoint = std::make_unique<Breakpoint>(f, kBpEntry, kCode + 3);
    // CallRun works on the run and events made by build_objects and borrows both.
    calls = std::make_unique<CallRun>(*run, *events, recording, target, &options);
    calls->threads().set_current(0);
    CallEntry e;
    e.observer = &run->global();
    e.function = f;
    e.breakpoint = entry_breakpoint.get();
    // The entry's ip repeats the address given to the breakpoint above, so the two agree on where
    // the call was stopped.
    e.ip = kCode + 3;
    e.return_address = kCode + 0x1000;
    e.frame_pointer = kFrame;
    e.stack_pointer = kFrame - 0x20;
    call = mdesc::enter(*calls, e);
    // From here the host can find the call by the id that the auto expansions pass.
    host.calls = calls.get();
  }
  void word_at(std::uint32_t address, std::uint32_t value) { memory.put_word(address, value); }

  // A view built and registered: its text, "error:" and its error, or
  // "query:" when a range is to be chosen.
  std::string expand(int type, std::uint32_t id, const char* name, const char* cast = "",
                     Expand** made = nullptr) {
    // The view gets the registry as well, since an element expansion has to look up its parent
    // there by id.
    auto view = std::make_unique<Expand>(host, *views, type, id, name, cast);
    // The error is tested before the view is added, so a refused view is destroyed here, never
    // enters the registry, and leaves made as it was.
    if (view->error() != nullptr) return std::string("error:") + view->error();
    // Ownership moves to the registry. The reference stays usable until the view is removed or the
    // registry is replaced.
    Expand& added = static_cast<Expand&>(views->add(std::move(view)));
    // Set before the range question is answered, so a test that gets "query:" can still choose a
    // range on the view.
    if (made != nullptr) *made = &added;
    if (added.range_query()) return "query:";
    return text(added);
  }
  std::string global_view(const char* name, const char* cast = "", Expand** made = nullptr) {
    return expand(kExpandGlobal, 1, name, cast, made);
  }
  // The view's text, its id as "ID"; "error:" and the error on a failure.
  std::string text(Dataview& view, bool refresh = false) {
    // The error is looked at after the formatting, because a view built without one can find on a
    // later display that its call or object has gone.
    ReplyBuffer buffer;
    if (refresh)
      view.refresh(host, buffer.writer());
    else
      view.format(host, buffer.writer());
    if (view.error() != nullptr) return std::string("error:") + view.error();
    return normalised(buffer.str(), view.id());
  }
  // Replaces the id at the very end alone, so a matching number inside the data is left as it is.
  // Expected strings then do not depend on how many views were made before.
  static std::string normalised(std::string text, std::uint32_t id) {
    const std::string end = ";" + format_hex32(id) + ";0";
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
      text.replace(text.size() - end.size(), end.size(), ";ID;0");
    return text;
  }

  FakeLink link;
  // Built on link, which therefore has to be declared before it.
  Xdata xdata{link};
  TestViewHost host{data};
  RecordingHost recording;
  // Kept outside the registry so that ids go on counting when a test replaces the registry.
  IdRegistry<Dataview> ids;
  std::unique_ptr<DataviewRegistry> views = std::make_unique<DataviewRegistry>(ids);
  std::unique_ptr<EventManager> events;
  std::unique_ptr<RunObjects> run;
  std::unique_ptr<CallRun> calls;
  std::unique_ptr<Breakpoint> entry_breakpoint;
  Module* globals = nullptr;
  ClassDescriptor* point = nullptr;
  ClassDescriptor* base_class = nullptr;
  ClassDescriptor* derived = nullptr;
  ClassDescriptor* holder = nullptr;
  std::uint32_t point_ptr = 0;
  Observer* point_object = nullptr;
  Observer* derived_object = nullptr;
  Function* f = nullptr;
  mdesc* call = nullptr;
};
