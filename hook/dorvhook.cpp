/*
 * Starts hook, runs its message loop and settles the exit code. hook_use_windows has to supply the
 * system first, since hook_windows aborts without one. hook_main then registers the class, creates
 * the hidden window, starts the DOS program and dispatches messages until hook_exit sets exiting
 * or GetMessage ends the loop.
 */
#include "hook/dorvhook.h"

#include <cstdlib>
#include <string>

#include "hook/ddecomms.h"
#include "util/trace.h"

namespace {

constexpr const char* kFaultSource = "dorvhook";
constexpr FaultRecord kFaultArguments{123, "argc == %d"};
constexpr FaultRecord kFaultMachineLost{140, "the connection to the DOS machine is lost"};

using namespace win16;

constexpr size_t kCommandLineMax = 511;

System* windows = nullptr;
bool exiting = false;
int exit_code = 0;

void step(const char* what) {
  if (trace_on(0)) trace_print(0, "%s", what);
}

}  // namespace

void hook_use_windows(System* system) {
  windows = system;
  exiting = false;
  exit_code = 0;
}

System& hook_windows() {
  if (windows == nullptr) std::abort();  // hook_main's caller sets it first
  return *windows;
}

// The first call wins: a later one neither changes the code nor posts a second quit message.
void hook_exit(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  hook_windows().PostQuitMessage(code);
}

bool hook_exiting() { return exiting; }

void hook_machine_lost() {
  FAULT(kFaultMachineLost);
  hook_exit(1);
}

int hook_main(HINSTANCE, HINSTANCE previous, int argc, char** argv) {
  trace_init("hoo");
  step("hook start");
  if (previous != 0) {
    step("previous instance");
    return 0;
  }
  System& w = hook_windows();
  WNDCLASS wc;
  wc.name = "DDEClass";
  wc.proc = DDEMESSAGEHANDLER;
  if (w.RegisterClass(wc) == 0) {
    step("class not registered");
    return 0;
  }
  step("class registered");
  if (argc < 3) {
    FAULT(kFaultArguments, argc);
    return 1;
  }
  // The topic must be in place before the window exists, since an initiate can reach the window as
  // soon as it is created.
  set_dde_topic(argv[2]);
  HWND hwnd = w.CreateWindow("DDEClass", "DDE");
  if (hwnd == 0) {
    step("window not created");
    return 0;
  }
  // on_create runs inside CreateWindow and calls hook_exit when the exchange is missing; the DOS
  // program must not be started then.
  if (exiting) return exit_code;
  w.ShowWindow(hwnd, SW_HIDE);
  w.UpdateWindow(hwnd);
  step("window created");
  std::string command = std::string(argv[1]).substr(0, kCommandLineMax);
  w.WinExec(command, SW_SHOW);
  if (trace_on(0)) trace_print(0, "started %s", command.c_str());
  MSG msg;
  while (!exiting && w.GetMessage(msg)) w.DispatchMessage(msg);
  return exiting ? exit_code : int(msg.wParam);
}

LRESULT MAINWNDPROC(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      hook_windows().PostQuitMessage(0);
      return 0;
    default:
      return hook_windows().DefWindowProc(hwnd, message, wparam, lparam);
  }
}

LRESULT DDEMESSAGEHANDLER(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return hook_dispatch(hwnd, message, wparam, lparam);
}
