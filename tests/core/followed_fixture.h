// The commands over a followed run: the call-tracking fixture's calls,
// what the breakpoint reactions give the commands of them, and a
// controller over the fixture's exchange.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "monitor/core/control.h"
#include "monitor/core/followed.h"
#include "monitor/core/zoutdef.h"
#include "tests/core/calls_fixture.h"
#include "util/format.h"

// What the breakpoint reactions give the commands: the fixture's calls,
// the real full stack of them, and a scripted current position.
class ScriptedRun : public FollowedRun {
 public:
  explicit ScriptedRun(CallRun& calls) : calls_(calls) {}
  CallRun& calls() override { return calls_; }
  void write_full_stack(Thread& thread, ReplyWriter& out) override {
    FrameStack frames;
    frames.walk(calls_, thread, false);
    frames.write_full(calls_.stack(), out);
  }
  bool find_current_position(SourceFile*& f, LineEntry*& l, std::string& why) override {
    f = file;
    l = line;
    why = reason;
    return file != nullptr;
  }
  void source_view_off() override { ++views_off; }
  void request_step_into() override { ++step_intos; }
  ValueFormatter& data_values() override { return values; }

  SourceFile* file = nullptr;
  LineEntry* line = nullptr;
  std::string reason;
  int views_off = 0;
  int step_intos = 0;
  Formatter data{kDataFormatInitial};
  DataValueFormatter values{data};

 private:
  CallRun& calls_;
};

class StackCommands : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    control = std::make_unique<Control>(0, xdata);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    char* argv[] = {program, topic, unused, nullptr};
    control->connect(3, argv);
    followed = std::make_unique<ScriptedRun>(*calls);
  }
  void TearDown() override {
    host.freed.clear();
    calls.reset();
    control->set_followed(nullptr);
    control.reset();
    Calls::TearDown();
  }
  void follow() {
    control->set_state(kStateRunning);
    control->set_followed(followed.get());
  }
  std::string ask(const std::string& name, const std::string& text) {
    link.sent.clear();
    xdata.receive_message(name.c_str(), text.c_str());
    if (link.sent.size() != 1u) return "no single reply";
    const SentReply& reply = link.sent[0];
    return reply.name + " " + (reply.count != 0 ? reply.text : "");
  }
  // A source file of the fixture's module that can be found on disk.
  SourceFile* found_file(const char* name) {
    write_text_file(name, "// source\n");
    return file(m, name, std::filesystem::absolute(name).string().c_str());
  }
  static std::string id(std::uint32_t value) { return format_hex32(value); }

  std::unique_ptr<Control> control;
  std::unique_ptr<ScriptedRun> followed;
};
