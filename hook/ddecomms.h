// ddecomms: hook's DDE server. The window procedure of its hidden window
// accepts one user interface's conversation on the topic of hook's command
// line, forwards each poke as a request and sends each reply of the DOS side
// in the memory block of the last poke. Requests and replies are written to
// the message log "mon%x.msg" (the task handle in hexadecimal).
#pragma once

#include <ctime>
#include <string>

#include "platform/win16/win16.h"

win16::LRESULT hook_dispatch(win16::HWND hwnd, win16::UINT message, win16::WPARAM wparam,
                             win16::LPARAM lparam);

void set_dde_topic(const char* topic);
win16::LRESULT hook_initiate(win16::HWND client, win16::ATOM application, win16::ATOM topic);
void hook_poke(win16::HWND client, win16::HGLOBAL data, win16::ATOM item);
void hook_handle_request(const char* name, const char* text);
// 0 sent, 2 failed.
int hook_send_item(const char* name, const char* text);

// The message log's name.
std::string hook_log_name();
// The clock of the log lines' times; null restores the system clock.
using LogClock = std::tm (*)();
void set_log_clock(LogClock clock);

// Back to the state before any conversation, for a program (or test) that
// starts over.
void ddecomms_reset();
