// The DDE link to the user interface: the conversation on the hidden window
// and the shared view in which commands and replies travel.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "monitor/core/link.h"
#include "monitor/core/xdata.h"
#include "monitor/inferior/pump.h"

class DdeLink : public Link, public MessagePump {
 public:
  void attach(HWND comms_window, Xdata* xdata);

  // The window procedure's DDE arms.
  LRESULT dde_initiate(HWND peer, LPARAM lparam);
  void dde_poke(HWND peer, LPARAM lparam);
  void comms_on_dde_terminate(HWND peer);
  void comms_send_current_reply();

  // Link
  void send_reply_now() override;
  bool pump_messages() override;
  bool connected() const override { return view_ != nullptr; }
  bool peer_alive() const override { return peer_ == nullptr || IsWindow(peer_); }
  size_t view_text_room() const override {
    return view_ != nullptr && view_size_ > kViewTextOffset ? view_size_ - kViewTextOffset : 0;
  }
  void install_process_handlers() override;
  [[noreturn]] void exit_process(int code) override;

  // MessagePump: the debug-event loop's service while the program runs.
  bool pump_dde_messages() override;

 private:
  void receive_message(const char* name, const char* text);
  int post_reply(const char* block, size_t count);
  [[noreturn]] void end_conversation(int code);

  HWND comms_ = nullptr;
  Xdata* xdata_ = nullptr;
  HWND peer_ = nullptr;  // the window whose initiate was accepted
  ATOM item_atom_ = 0;
  HANDLE mapping_ = nullptr;
  unsigned char* view_ = nullptr;
  size_t view_size_ = 0;
  int pump_flag_ = 0;
};

// The hidden window's message switch (also called directly for WM_USER and
// by the debug-event loop's message service).
LRESULT handle_comms_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
