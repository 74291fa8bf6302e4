// A scripted user interface for hook's native run: a window of its own and
// a queue of steps, one taken each time the message queue runs empty. It
// talks DDE as the user interface does to hook: an initiate broadcast, then
// pokes whose global block holds the text at offset 4 with room for a
// 20,000-byte reply; a reply is the WM_DDE_DATA block's text at offset 4,
// named by its item atom. What it saw is a transcript of lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/win16/win16.h"

namespace hooktest {

class ScriptedClient final : public win16::Idle {
 public:
  // Empty queue turns a reply may take before the client gives up.
  static constexpr int kPatience = 5000;
  static constexpr uint32_t kReplyRoom = 20000;

  explicit ScriptedClient(win16::System& sys) : sys_(sys) {
    win16::WNDCLASS wc;
    wc.name = "ScriptedClient";
    wc.proc = [this](win16::HWND h, win16::UINT m, win16::WPARAM w, win16::LPARAM l) {
      return proc(h, m, w, l);
    };
    sys_.RegisterClass(wc);
    own_ = sys_.CreateWindow("ScriptedClient", "client");
  }

  win16::HWND window() const { return own_; }
  win16::HWND server() const { return server_; }
  const std::vector<std::string>& transcript() const { return transcript_; }

  // Steps: each waits for the replies it expects before the next runs.
  void initiate(const std::string& topic, int answers = 1) {
    steps_.push_back(Step{true, topic, "", answers, nullptr});
  }
  void poke(const std::string& item, const std::string& text, int replies = 1) {
    steps_.push_back(Step{false, item, text, replies, nullptr});
  }
  // Something of the test's own, in its turn.
  void then(std::function<void()> f) { steps_.push_back(Step{false, "", "", 0, std::move(f)}); }

  // Now, outside the script.
  void send_initiate(const std::string& topic) {
    transcript_.push_back("initiate " + topic);
    sys_.SendMessage(win16::HWND_BROADCAST, win16::WM_DDE_INITIATE, own_,
                     win16::MAKELPARAM(sys_.GlobalAddAtom("hook"),
                                       topic.empty() ? 0 : sys_.GlobalAddAtom(topic)));
  }
  void post_poke(const std::string& item, const std::string& text, win16::HWND from = 0) {
    transcript_.push_back("-> " + item + " " + text);
    uint32_t size = uint32_t(4 + std::max<size_t>(text.size() + 1, kReplyRoom + 1));
    win16::HGLOBAL mem = sys_.GlobalAlloc(win16::GMEM_MOVEABLE | win16::GMEM_DDESHARE, size);
    uint8_t* p = sys_.GlobalLock(mem);
    std::memcpy(p + 4, text.c_str(), text.size() + 1);
    sys_.GlobalUnlock(mem);
    sys_.PostMessage(server_, win16::WM_DDE_POKE, from ? from : own_,
                     win16::MAKELPARAM(mem, sys_.GlobalAddAtom(item)));
  }

  bool step() override {
    if (waiting_ > 0) {
      if (++waited_ <= kPatience) return true;
      ADD_FAILURE() << "no reply within " << kPatience << " turns";
      waiting_ = 0;
      steps_.clear();
      return false;
    }
    if (steps_.empty()) return false;
    Step s = steps_.front();
    steps_.pop_front();
    waiting_ = s.replies;
    waited_ = 0;
    if (s.action) {
      s.action();
    } else if (s.initiate) {
      send_initiate(s.name);
    } else {
      post_poke(s.name, s.text);
    }
    return true;
  }

 private:
  struct Step {
    bool initiate;
    std::string name, text;
    int replies;
    std::function<void()> action;
  };

  std::string atom(win16::ATOM a) {
    char name[256] = {};
    sys_.GlobalGetAtomName(a, name, sizeof name);
    return name;
  }

  win16::LRESULT proc(win16::HWND h, win16::UINT m, win16::WPARAM w, win16::LPARAM l) {
    if (m == win16::WM_DDE_ACK) {
      if (l == 0) {
        transcript_.push_back("refused");
      } else {
        server_ = win16::HWND(w);
        transcript_.push_back("ack " + atom(win16::LOWORD(l)) + " " + atom(win16::HIWORD(l)));
      }
      if (waiting_ > 0) --waiting_;
      return 0;
    }
    if (m == win16::WM_DDE_DATA) {
      std::string text = "(no data)";
      win16::HGLOBAL mem = win16::LOWORD(l);
      if (uint8_t* p = sys_.GlobalLock(mem)) {
        uint32_t size = sys_.GlobalSize(mem);
        const char* at = reinterpret_cast<const char*>(p + 4);
        text.assign(at, std::find(at, at + (size - 4), '\0'));
        sys_.GlobalUnlock(mem);
      }
      transcript_.push_back("<- " + atom(win16::HIWORD(l)) + " " + text);
      if (waiting_ > 0) --waiting_;
      return 0;
    }
    return sys_.DefWindowProc(h, m, w, l);
  }

  win16::System& sys_;
  win16::HWND own_ = 0;
  win16::HWND server_ = 0;
  std::deque<Step> steps_;
  int waiting_ = 0;
  int waited_ = 0;
  std::vector<std::string> transcript_;
};

}  // namespace hooktest
