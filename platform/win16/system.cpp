/*
 * Keeps windows, messages, atoms and global memory in plain containers, with no real Windows
 * behind them. Posted messages wait in a queue that GetMessage empties, while SendMessage calls
 * the window procedure at once; DispatchMessage joins the two. When the queue is empty, GetMessage
 * runs the registered idle workers until one of them causes a message or a quit. If none has work
 * left, it ends the loop with a standstill code rather than waiting for ever.
 */
#include "platform/win16/win16.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace win16 {

namespace {

constexpr ATOM kFirstAtom = 0xC000;
constexpr size_t kAtomMax = 255;
constexpr uint32_t kGlobalMax = 0x00FF0000;  // what a 16-bit heap could give
constexpr HGLOBAL kFirstGlobal = 0x0106;
constexpr uint16_t kNoFile = 2;

std::string folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

System::System(SystemConfig config) : config_(std::move(config)) {}

// Looks for a running instance of the same module, ignoring case, before the new one is entered;
// otherwise it would find itself. The first start therefore gives a previous of 0.
HINSTANCE System::start_instance(const std::string& module, HINSTANCE& previous) {
  previous = 0;
  for (const auto& [instance, name] : instances_) {
    if (folded(name) == folded(module)) previous = instance;
  }
  HINSTANCE instance = next_instance_;
  next_instance_ = HINSTANCE(next_instance_ + 0x10);
  instances_[instance] = module;
  return instance;
}

void System::end_instance(HINSTANCE instance) { instances_.erase(instance); }

uint16_t System::WinExec(const std::string& command_line, uint16_t show) {
  return config_.exec ? config_.exec(command_line, show) : kNoFile;
}

// Names are compared without case, so "Main" and "MAIN" cannot both be registered.
ATOM System::RegisterClass(const WNDCLASS& wc) {
  std::string key = folded(wc.name);
  if (key.empty() || !wc.proc || classes_.count(key)) return 0;
  classes_[key] = wc.proc;
  return GlobalAddAtom(wc.name);
}

System::Window* System::window(HWND hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

const System::Window* System::window(HWND hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

// The title is not used. A handle is returned only if the window accepts its WM_CREATE.
HWND System::CreateWindow(const std::string& class_name, const std::string&) {
  auto c = classes_.find(folded(class_name));
  if (c == classes_.end()) return 0;
  HWND hwnd = next_window_;
  next_window_ = HWND(next_window_ + 4);
  // Entered before WM_CREATE goes out, because SendMessage finds the procedure through this table.
  windows_[hwnd] = Window{c->second, false};
  if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  return hwnd;
}

// WM_DESTROY is sent while the window still exists, so its procedure can use the handle. The queue
// is cleared last, which also removes messages posted to the window during that call.
bool System::DestroyWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  windows_.erase(hwnd);
  std::erase_if(queue_, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  return true;
}

bool System::IsWindow(HWND hwnd) const { return window(hwnd) != nullptr; }

// Returns whether the window was visible before, not whether the call worked.
bool System::ShowWindow(HWND hwnd, uint16_t show) {
  Window* w = window(hwnd);
  if (!w) return false;
  bool was = w->visible;
  w->visible = show != SW_HIDE;
  return was;
}

bool System::IsWindowVisible(HWND hwnd) const {
  const Window* w = window(hwnd);
  return w && w->visible;
}

bool System::PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == HWND_BROADCAST) {
    // A broadcast becomes one queued message for each window that exists now; later windows do not
    // get it.
    for (const auto& entry : windows_) queue_.push_back(MSG{entry.first, message, wparam, lparam});
    return true;
  }
  // A window of 0 is a message to the task itself.
  if (hwnd != 0 && !IsWindow(hwnd)) return false;
  queue_.push_back(MSG{hwnd, message, wparam, lparam});
  return true;
}

LRESULT System::SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == HWND_BROADCAST) {
    // The handles are copied first, since a procedure may create or destroy windows during the
    // loop. One destroyed in the meantime is skipped by the lookup below.
    std::vector<HWND> all;
    for (const auto& entry : windows_) all.push_back(entry.first);
    for (HWND each : all) SendMessage(each, message, wparam, lparam);
    return 0;
  }
  Window* w = window(hwnd);
  if (!w) return 0;
  // The procedure may destroy its own window.
  WNDPROC proc = w->proc;
  return proc(hwnd, message, wparam, lparam);
}

// Sets a flag instead of queueing a message, so messages already waiting are delivered before the
// quit.
void System::PostQuitMessage(int code) {
  quit_ = true;
  quit_code_ = code;
}

bool System::idle_until_message() {
  for (;;) {
    bool busy = false;
    for (Idle* idle : idles_) {
      // The step stands on the left of the operator so that it runs even when an earlier worker
      // was busy.
      busy = idle->step() || busy;
      if (!queue_.empty() || quit_) return true;
    }
    // A full round without work means nothing in the process can produce a message any more.
    if (!busy) return false;
  }
}

