/*
 * Carries out the same calls through the real Windows API. Programs hold 16-bit handles while the
 * system uses wider ones, so windows and memory blocks pass through alias tables in both
 * directions. Every registered class shares one real window procedure, which finds the program's
 * own procedure by class name and translates the message first. That procedure reaches the system
 * object and the class table through file-level variables, so they must be set before messages
 * arrive. GetMessage dispatches everything itself and returns only for a quit.
 */
#include "platform/win16/user32.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// After win16.h: <windows.h> names its calls and messages with macros.
#include <windows.h>
#include <dde.h>
#undef RegisterClass
#undef CreateWindow
#undef PostMessage
#undef SendMessage
#undef GetMessage
#undef DispatchMessage
#undef DefWindowProc
#undef GlobalAddAtom
#undef GlobalGetAtomName
#undef WNDCLASS

namespace win16 {

namespace {

// The one system of the process, which the window procedure of every
// class it registers reaches, and the procedures by class.
User32System* current = nullptr;
// Keyed by the lower-case name, since Windows compares class names without case.
std::map<std::string, WNDPROC> procedures;

std::string folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_dde(UINT message) { return message >= WM_DDE_FIRST && message <= WM_DDE_LAST; }

// Of the DDE messages these carry a packed lParam; WM_DDE_ACK does too,
// except when it answers an initiate.
bool packed(UINT message) {
  return message == WM_DDE_DATA || message == WM_DDE_POKE || message == WM_DDE_ADVISE ||
         message == WM_DDE_ACK;
}

::LRESULT CALLBACK procedure(::HWND hwnd, ::UINT message, ::WPARAM wparam, ::LPARAM lparam) {
  char name[256] = {};
  ::GetClassNameA(hwnd, name, sizeof name);
  // The real window carries no pointer to its procedure, so the class name is looked up for each
  // message.
  auto p = procedures.find(folded(name));
  if (current == nullptr || p == procedures.end()) {
    return ::DefWindowProcA(hwnd, message, wparam, lparam);
  }
  // No exception may leave a window procedure.
  try {
    // Translation comes first, so the program's procedure sees aliases instead of real handles.
    MSG m = current->inward(uintptr_t(hwnd), message, wparam, lparam);
    return p->second(m.hwnd, m.message, m.wParam, m.lParam);
  } catch (...) {
    return 0;
  }
}

}  // namespace

User32System::User32System(SystemConfig config) : System(std::move(config)) { current = this; }

User32System::~User32System() {
  // Clears the pointer only if it still refers to this object, as a system made later has replaced
  // it.
  if (current == this) current = nullptr;
  if (instance_mutex_) ::CloseHandle(reinterpret_cast<HANDLE>(instance_mutex_));
}

// The same real handle gives the same alias until it is forgotten, so a program can compare
// handles. Zero stays zero, which lets a failed system call pass through as a null handle.
uint16_t User32System::Aliases::alias(uintptr_t real) {
  if (real == 0) return 0;
  auto it = alias_.find(real);
  if (it != alias_.end()) return it->second;
  uint16_t a = next_;
  next_ = uint16_t(next_ + step_);
  alias_[real] = a;
  real_[a] = real;
  return a;
}

uintptr_t User32System::Aliases::real(uint16_t alias) const {
  auto it = real_.find(alias);
  return it == real_.end() ? 0 : it->second;
}

// Both directions are removed together. The reverse entry goes first because it is found through
// the one erased last.
void User32System::Aliases::forget(uint16_t alias) {
  auto it = real_.find(alias);
  if (it == real_.end()) return;
  alias_.erase(it->second);
  real_.erase(it);
}

// Turns a real message into the program's form. In DDE messages wParam is the partner's window, so
// it needs an alias too.
MSG User32System::inward(uintptr_t hwnd, UINT message, uintptr_t wparam, intptr_t lparam) {
  MSG m{window_alias(hwnd), message, WPARAM(wparam), LPARAM(lparam)};
  if (!is_dde(message)) return m;
  m.wParam = window_alias(wparam);
  // An acknowledgement is passed on as it came, because the message number alone does not tell
  // whether its lParam is packed.
  if (packed(message) && message != WM_DDE_ACK) {
    UINT_PTR low = 0, high = 0;
    if (::UnpackDDElParam(message, lparam, &low, &high)) {
      ::FreeDDElParam(message, lparam);
      // The real packing has been freed, and the two halves are put together as 16-bit Windows
      // did. A block alias of 0x0020 and an atom of 0xC005 give 0xC0050020.
      m.lParam = LPARAM(block_alias(low)) | LPARAM(uint16_t(high)) << 16;
    }
  }
  return m;
}

// Uses a named mutex to learn whether another process runs the same module. The mutex is held
// until the destructor, so later starts can see this one.
HINSTANCE User32System::start_instance(const std::string& module, HINSTANCE& previous) {
  std::string name = "win16.instance." + folded(module);
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  // The last error has to be read directly after the mutex call. The previous instance is only a
  // yes or no here: 1 stands for some other instance and is not a usable handle.
  previous = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
  // The first mutex is kept; a handle from a further call is closed again at once.
  if (instance_mutex_ == 0) instance_mutex_ = reinterpret_cast<uintptr_t>(mutex);
  else if (mutex) ::CloseHandle(mutex);
  // Uses the upper part of the load address: 0x00400000 becomes 0x0040.
  return HINSTANCE(uintptr_t(::GetModuleHandleA(nullptr)) >> 16);
}

HTASK User32System::GetCurrentTask() const { return HTASK(::GetCurrentProcessId()); }

ATOM User32System::RegisterClass(const WNDCLASS& wc) {
  if (wc.name.empty() || !wc.proc || procedures.count(folded(wc.name))) return 0;
  ::WNDCLASSA real{};
  real.lpfnWndProc = procedure;
  real.hInstance = ::GetModuleHandleA(nullptr);
  real.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
  real.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  real.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  real.lpszClassName = wc.name.c_str();
  // Entered before the real registration and taken out again if that fails, so a class that exists
  // always has its procedure.
  procedures[folded(wc.name)] = wc.proc;
  ATOM atom = ::RegisterClassA(&real);
  if (atom == 0) procedures.erase(folded(wc.name));
  return atom;
}

// Windows sends messages such as WM_CREATE before this call returns. The window gets its alias
// during the first of them, and the same alias is returned here.
HWND User32System::CreateWindow(const std::string& class_name, const std::string& title) {
  ::HWND real = ::CreateWindowExA(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
  return window_alias(uintptr_t(real));
}

bool User32System::DestroyWindow(HWND hwnd) {
  return ::DestroyWindow(reinterpret_cast<::HWND>(real_window(hwnd))) != 0;
}

bool User32System::IsWindow(HWND hwnd) const {
  uintptr_t real = real_window(hwnd);
  return real != 0 && ::IsWindow(reinterpret_cast<::HWND>(real));
}

bool User32System::ShowWindow(HWND hwnd, uint16_t show) {
  return ::ShowWindow(reinterpret_cast<::HWND>(real_window(hwnd)), show) != 0;
}

bool User32System::UpdateWindow(HWND hwnd) {
  return ::UpdateWindow(reinterpret_cast<::HWND>(real_window(hwnd))) != 0;
}

// For DDE messages wParam is turned back into a real window; lParam goes out as given, already
// packed by pack_dde where that is needed.
bool User32System::PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uintptr_t w = is_dde(message) ? real_window(HWND(wparam)) : wparam;
  uintptr_t to = hwnd == 0 ? 0 : real_window(hwnd);
  // An alias that is not known must fail here, as a target of 0 would send the message to the
  // thread instead.
  if (hwnd != 0 && to == 0) return false;
  if (to == 0) return ::PostThreadMessageA(::GetCurrentThreadId(), message, w, ::LPARAM(lparam)) != 0;
  return ::PostMessageA(reinterpret_cast<::HWND>(to), message, w, ::LPARAM(lparam)) != 0;
}

LRESULT User32System::SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uintptr_t w = is_dde(message) ? real_window(HWND(wparam)) : wparam;
  uintptr_t to = real_window(hwnd);
  if (to == 0) return 0;
  // Remains the answer when the send fails or times out after 5 seconds.
  DWORD_PTR result = 0;
  // The other side may be gone or hung: a send never waits for ever.
  ::SendMessageTimeoutA(reinterpret_cast<::HWND>(to), message, w, ::LPARAM(lparam), SMTO_NORMAL,
                        5000, &result);
  return LRESULT(result);
}

