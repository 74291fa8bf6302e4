// Filter sets over calls made by hand: a small model (a Stack with a base
// and a virtual base, a Point, a global function) with objects in fake
// target memory, messages pushed on a run's stack, and a host that records
// what the filters ask of the monitor.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/events.h"
#include "monitor/core/filter/filterset.h"
#include "monitor/core/filter/metaline.h"
#include "monitor/core/filter/selftest.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/objects.h"
#include "monitor/core/xdata.h"
#include "monitor/model/classes.h"
#include "tests/core/fake_link.h"
#include "tests/filter/hosts.h"
#include "tests/model/support.h"

namespace filter_test {

class FilterCalls : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("filter_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    link.attach(&xdata);
    xdata.connect_window();
    build_model();
    events = std::make_unique<EventManager>(xdata, &options, nullptr);
    events->start_run();
    run_objects = std::make_unique<RunObjects>(global_class, true, events.get());
    calls = std::make_unique<CallRun>(*run_objects, *events, call_host, target, &options);
    calls->threads().set_current(0);
    host = std::make_unique<RecordingFilterHost>(xdata, calls->threads(), folder.string());
    build_objects();
  }
  void TearDown() override {
    host.reset();
    calls.reset();
    run_objects.reset();
    events.reset();
    owned_functions.clear();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ModelTest::TearDown();
  }

  // Classes: VBase, Base, Stack : Base, virtual VBase; Point. Stack has the
  // members count (int), depth (short), label (char*), tag (char[8]) and
  // lost (char*, pointing at unreadable memory).
  void build_model() {
    global_class = model().classes().global_class();
    m = module("calls.obj");
    vbase = klass("VBase", 4);
    base_class = klass("Base", 4);
    stack_class = klass("Stack", 40);
    point = klass("Point", 8);
    base(stack_class, base_class, 0);
    base(stack_class, vbase, 36, true);
    FakeType short_type;
    short_type.kind = kKindShort;
    short_type.size = 2;
    short_type.decl = "short";
    FakeType char_array;
    char_array.kind = kKindArray;
    char_array.size = 8;
    char_array.decl = "char[8]";
    char_array.next = types().char_type();
    member(stack_class, "count", types().int_type(), 4);
    member(stack_class, "depth", types().add(short_type), 8);
    member(stack_class, "label", types().char_pointer(), 12);
    member(stack_class, "tag", types().add(char_array), 16);
    member(stack_class, "lost", types().char_pointer(), 24);
    push = method("Stack::push", stack_class, 0);
    ctor = method("Stack::Stack", stack_class, kFnConstructor);
    dtor = method("Stack::~Stack", stack_class, kFnDestructor);
    move = method("Point::move", point, 0);
    main_function = method("main", nullptr, 0);
  }
  // A function whose display name is name.
  Function* method(const char* name, ClassDescriptor* cls, std::uint32_t flags) {
    auto* f = new Function;
    f->name = name;
    f->flags |= flags | kFnPlaceholder;
    if (cls != nullptr) {
      f->klass = cls;
      f->flags |= kFnMethod;
    } else {
      f->klass = global_class;
    }
    owned_functions.emplace_back(f);
    return f;
  }
  // Objects: heap (a Stack at 0x5000 whose members hold values), its child
  // (a Point on the stack), a static Stack at 0x6000 with nothing readable
  // behind its pointers, and an object of creation type 0.
  void build_objects() {
    std::uint8_t* bytes = memory.map(0x5000, 0x100);
    memory.put_word(0x5000 + 4, 42);     // count
    bytes[8] = 0xff;                     // depth = -1
    bytes[9] = 0xff;
    memory.put_word(0x5000 + 12, 0x5080);  // label
    std::memcpy(bytes + 0x80, "top", 4);
    std::memcpy(bytes + 16, "arrtag", 7);  // tag
    memory.put_word(0x5000 + 24, 0x900000);  // lost: unreadable
    heap = object(stack_class, 0x5000, kCreationHeap, nullptr);
    child = object(point, 0x7000, kCreationAutomatic, heap);
    grandchild = object(point, 0x7100, kCreationMember, child);
    memory.map(0x6000, 0x40);
    memory.put_word(0x6000 + 4, 7);
    statik = object(stack_class, 0x6000, kCreationStatic, nullptr);
    unknown = object(point, 0x8000, kCreationUnknown, nullptr);
  }
  Observer* object(ClassDescriptor* cls, std::uint32_t address, std::int32_t creation, Observer* parent) {
    auto* o = new Observer(*run_objects, nullptr, cls, address, parent);
    o->name_after_class();
    o->naming().creation_type = creation;
    o->naming().level = parent != nullptr ? parent->naming().level + 1 : 1;
    return o;
  }

  // A call of function from one object to another, pushed on the stack.
  mdesc& call(Function* f, Observer* from, Observer* to) {
    auto message = std::make_unique<mdesc>(*calls, to, f, 0x401000u, 0x1F000u - 0x100u * depth, 0x1EF00u);
    ++depth;
    message->frame_walk = 0;
    message->source = from;
    message->target = to;
    mdesc& m = *message;
    calls->stack().push(std::move(message));
    return m;
  }
  void pop() {
    calls->stack().pop();
    --depth;
  }
  Observer& global() { return run_objects->global(); }

  // The file as a temporary file, loaded into a set.
  std::unique_ptr<Filterset> load(const std::string& text, bool& ok) {
    const std::string path = (folder / ("f" + std::to_string(files++) + ".flt")).string();
    std::ofstream(path, std::ios::binary) << text;
    return std::make_unique<Filterset>(path, *host, ok);
  }
  std::unique_ptr<Filterset> load_ok(const std::string& text) {
    bool ok = false;
    auto set = load(text, ok);
    EXPECT_TRUE(ok) << text << (host->told.empty() ? "" : " " + host->told.back());
    return set;
  }
  // Whether the expression holds for message: the file's one filter,
  // evaluated alone.
  int holds(const std::string& expression, const mdesc& message, const std::string& more = "") {
    auto set = load_ok("Filter f ( " + expression + " ) { }" + more);
    if (set == nullptr || set->active().empty()) return -1;
    return set->active().front()->expression->evaluate(*set, message);
  }

  FakeLink link;
  Xdata xdata{link};
  std::filesystem::path folder;
  int files = 0;
  ClassDescriptor* global_class = nullptr;
  Module* m = nullptr;
  ClassDescriptor* vbase = nullptr;
  ClassDescriptor* base_class = nullptr;
  ClassDescriptor* stack_class = nullptr;
  ClassDescriptor* point = nullptr;
  Function* push = nullptr;
  Function* ctor = nullptr;
  Function* dtor = nullptr;
  Function* move = nullptr;
  Function* main_function = nullptr;
  std::vector<std::unique_ptr<Function>> owned_functions;
  Observer* heap = nullptr;
  Observer* child = nullptr;
  Observer* grandchild = nullptr;
  Observer* statik = nullptr;
  Observer* unknown = nullptr;
  QuietCallHost call_host;
  std::unique_ptr<EventManager> events;
  std::unique_ptr<RunObjects> run_objects;
  std::unique_ptr<CallRun> calls;
  std::unique_ptr<RecordingFilterHost> host;
  std::uint32_t depth = 0;
};

}  // namespace filter_test