// With two messages waiting and a quit requested, the first two calls return true and the third
// returns false with the exit code.
bool System::GetMessage(MSG& msg) {
  if (queue_.empty() && !quit_ && !idle_until_message()) {
    if (config_.on_standstill) {
      config_.on_standstill("standstill: the message queue is empty and nothing can fill it");
    }
    msg = MSG{0, WM_QUIT, kStandstillCode, 0};
    return false;
  }
  if (!queue_.empty()) {
    msg = queue_.front();
    queue_.pop_front();
    return true;
  }
  // Cleared on delivery, so one request ends one message loop.
  quit_ = false;
  msg = MSG{0, WM_QUIT, WPARAM(quit_code_), 0};
  return false;
}

LRESULT System::DispatchMessage(const MSG& msg) {
  return msg.hwnd ? SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

LRESULT System::DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

// Atoms are counted by use. Adding "Foo" and then "FOO" gives the same atom with two uses and
// keeps the first spelling.
ATOM System::GlobalAddAtom(const std::string& name) {
  if (name.empty() || name.size() > kAtomMax) return 0;
  if (ATOM found = GlobalFindAtom(name)) {
    ++atoms_[found].uses;
    return found;
  }
  // Takes the lowest free number by walking the table in ascending order: with 0xC000, 0xC001 and
  // 0xC003 in use, the walk stops at 0xC002. With every number taken, the counter wraps to 0.
  ATOM atom = kFirstAtom;
  for (const auto& entry : atoms_) {
    if (entry.first != atom) break;
    ++atom;
  }
  if (atom < kFirstAtom) return 0;  // all 16,384 taken
  atoms_[atom] = Atom{name, 1};
  return atom;
}

ATOM System::GlobalFindAtom(const std::string& name) const {
  std::string key = folded(name);
  for (const auto& [atom, entry] : atoms_) {
    if (folded(entry.name) == key) return atom;
  }
  return 0;
}

// Returns 0 on success and the atom itself on failure. The name disappears only with its last use.
ATOM System::GlobalDeleteAtom(ATOM atom) {
  auto it = atoms_.find(atom);
  if (it == atoms_.end()) return atom;
  if (--it->second.uses == 0) atoms_.erase(it);
  return 0;
}

// A name that does not fit is cut: "Hello" into 4 bytes gives "Hel" and a result of 3. With a size
// of zero or less, the buffer is not touched.
UINT System::GlobalGetAtomName(ATOM atom, char* out, int size) const {
  auto it = atoms_.find(atom);
  if (it == atoms_.end() || size <= 0) {
    if (size > 0) out[0] = 0;
    return 0;
  }
  size_t n = std::min(it->second.name.size(), size_t(size - 1));
  std::memcpy(out, it->second.name.data(), n);
  out[n] = 0;
  return UINT(n);
}

// Handles are 8 apart, and the lowest free one is reused. After 0xFFFE the next would wrap to
// 0x0006, below the first handle, which means the table is full.
HGLOBAL System::GlobalAlloc(UINT, uint32_t size) {
  if (size == 0 || size > kGlobalMax) return 0;
  HGLOBAL mem = kFirstGlobal;
  for (const auto& entry : globals_) {
    if (entry.first != mem) break;
    mem = HGLOBAL(mem + 8);
  }
  if (mem < kFirstGlobal) return 0;
  // Zeroed with or without GMEM_ZEROINIT: a program may rely on nothing
  // else it finds there.
  globals_[mem].bytes.assign(size, 0);
  return mem;
}

// A block that is still locked is kept, and its handle comes back as the sign of failure.
HGLOBAL System::GlobalFree(HGLOBAL mem) {
  auto it = globals_.find(mem);
  if (it == globals_.end() || it->second.locks > 0) return mem;
  globals_.erase(it);
  return 0;
}

// Each successful lock needs its own unlock before the block can be freed.
uint8_t* System::GlobalLock(HGLOBAL mem) {
  auto it = globals_.find(mem);
  if (it == globals_.end()) return nullptr;
  ++it->second.locks;
  return it->second.bytes.data();
}

// Tells whether the block is still locked: after two locks the first unlock gives true and the
// second false. An unknown or unlocked handle gives false as well.
bool System::GlobalUnlock(HGLOBAL mem) {
  auto it = globals_.find(mem);
  if (it == globals_.end() || it->second.locks == 0) return false;
  return --it->second.locks > 0;
}

uint32_t System::GlobalSize(HGLOBAL mem) const {
  auto it = globals_.find(mem);
  return it == globals_.end() ? 0 : uint32_t(it->second.bytes.size());
}

}  // namespace win16
