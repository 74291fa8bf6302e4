// 16-bit Windows over USER32 and KERNEL32, for hook.exe in the win32 build.
// hook keeps its 16-bit handles: each window and global block it meets gets
// a 16-bit alias here, and the packed lParam of a DDE message is unpacked
// on its way in and packed on its way out at this edge. The task is the
// process id; a previous instance is told by a named mutex. An empty queue
// runs the idle sources, then waits for input a little at a time; it never
// stands still.
#pragma once

#include <map>
#include <string>

#include "platform/win16/win16.h"

namespace win16 {

class User32System final : public System {
 public:
  explicit User32System(SystemConfig config = {});
  ~User32System() override;

  HINSTANCE start_instance(const std::string& module, HINSTANCE& previous) override;
  HTASK GetCurrentTask() const override;

  ATOM RegisterClass(const WNDCLASS& wc) override;
  HWND CreateWindow(const std::string& class_name, const std::string& title) override;
  bool DestroyWindow(HWND hwnd) override;
  bool IsWindow(HWND hwnd) const override;
  bool ShowWindow(HWND hwnd, uint16_t show) override;
  bool UpdateWindow(HWND hwnd) override;

  bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  void PostQuitMessage(int code) override;
  bool GetMessage(MSG& msg) override;
  LRESULT DispatchMessage(const MSG& msg) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;

  ATOM GlobalAddAtom(const std::string& name) override;
  ATOM GlobalDeleteAtom(ATOM atom) override;
  UINT GlobalGetAtomName(ATOM atom, char* out, int size) const override;

  HGLOBAL GlobalAlloc(UINT flags, uint32_t size) override;
  HGLOBAL GlobalFree(HGLOBAL mem) override;
  uint8_t* GlobalLock(HGLOBAL mem) override;
  bool GlobalUnlock(HGLOBAL mem) override;
  uint32_t GlobalSize(HGLOBAL mem) const override;

  LPARAM pack_dde(UINT message, uint16_t low, uint16_t high) override;

  // The alias of a window or global block of the real system (0 for none),
  // made on first sight, and back.
  HWND window_alias(uintptr_t real) { return windows_.alias(real); }
  uintptr_t real_window(HWND alias) const { return windows_.real(alias); }
  HGLOBAL block_alias(uintptr_t real) { return blocks_.alias(real); }
  uintptr_t real_block(HGLOBAL alias) const { return blocks_.real(alias); }

  // A message as the real system delivered it, in hook's terms.
  MSG inward(uintptr_t hwnd, UINT message, uintptr_t wparam, intptr_t lparam);

 private:
  // 16-bit names of the real system's handles, given out in steps from a
  // first one, as the native system numbers its own.
  class Aliases {
   public:
    Aliases(uint16_t first, uint16_t step) : next_(first), step_(step) {}
    uint16_t alias(uintptr_t real);
    uintptr_t real(uint16_t alias) const;
    void forget(uint16_t alias);

   private:
    std::map<uint16_t, uintptr_t> real_;
    std::map<uintptr_t, uint16_t> alias_;
    uint16_t next_, step_;
  };

  Aliases windows_{0x0100, 4};
  Aliases blocks_{0x0106, 8};
  uintptr_t instance_mutex_ = 0;
};

}  // namespace win16
