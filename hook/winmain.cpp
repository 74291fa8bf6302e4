// hook.exe: hook over USER32, its DPMI host over the connection to the
// program that runs the DOS machine (its port in the environment variable
// DOSVM_PORT). No connection is no exchange: hook then answers as the
// Parts' missing exchange; a connection that breaks later ends hook.
#include <cstdlib>
#include <memory>

#include "hook/dorvhook.h"
#include "hook/zdpmi.h"
#include "platform/dpmi/host.h"
#include "platform/dpmi/remote_real_mode.h"
#include "platform/win16/user32.h"

// After the system's headers of 16-bit names: <windows.h> has macros of them.
#include <windows.h>

namespace {

constexpr uint32_t kSlice = 20'000;

class MachineSlice final : public win16::Idle {
 public:
  explicit MachineSlice(dpmi::RemoteRealMode& real) : real_(real) {}
  bool step() override { return !real_.broken() && real_.run(kSlice); }

 private:
  dpmi::RemoteRealMode& real_;
};

uint16_t machine_port() {
  const char* text = std::getenv("DOSVM_PORT");
  long port = text ? std::strtol(text, nullptr, 10) : 0;
  return port > 0 && port < 65536 ? uint16_t(port) : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  uint16_t port = machine_port();
  dpmi::RemoteRealMode real(port);
  if (!real.broken()) real.on_broken(hook_machine_lost);
  dpmi::Host host(real);
  zdpmi_use_host(&host);
  win16::SystemConfig config;
  config.exec = [&real](const std::string& line, uint16_t) { return real.exec(line); };
  win16::User32System windows(config);
  MachineSlice slice(real);
  windows.add_idle(slice);
  hook_use_windows(&windows);
  win16::HINSTANCE previous = 0;
  win16::HINSTANCE instance = windows.start_instance("hook", previous);
  int code = hook_main(instance, previous, __argc, __argv);
  zdpmi_use_host(nullptr);
  return code;
}

// The exports, by ordinal (hook.def): the procedures with the system's
// calling convention.
extern "C" LRESULT WINAPI hook_export_mainwndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* w = static_cast<win16::User32System*>(&hook_windows());
  win16::MSG m = w->inward(uintptr_t(hwnd), message, wparam, lparam);
  return MAINWNDPROC(m.hwnd, m.message, m.wParam, m.lParam);
}

extern "C" LRESULT WINAPI hook_export_ddemessagehandler(HWND hwnd, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
  auto* w = static_cast<win16::User32System*>(&hook_windows());
  win16::MSG m = w->inward(uintptr_t(hwnd), message, wparam, lparam);
  return DDEMESSAGEHANDLER(m.hwnd, m.message, m.wParam, m.lParam);
}
