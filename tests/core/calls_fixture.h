// Call tracking over the model tests' functions and a fake target stack:
// the calls, the run's objects and event layer, and the frames they stand
// in, for the tests of calls and of the commands that read them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor/core/events.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/xdata.h"
#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "tests/core/fake_link.h"
#include "tests/core/recording_host.h"
#include "tests/model/support.h"

using Records = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint32_t kStackLow = 0x10000;
constexpr std::uint32_t kStackSize = 0x20000;
constexpr std::uint32_t kCode = 0x401000;

class Calls : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    link.attach(&xdata);
    xdata.connect_window();
    memory.map(kStackLow, kStackSize);
    m = module("calls.obj");
    for (int i = 0; i < 4; ++i) {
      Function* f = function(m, ("f" + std::to_string(i)).c_str(), 0x1000, kCode + 0x100 * i, 0x100);
      f->absolute_start = f->offset;
      fns.push_back(f);
      breakpoints.push_back(std::make_unique<Breakpoint>(f, kBpEntry, f->offset + 3));
    }
    events = std::make_unique<EventManager>(xdata, &options, nullptr);
    events->start_run();
    run_objects = std::make_unique<RunObjects>(&global_class, true, events.get());
    run_objects->global().announced = 1;
    calls = std::make_unique<CallRun>(*run_objects, *events, host, target, &options);
    calls->threads().set_current(0);
  }
  void TearDown() override {
    host.freed.clear();
    calls.reset();
    run_objects.reset();
    events.reset();
    breakpoints.clear();
    ModelTest::TearDown();
  }

  // A frame at fp whose caller's frame is caller_fp, returning to ret.
  void frame(std::uint32_t fp, std::uint32_t caller_fp, std::uint32_t ret) {
    memory.put_word(fp, caller_fp);
    memory.put_word(fp + 4, ret);
  }
  // A call of fns[i] on the global object with its frame at fp.
  mdesc* call(int i, std::uint32_t fp, std::uint32_t caller_fp, Observer* on = nullptr) {
    frame(fp, caller_fp, kCode + 0x100 * 3 + 0x10);
    CallEntry e;
    e.observer = on != nullptr ? on : &run_objects->global();
    e.this_value = e.observer->address();
    e.function = fns[i];
    e.breakpoint = breakpoints[i].get();
    e.ip = fns[i]->offset + 3;
    e.return_address = 0x402000 + fp;
    e.frame_pointer = fp;
    e.stack_pointer = fp - 0x20;
    return mdesc::enter(*calls, e);
  }
  // A named object at address, known to calls of the test's functions
  // (their class is the model's global class).
  Observer* object(ClassDescriptor& cls, std::uint32_t address, Observer* parent = nullptr) {
    auto* o = new Observer(*run_objects, nullptr, &cls, address, parent);
    o->name_after_class();
    o->add_this_entry(address, fns[0]->klass);
    return o;
  }
  // The records of the open batch.
  Records records() {
    Records out;
    const char* p = xdata.reply_text() + 14;
    for (int i = 0; i < xdata.event_count(); ++i) {
      std::string name = p;
      p += name.size() + 1;
      std::string fields = p;
      p += fields.size() + 1;
      out.emplace_back(name, fields);
    }
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.first);
    return out;
  }
  void new_batch() { events->begin_batch(nullptr); }
  MessageStack& stack() { return calls->stack(); }

  FakeLink link;
  Xdata xdata{link};
  ClassDescriptor global_class{"[Global]", 0, 0};
  Module* m = nullptr;
  std::vector<Function*> fns;
  std::vector<std::unique_ptr<Breakpoint>> breakpoints;
  RecordingHost host;
  std::unique_ptr<EventManager> events;
  std::unique_ptr<RunObjects> run_objects;
  std::unique_ptr<CallRun> calls;
};