void User32System::PostQuitMessage(int code) { ::PostQuitMessage(code); }

// Does not return true: messages are delivered inside the loop, and the caller gets control back
// with WM_QUIT and its exit code.
bool User32System::GetMessage(MSG& msg) {
  for (;;) {
    ::MSG real;
    if (::PeekMessageA(&real, nullptr, 0, 0, PM_REMOVE)) {
      if (real.message == WM_QUIT) {
        msg = MSG{0, WM_QUIT, WPARAM(real.wParam), 0};
        return false;
      }
      // Dispatched by the real system: the procedure translates it.
      ::TranslateMessage(&real);
      ::DispatchMessageA(&real);
      continue;
    }
    bool busy = false;
    // Idle workers run only when no message is waiting, and each gets its step even if an earlier
    // one was busy.
    for (Idle* idle : idles()) busy = idle->step() || busy;
    // With nothing to do, sleeps until input arrives or 50 milliseconds pass, then asks the
    // workers again.
    if (!busy) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

LRESULT User32System::DispatchMessage(const MSG&) {
  // GetMessage has dispatched every message it took already.
  return 0;
}

LRESULT User32System::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcA(reinterpret_cast<::HWND>(real_window(hwnd)), message, wparam,
                          ::LPARAM(lparam));
}

ATOM User32System::GlobalAddAtom(const std::string& name) {
  return name.empty() ? 0 : ::GlobalAddAtomA(name.c_str());
}

ATOM User32System::GlobalDeleteAtom(ATOM atom) { return ::GlobalDeleteAtom(atom); }

UINT User32System::GlobalGetAtomName(ATOM atom, char* out, int size) const {
  if (size <= 0) return 0;
  // Leaves an empty string when the atom is not found.
  out[0] = 0;
  return UINT(::GlobalGetAtomNameA(atom, out, size));
}

// Always asks for zeroed memory, like the in-memory system. A failed allocation gives 0.
HGLOBAL User32System::GlobalAlloc(UINT flags, uint32_t size) {
  return block_alias(uintptr_t(::GlobalAlloc(flags | GMEM_ZEROINIT, size)));
}

// The real call returns null on success. Only then is the alias dropped, so after a failure the
// handle still works.
HGLOBAL User32System::GlobalFree(HGLOBAL mem) {
  uintptr_t real = real_block(mem);
  if (real == 0 || ::GlobalFree(reinterpret_cast<::HGLOBAL>(real)) != nullptr) return mem;
  blocks_.forget(mem);
  return 0;
}

uint8_t* User32System::GlobalLock(HGLOBAL mem) {
  uintptr_t real = real_block(mem);
  return real == 0 ? nullptr : static_cast<uint8_t*>(::GlobalLock(reinterpret_cast<::HGLOBAL>(real)));
}

// True means the block is still locked, as in Windows; the last unlock gives false.
bool User32System::GlobalUnlock(HGLOBAL mem) {
  uintptr_t real = real_block(mem);
  return real != 0 && ::GlobalUnlock(reinterpret_cast<::HGLOBAL>(real)) != 0;
}

uint32_t User32System::GlobalSize(HGLOBAL mem) const {
  uintptr_t real = real_block(mem);
  return real == 0 ? 0 : uint32_t(::GlobalSize(reinterpret_cast<::HGLOBAL>(real)));
}

// Builds the lParam that PostMessage sends on unchanged. The low half of an acknowledgement is a
// status word and is packed as it is; for the other packed messages it is a block alias and must
// become the real handle. Unpacked messages join the halves directly: 0x0012 and 0xC003 give
// 0xC0030012.
LPARAM User32System::pack_dde(UINT message, uint16_t low, uint16_t high) {
  if (!packed(message)) return LPARAM(low) | LPARAM(high) << 16;
  uintptr_t real = message == WM_DDE_ACK ? low : real_block(low);
  return LPARAM(::PackDDElParam(message, real, high));
}

}  // namespace win16
