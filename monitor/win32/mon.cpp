// The monitor's entry: the hidden window that holds the DDE conversation,
// its message switch, the main driver and the process's last-resort handlers.
#include <windows.h>

#include <dde.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "monitor/core/control.h"
#include "monitor/core/xdata.h"
#include "monitor/inferior/win32_port.h"
#include "monitor/reader/reader.h"
#include "monitor/win32/ddelink.h"
#include "srcscan/monitor_scanner.h"
#include "monitor/win32/msglog.h"
#include "util/fault.h"
#include "util/zfile.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "mon";
constexpr FaultRecord kFaultException{61, "exception in message %u: %s"};
constexpr FaultRecord kFaultExceptionUnknown{61, "exception in message %u"};

constexpr char kClassName[] = "DorvCommsClass";
constexpr char kWindowTitle[] = "DorvComms";

int g_argc = 0;
char** g_argv = nullptr;
HWND g_comms_window = nullptr;
Xdata* g_xdata = nullptr;
Control* g_control = nullptr;
DdeLink g_link;
Win32DebugPort g_port;
int g_exit_count = 0;

void exit_handler() {
  if (g_exit_count++ != 0) return;
  if (g_control != nullptr) g_control->cleanup();
}

void out_of_memory_handler() {
  if (g_control != nullptr) g_control->out_of_memory();
  // Before the controller exists nobody has been told: the exit code says it.
  out_of_memory_before_control(g_link);
}

LRESULT comms_on_create(HWND window) {
  g_comms_window = window;
  if (g_xdata == nullptr) g_xdata = new Xdata(g_link);
  g_link.attach(window, g_xdata);
  g_xdata->connect_window();
  msglog_start();
  return 0;
}

LRESULT CALLBACK comms_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No exception may unwind into the system's code that called us.
  try {
    return handle_comms_message(window, message, wparam, lparam);
  } catch (const std::bad_alloc&) {
    out_of_memory_handler();
  } catch (const std::exception& e) {
    FAULT(kFaultException, message, e.what());
  } catch (...) {
    FAULT(kFaultExceptionUnknown, message);
  }
  return 0;
}

void monitor_main() {
  g_control->initialise(g_argc, g_argv);
  g_control->run();
}

}  // namespace

LRESULT handle_comms_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND peer = reinterpret_cast<HWND>(wparam);
  switch (message) {
    case WM_CREATE:
      return comms_on_create(window);
    case WM_USER:
      g_link.comms_send_current_reply();
      return 0;
    case WM_DDE_INITIATE:
      return g_link.dde_initiate(peer, lparam);
    case WM_DDE_POKE:
      g_link.dde_poke(peer, lparam);
      return 1;
    case WM_DDE_TERMINATE:
      g_link.comms_on_dde_terminate(peer);
      return 1;
    case WM_DESTROY:
      if (g_xdata != nullptr) g_xdata->disconnect();
      PostQuitMessage(0);
      return 0;
    case WM_DDE_ADVISE:
    case WM_DDE_UNADVISE:
    case WM_DDE_ACK:
    case WM_DDE_REQUEST:
    case WM_DDE_EXECUTE:
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void DdeLink::install_process_handlers() {
  std::atexit(exit_handler);
  set_out_of_memory_handler(out_of_memory_handler);
  std::set_new_handler(out_of_memory_handler);
}

void DdeLink::exit_process(int code) {
  // Inside the exit handler the run time is already ending the process;
  // calling exit again there would start over.
  if (g_exit_count != 0) ExitProcess(static_cast<UINT>(code));
  std::exit(code);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int) {
  reader_install();
  g_argc = __argc;
  g_argv = __argv;
  if (previous != nullptr) return 0;

  WNDCLASSA window_class = {};
  window_class.style = 0;
  window_class.lpfnWndProc = comms_window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = kClassName;
  // Without its window the monitor cannot be reached at all; the user
  // interface learns that from the exit code.
  if (!RegisterClassA(&window_class)) return 1;

  HWND window = CreateWindowExA(0, kClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  // While the debugged program runs, its event loop serves the user
  // interface through the link.
  set_message_pump(&g_link);

  g_control = new Control(0, *g_xdata);
  g_control->set_debug_port(&g_port);
  g_control->follow_calls();
  g_control->set_source_scanner(&srcscan::source_scanner());
  monitor_main();

  // The exit code is WM_QUIT's; messages still queued ahead of it carry
  // handles and the like in their wParam and are passed over.
  PostQuitMessage(0);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
  }
  return static_cast<int>(message.wParam);
}
