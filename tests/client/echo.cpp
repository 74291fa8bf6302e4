/*
 * Runs a hidden-purpose window that answers DDE messages, with one global record holding the state
 * of the single conversation. An initiate for the right topic maps the shared view and fixes the
 * peer; pokes from that peer are then acknowledged and answered through the view. A terminate from
 * the peer is answered and sets the flag that ends the message loop.
 */
#include "tests/client/echo.h"

#include <windows.h>

#include <dde.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/client/monclient.h"

namespace monclient {
namespace {

struct Echo {
  std::string topic;
  HWND window = nullptr;
  HWND peer = nullptr;
  ATOM item = 0;
  unsigned char* view = nullptr;
  size_t view_size = 0;
  bool done = false;
};

Echo echo;

void initiate(HWND peer, LPARAM lparam) {
  char name[256] = {};
  // The high word is the topic atom. An initiate without a topic, or one that comes once a peer is
  // set, gets no answer.
  if (HIWORD(lparam) == 0 || echo.peer != nullptr) return;
  GlobalGetAtomNameA(HIWORD(lparam), name, sizeof name);
  if (echo.topic != name) return;
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  echo.view = mapping ? static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                      : nullptr;
  MEMORY_BASIC_INFORMATION region;
  if (echo.view == nullptr || VirtualQuery(echo.view, &region, sizeof region) == 0) return;
  // The mapping's size is not passed along, so the size of the mapped region stands in for it;
  // that is a whole number of pages and may exceed what the client asked for.
  echo.view_size = region.RegionSize;
  echo.peer = peer;
  echo.item = GlobalAddAtomA("data");
  DWORD_PTR ignored;
  // The answer to an initiate is sent, not posted, so it reaches the client while its own initiate
  // is still waiting. The timeout keeps a stuck client from blocking the server for good.
  SendMessageTimeoutA(peer, WM_DDE_ACK, reinterpret_cast<WPARAM>(echo.window),
                      MAKELPARAM(GlobalAddAtomA("echo"), GlobalAddAtomA("initialise")),
                      SMTO_NORMAL, 5000, &ignored);
}

void poke(HWND peer, LPARAM lparam) {
  UINT_PTR data = 0;
  UINT_PTR item = 0;
  UnpackDDElParam(WM_DDE_POKE, lparam, &data, &item);
  FreeDDElParam(WM_DDE_POKE, lparam);
  // The poke's block is released before the peer is checked, so a stranger's poke does not leave
  // its memory behind.
  if (data) GlobalFree(reinterpret_cast<HGLOBAL>(data));
  if (peer != echo.peer) return;
  // The same steps as the monitor's: the command out of the view, the
  // acknowledgement, the reply into the view and its WM_DDE_DATA.
  const char* base = reinterpret_cast<const char*>(echo.view);
  // Both strings are copied out because the reply is written over the same view.
  std::string name(base, strnlen(base, kNameSize));
  std::string text(base + kNameSize, strnlen(base + kNameSize, echo.view_size - kNameSize));
  PostMessageA(echo.peer, WM_DDE_ACK, reinterpret_cast<WPARAM>(echo.window),
               PackDDElParam(WM_DDE_ACK, 0x8000, item));
  HGLOBAL reply = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 6);
  if (WORD* fields = static_cast<WORD*>(GlobalLock(reply))) {
    // The block holds just flags, format and an empty value, since the reply itself travels in the
    // view. The flag 0x2000 leaves the freeing of the block to the receiver.
    fields[0] = 0x2000;
    fields[1] = CF_TEXT;
    fields[2] = 0;
    GlobalUnlock(reply);
  }
  // For other commands the poked text stays behind the name untouched.
  std::memcpy(echo.view, name.c_str(), name.size() + 1);
  // "echo_text N" is answered with a text of N characters, as long a
  // reply as the monitor's that it is measured against.
  if (name == "echo_text") {
    // One byte is kept back for the closing NUL, and a longer N is cut to this room.
    const size_t room = echo.view_size - kNameSize - 1;
    const size_t length = std::min<size_t>(std::strtoul(text.c_str(), nullptr, 10), room);
    std::memset(echo.view + kNameSize, 'x', length);
    echo.view[kNameSize + length] = 0;
  }
  PostMessageA(echo.peer, WM_DDE_DATA, reinterpret_cast<WPARAM>(echo.window),
               PackDDElParam(WM_DDE_DATA, reinterpret_cast<UINT_PTR>(reply), echo.item));
}

LRESULT CALLBACK echo_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND peer = reinterpret_cast<HWND>(wparam);
  switch (message) {
    case WM_DDE_INITIATE:
      initiate(peer, lparam);
      return 0;
    case WM_DDE_POKE:
      poke(peer, lparam);
      return 0;
    case WM_DDE_TERMINATE:
      if (peer == echo.peer) {
        PostMessageA(echo.peer, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(echo.window), 0);
        // The flag is read once this message has been dispatched, so the loop ends without waiting
        // for another.
        echo.done = true;
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace

int run_echo_server(const char* topic) {
  echo.topic = topic;
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = echo_proc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  // The client finds its server by this class, as it finds a monitor.
  window_class.lpszClassName = "DorvCommsClass";
  if (!RegisterClassA(&window_class)) return 1;
  echo.window = CreateWindowExA(0, window_class.lpszClassName, "echo", WS_OVERLAPPEDWINDOW, 0, 0,
                                10, 10, nullptr, nullptr, window_class.hInstance, nullptr);
  if (echo.window == nullptr) return 1;
  MSG message;
  // GetMessageA gives 0 on WM_QUIT and -1 on an error; both end the loop with done unset, and so
  // with result 1.
  while (!echo.done && GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return echo.done ? 0 : 1;
}

}  // namespace monclient
