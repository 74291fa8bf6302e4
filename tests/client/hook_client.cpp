/*
 * Starts a hook process, finds its window, opens a DDE conversation and plays a script against it,
 * printing both directions. Incoming messages reach window_proc, which notes the server's window
 * and queues replies; pump_until dispatches them, and collect prints what has been queued. The
 * window must have been created and the initiate answered before a poke is sent, because pokes go
 * to the window that the acknowledgement named.
 */
#include "tests/client/hook_client.h"

#include <windows.h>
#include <dde.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>

#include "tests/client/script.h"

namespace monclient {
namespace {

constexpr char kClass[] = "MonClientHookWindow";
constexpr char kTopic[] = "dos";
constexpr DWORD kReplyRoom = 20000;

struct Reply {
  std::string name, text;
};

std::deque<Reply> replies;
HWND server = nullptr;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DDE_ACK) {
    // The sender of the acknowledgement becomes the target of the pokes; until then server is null
    // and no script line is read.
    server = reinterpret_cast<HWND>(wparam);
    return 0;
  }
  if (message == WM_DDE_DATA) {
    UINT_PTR data = 0, item = 0;
    UnpackDDElParam(WM_DDE_DATA, lparam, &data, &item);
    FreeDDElParam(WM_DDE_DATA, lparam);
    Reply r;
    char name[256] = {};
    // The name has to be read before the atom is deleted on the next line.
    GlobalGetAtomNameA(ATOM(item), name, sizeof name);
    GlobalDeleteAtom(ATOM(item));
    r.name = name;
    HGLOBAL mem = reinterpret_cast<HGLOBAL>(data);
    if (auto* p = static_cast<const char*>(GlobalLock(mem))) {
      SIZE_T size = GlobalSize(mem);
      // A block of 4 bytes or fewer has no text. The search is bounded by the block's size, so a
      // text without a NUL ends there.
      if (size > 4) r.text.assign(p + 4, std::find(p + 4, p + size, '\0'));
      GlobalUnlock(mem);
    }
    replies.push_back(r);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Serves our queue until done() or the deadline; returns done().
template <class Done>
bool pump_until(Done done, int timeout_ms) {
  DWORD end = GetTickCount() + DWORD(timeout_ms);
  while (!done()) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) break;
    // The signed difference stays right when the tick count wraps round. It is tested after the
    // queue has been served, so a timeout of 0 still makes one pass.
    if (int(end - GetTickCount()) <= 0) return false;
    // The wait is cut into slices of 20 ms because a condition may depend on things that send us
    // no message, such as another process showing its window.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

struct Found {
  DWORD pid;
  HWND window;
};

BOOL CALLBACK find_window(HWND window, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  // Both the process and the class must match; returning TRUE goes on to the next window, FALSE
  // ends the enumeration.
  if (pid != f->pid || std::string(name) != "DDEClass") return TRUE;
  f->window = window;
  return FALSE;
}

void poke(HWND own, const std::string& name, const std::string& text) {
  // The block is at least 4 + 20001 = 20005 bytes even for a short text, and grows for a longer
  // one: 30000 characters take 30005. The zeroed memory supplies the closing NUL.
  DWORD size = 4 + std::max<DWORD>(DWORD(text.size()) + 1, kReplyRoom + 1);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, size);
  auto* p = static_cast<char*>(GlobalLock(mem));
  std::copy(text.begin(), text.end(), p + 4);
  GlobalUnlock(mem);
  PostMessageA(server, WM_DDE_POKE, reinterpret_cast<WPARAM>(own),
               PackDDElParam(WM_DDE_POKE, reinterpret_cast<UINT_PTR>(mem), GlobalAddAtomA(name.c_str())));
}

void collect(int first_timeout_ms) {
  // The first reply may take the full timeout; after each one, 200 ms of silence ends the
  // collecting. A command may thus bring several replies or none.
  int timeout = first_timeout_ms;
  for (;;) {
    if (!pump_until([] { return !replies.empty(); }, timeout)) return;
    Reply r = replies.front();
    replies.pop_front();
    std::printf("<- %s%s%s\n", r.name.c_str(), r.text.empty() ? "" : ": ", r.text.c_str());
    timeout = 200;
  }
}

}  // namespace

int run_hook_script(const std::string& hook, const std::string& dos_command, std::FILE* script,
                    int timeout_ms) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  HWND own = CreateWindowExA(0, kClass, "monclient", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  std::string line = "\"" + hook + "\" \"" + dos_command + "\" " + kTopic;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "monclient: cannot start %s\n", hook.c_str());
    return 1;
  }
  Found found{pi.dwProcessId, nullptr};
  bool shown = pump_until(
      [&] {
        EnumWindows(find_window, reinterpret_cast<LPARAM>(&found));
        // A hook that has ended also stops the wait, so the result alone does not mean that a
        // window was found.
        return found.window != nullptr || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
      },
      timeout_ms);
  std::printf("== hook %s, topic %s\n", hook.c_str(), kTopic);
  if (shown && found.window) {
    DWORD_PTR result = 0;
    // The acknowledgement has to arrive during this send: no messages are pumped between here and
    // the test of server below.
    SendMessageTimeoutA(found.window, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(own),
                        MAKELPARAM(GlobalAddAtomA("hook"), GlobalAddAtomA(kTopic)), SMTO_NORMAL,
                        DWORD(timeout_ms), &result);
  }
  std::printf("%s\n", server ? "== conversation accepted" : "== no conversation");
  {
    std::string text;
    while (server && read_script_line(script, text)) {
      std::optional<ScriptCommand> command = parse_script_line(text);
      if (!command) continue;
      // Checked before each command, so that nothing is poked at a process that has gone.
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
        std::printf("   (hook has ended; \"%s\" not sent)\n", text.c_str());
        break;
      }
      if (command->name == "!wait") {
        collect(std::atoi(command->rest.c_str()));
        continue;
      }
      std::printf("-> %s%s%s\n", command->name.c_str(), command->rest.empty() ? "" : " ",
                  command->rest.c_str());
      poke(own, command->name, command->rest);
      // After "terminate" the queue is served without waiting; the wait for the exit follows
      // below.
      collect(command->name == "terminate" ? 0 : timeout_ms);
    }
  }
  // The result tells whether the hook ended in time, not how: its exit code is printed, and 0 is
  // returned even when that code is not 0.
  int code = 1;
  DWORD exit_code = 0;
  if (WaitForSingleObject(pi.hProcess, DWORD(timeout_ms)) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(pi.hProcess, &exit_code)) {
    std::printf("== hook exited with code %lu\n", static_cast<unsigned long>(exit_code));
    code = 0;
  } else {
    std::printf("== hook did not exit; stopped\n");
    TerminateProcess(pi.hProcess, 9);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DestroyWindow(own);
  return code;
}

}  // namespace monclient
