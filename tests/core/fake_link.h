// A scripted link for the core's tests: pump_messages hands over the next
// scripted command, each reply is copied into a view of its own and
// recorded, and an exit of the process becomes an exception that ends the
// test's call.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "monitor/core/link.h"
#include "monitor/core/view.h"
#include "monitor/core/xdata.h"

struct ProcessExit {
  int code;
};
struct ScriptEnded {};

struct SentReply {
  std::string name;  // the name in the view after the copy
  std::string text;  // the view's text from offset 32
  size_t count;      // bytes copied (0: name only)
  int32_t status;
  int32_t wait_level;  // at the time of sending
  std::vector<unsigned char> view;  // the view's bytes after the copy
};

class FakeLink : public Link {
 public:
  explicit FakeLink(size_t view_size = 128 * 1024) : view_(view_size, 0) {}
  void attach(Xdata* xdata) { xdata_ = xdata; }

  // The next command that pump_messages hands over.
  FakeLink& command(const std::string& name, const std::string& text = "") {
    script_.push_back(Step{Step::command, name, text, {}});
    return *this;
  }
  // pump_messages reports that the queue asked to quit.
  FakeLink& quit() {
    script_.push_back(Step{Step::quit, "", "", {}});
    return *this;
  }
  // Runs when reached, then the script goes on.
  FakeLink& call(std::function<void()> fn) {
    script_.push_back(Step{Step::call, "", "", std::move(fn)});
    return *this;
  }

  void send_reply_now() override {
    size_t count = xdata_->reply_copy_count();
    bool cut = false;
    write_view_reply(view_.data(), view_.size(), xdata_->reply_block(), count, &cut);
    ViewCommand seen = read_view_command(view_.data(), view_.size());
    sent.push_back(SentReply{seen.name, seen.text, count, xdata_->status(), xdata_->wait_level(),
                             std::vector<unsigned char>(view_.begin(), view_.begin() + 256)});
  }

  bool pump_messages() override {
    ++pumps;
    for (;;) {
      if (script_.empty()) throw ScriptEnded{};
      Step step = std::move(script_.front());
      script_.pop_front();
      switch (step.kind) {
        case Step::call:
          step.fn();
          continue;
        case Step::quit:
          return false;
        case Step::command:
          xdata_->receive_message(step.name.c_str(), step.text.c_str());
          return true;
      }
    }
  }

  bool connected() const override { return connected_flag; }
  size_t view_text_room() const override { return view_.size() - kViewTextOffset; }
  bool peer_alive() const override { return peer_alive_flag; }
  void install_process_handlers() override { ++installs; }
  [[noreturn]] void exit_process(int code) override { throw ProcessExit{code}; }

  size_t script_left() const { return script_.size(); }
  std::vector<unsigned char>& view() { return view_; }
  // A view of another size, as a user interface may map one.
  void resize_view(size_t size) { view_.assign(size, 0); }

  std::vector<SentReply> sent;
  int pumps = 0;
  int installs = 0;
  bool connected_flag = true;
  bool peer_alive_flag = true;

 private:
  struct Step {
    enum Kind { command, quit, call } kind;
    std::string name;
    std::string text;
    std::function<void()> fn;
  };
  Xdata* xdata_ = nullptr;
  std::deque<Step> script_;
  std::vector<unsigned char> view_;
};
