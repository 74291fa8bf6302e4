// dorvhook: hook's entry. hook serves a user interface's DDE conversation
// for a DOS program: it starts the program, forwards each request into the
// exchange block and sends each reply that the DOS side posts there.
#pragma once

#include "platform/win16/win16.h"

// The Windows hook runs on; set before hook_main (the native run has one
// System per run, a test's).
void hook_use_windows(win16::System* system);
win16::System& hook_windows();

// WinMain: argv[1] the DOS program's command line, argv[2] the DDE topic.
// The result is the program's exit code.
int hook_main(win16::HINSTANCE instance, win16::HINSTANCE previous, int argc, char** argv);

// Ends hook with code: no further message is dispatched and hook_main
// returns code.
void hook_exit(int code);
bool hook_exiting();

// The DOS machine that hook reaches over a connection is gone: a fault
// record, and hook ends with exit code 1.
void hook_machine_lost();

// Export 1: a default window procedure that no class of hook uses.
win16::LRESULT MAINWNDPROC(win16::HWND hwnd, win16::UINT message, win16::WPARAM wparam,
                           win16::LPARAM lparam);
// Export 2: the procedure of the class "DDEClass".
win16::LRESULT DDEMESSAGEHANDLER(win16::HWND hwnd, win16::UINT message, win16::WPARAM wparam,
                                 win16::LPARAM lparam);
