// The 16-bit Windows that hook needs, for a single-threaded native run:
// window classes, windows, one message queue, DefWindowProc, global atoms,
// global memory, WinExec, the task handle, the previous instance and DDE's
// packing of lParam. Handles are 16-bit values from per-kind tables; a
// handle that names nothing is refused as Windows refuses it.
//
// GetMessage on an empty queue runs the idle sources (the emulated PC's
// next slice, a scripted user interface's next step) until one of them
// posts something. When none of them has anything left to do and the queue
// is still empty, nothing can ever arrive: that standstill is reported to
// the configured handler (tests make it fail) and GetMessage gives WM_QUIT
// with wParam kStandstillCode.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace win16 {

using HWND = uint16_t;
using HGLOBAL = uint16_t;
using HTASK = uint16_t;
using HINSTANCE = uint16_t;
using ATOM = uint16_t;
using UINT = uint16_t;
using WPARAM = uint16_t;
using LPARAM = uint32_t;
using LRESULT = int32_t;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_DDE_INITIATE = 0x03E0;
constexpr UINT WM_DDE_TERMINATE = 0x03E1;
constexpr UINT WM_DDE_ADVISE = 0x03E2;
constexpr UINT WM_DDE_UNADVISE = 0x03E3;
constexpr UINT WM_DDE_ACK = 0x03E4;
constexpr UINT WM_DDE_DATA = 0x03E5;
constexpr UINT WM_DDE_REQUEST = 0x03E6;
constexpr UINT WM_DDE_POKE = 0x03E7;
constexpr UINT WM_DDE_EXECUTE = 0x03E8;

constexpr HWND HWND_BROADCAST = 0xFFFF;
constexpr uint16_t SW_HIDE = 0;
constexpr uint16_t SW_SHOW = 5;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;

constexpr WPARAM kStandstillCode = 0xDEAD;

constexpr LPARAM MAKELPARAM(uint16_t low, uint16_t high) { return LPARAM(low) | LPARAM(high) << 16; }
constexpr uint16_t LOWORD(uint32_t v) { return uint16_t(v); }
constexpr uint16_t HIWORD(uint32_t v) { return uint16_t(v >> 16); }

// In 16-bit Windows both halves of a DDE message's lParam are the values
// themselves; the calls exist so the DDE code reads as it must for Win32.
inline LPARAM PackDDElParam(UINT, uint16_t low, uint16_t high) { return MAKELPARAM(low, high); }
inline void UnpackDDElParam(UINT, LPARAM lparam, uint16_t* low, uint16_t* high) {
  if (low) *low = LOWORD(lparam);
  if (high) *high = HIWORD(lparam);
}

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct WNDCLASS {
  std::string name;
  WNDPROC proc;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Something that runs while the queue is empty: false when it has nothing
// left to do.
class Idle {
 public:
  virtual ~Idle() = default;
  virtual bool step() = 0;
};

struct SystemConfig {
  HTASK task = 0x1F4E;
  // Starts a command line for WinExec: 32 or more when it runs, else the
  // WinExec error (2 file not found, 3 path not found, 11 bad format, 0 no
  // memory). None: every command line is file not found.
  std::function<uint16_t(const std::string& command_line, uint16_t show)> exec;
  std::function<void(const std::string&)> on_standstill;
};

class System {
 public:
  explicit System(SystemConfig config = {});
  virtual ~System() = default;

  // The instance handle of a new task of module, with the handle of one
  // still running (0 when none is) as its previous instance.
  virtual HINSTANCE start_instance(const std::string& module, HINSTANCE& previous);
  void end_instance(HINSTANCE instance);
  virtual HTASK GetCurrentTask() const { return config_.task; }
  virtual uint16_t WinExec(const std::string& command_line, uint16_t show);

  void add_idle(Idle& idle) { idles_.push_back(&idle); }

  // The two halves of a DDE message's lParam, as PackDDElParam and
  // UnpackDDElParam give them; here the lParam holds them itself.
  virtual LPARAM pack_dde(UINT message, uint16_t low, uint16_t high) {
    return PackDDElParam(message, low, high);
  }
  virtual void unpack_dde(UINT message, LPARAM lparam, uint16_t* low, uint16_t* high) {
    UnpackDDElParam(message, lparam, low, high);
  }

  virtual ATOM RegisterClass(const WNDCLASS& wc);
  // Sends WM_CREATE before it returns; a result of -1 destroys the window
  // again and gives 0.
  virtual HWND CreateWindow(const std::string& class_name, const std::string& title);
  virtual bool DestroyWindow(HWND hwnd);
  virtual bool IsWindow(HWND hwnd) const;
  virtual bool ShowWindow(HWND hwnd, uint16_t show);
  virtual bool UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }
  bool IsWindowVisible(HWND hwnd) const;

  virtual bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // To HWND_BROADCAST: every window in the order of creation, result 0.
  virtual LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  virtual void PostQuitMessage(int code);
  virtual bool GetMessage(MSG& msg);
  virtual LRESULT DispatchMessage(const MSG& msg);
  virtual LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  size_t queued() const { return queue_.size(); }

  virtual ATOM GlobalAddAtom(const std::string& name);
  ATOM GlobalFindAtom(const std::string& name) const;
  virtual ATOM GlobalDeleteAtom(ATOM atom);
  // The name's length, 0 for an atom that names nothing; the copy is cut
  // to size - 1 characters and always ends in a NUL.
  virtual UINT GlobalGetAtomName(ATOM atom, char* out, int size) const;
  size_t atom_count() const { return atoms_.size(); }

  virtual HGLOBAL GlobalAlloc(UINT flags, uint32_t size);
  // 0 when freed; the handle itself when it names no block or is locked.
  virtual HGLOBAL GlobalFree(HGLOBAL mem);
  virtual uint8_t* GlobalLock(HGLOBAL mem);
  virtual bool GlobalUnlock(HGLOBAL mem);
  virtual uint32_t GlobalSize(HGLOBAL mem) const;
  size_t global_count() const { return globals_.size(); }

 protected:
  const SystemConfig& config() const { return config_; }
  const std::vector<Idle*>& idles() const { return idles_; }

 private:
  struct Window {
    WNDPROC proc;
    bool visible = false;
  };
  struct Atom {
    std::string name;
    int uses = 0;
  };
  struct Block {
    std::vector<uint8_t> bytes;
    int locks = 0;
  };

  Window* window(HWND hwnd);
  const Window* window(HWND hwnd) const;
  bool idle_until_message();

  SystemConfig config_;
  std::vector<Idle*> idles_;
  std::map<std::string, WNDPROC> classes_;
  std::map<HWND, Window> windows_;
  HWND next_window_ = 0x0100;
  std::deque<MSG> queue_;
  bool quit_ = false;
  int quit_code_ = 0;
  std::map<ATOM, Atom> atoms_;
  std::map<HGLOBAL, Block> globals_;
  std::map<HINSTANCE, std::string> instances_;
  HINSTANCE next_instance_ = 0x1000;
};

}  // namespace win16
