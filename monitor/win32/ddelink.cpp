#include "monitor/win32/ddelink.h"

#include <dde.h>

#include <cstring>

#include "monitor/core/view.h"
#include "monitor/win32/msglog.h"
#include "util/fault.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "mon";
constexpr FaultRecord kFaultInitiate{412, "DDE initialisation error"};
constexpr FaultRecord kFaultOpenMapping{431, "Failed to open shared memory"};
constexpr FaultRecord kFaultMapView{437, "Failed to map shared memory"};
constexpr FaultRecord kFaultNotPosted{529, "Message [%.100s] not posted"};
constexpr FaultRecord kFaultAlloc{506, "localh == 0"};
constexpr FaultRecord kFaultLock{511, "datap == 0"};
constexpr FaultRecord kFaultCut{520, "Message [%.100s] cut to the shared view"};

// How often a wait looks whether the user interface's window still exists.
constexpr DWORD kPeerCheckMs = 250;

// Every message the monitor sends (rather than posts) may wait this long for
// a user interface that has stopped answering.
constexpr UINT kSendTimeoutMs = 5000;

constexpr WORD kAckPositive = 0x8000;
// DDEDATA flags: fRelease (the receiver frees the block), no fAckReq.
constexpr WORD kDataFlags = 0x2000;

}  // namespace

void DdeLink::attach(HWND comms_window, Xdata* xdata) {
  comms_ = comms_window;
  xdata_ = xdata;
}

LRESULT DdeLink::dde_initiate(HWND peer, LPARAM lparam) {
  ATOM topic = HIWORD(lparam);
  DWORD_PTR ignored;
  if (topic == 0) {
    FAULT(kFaultInitiate);
    SendMessageTimeoutA(peer, WM_DDE_ACK, reinterpret_cast<WPARAM>(comms_), 0, SMTO_NORMAL,
                        kSendTimeoutMs, &ignored);
    return 0;
  }
  // Room for any atom name, so that a longer topic cannot match by its
  // first 31 characters.
  char name[256] = {};
  GlobalGetAtomNameA(topic, name, sizeof name);
  if (xdata_ == nullptr || xdata_->topic_name() != name) return 0;
  // One conversation per monitor: a second initiate, from whichever window,
  // is another server's business.
  if (peer_ != nullptr) return 0;

  peer_ = peer;
  item_atom_ = GlobalAddAtomA("data");
  ATOM monitor_atom = GlobalAddAtomA("monitor");
  ATOM initialise_atom = GlobalAddAtomA("initialise");

  bool mapped = false;
  mapping_ = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (mapping_ == nullptr) {
    FAULT(kFaultOpenMapping);
  } else {
    view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    MEMORY_BASIC_INFORMATION region;
    if (view_ == nullptr || VirtualQuery(view_, &region, sizeof region) == 0) {
      FAULT(kFaultMapView);
    } else {
      view_size_ = region.RegionSize;
      mapped = true;
    }
  }
  SendMessageTimeoutA(peer_, WM_DDE_ACK, reinterpret_cast<WPARAM>(comms_),
                      MAKELPARAM(monitor_atom, initialise_atom), SMTO_NORMAL, kSendTimeoutMs,
                      &ignored);
  // Without a view no command can be read nor reply written.
  if (!mapped) end_conversation(1);
  return 1;
}

void DdeLink::end_conversation(int code) {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  view_ = nullptr;
  view_size_ = 0;
  mapping_ = nullptr;
  PostMessageA(peer_, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(comms_), 0);
  DdeLink::exit_process(code);
}

void DdeLink::dde_poke(HWND peer, LPARAM lparam) {
  UINT_PTR data = 0;
  UINT_PTR item = 0;
  UnpackDDElParam(WM_DDE_POKE, lparam, &data, &item);
  if (peer != peer_ || view_ == nullptr) {
    // Not our conversation: nothing is read or acknowledged.
    if (data) GlobalFree(reinterpret_cast<HGLOBAL>(data));
    FreeDDElParam(WM_DDE_POKE, lparam);
    return;
  }
  // The command leaves the view before the acknowledgement lets the user
  // interface write the next one.
  ViewCommand command = read_view_command(view_, view_size_);
  LPARAM ack = PackDDElParam(WM_DDE_ACK, kAckPositive, item);
  if (!PostMessageA(peer_, WM_DDE_ACK, reinterpret_cast<WPARAM>(comms_), ack)) {
    FreeDDElParam(WM_DDE_ACK, ack);
  }
  if (data) GlobalFree(reinterpret_cast<HGLOBAL>(data));
  FreeDDElParam(WM_DDE_POKE, lparam);
  receive_message(command.name.c_str(), command.text.c_str());
}

void DdeLink::receive_message(const char* name, const char* text) {
  msglog_command(name, text);
  if (xdata_ != nullptr) xdata_->receive_message(name, text);
  pump_flag_ = 0;
}

void DdeLink::comms_on_dde_terminate(HWND peer) {
  if (peer_ == nullptr || peer != peer_) return;
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  view_ = nullptr;
  view_size_ = 0;
  mapping_ = nullptr;
  PostMessageA(peer_, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(comms_), 0);
  receive_message("unload", "");
}

void DdeLink::comms_send_current_reply() {
  if (xdata_ == nullptr) return;
  size_t count = xdata_->reply_copy_count();
  post_reply(xdata_->reply_block(), count);
}

int DdeLink::post_reply(const char* block, size_t count) {
  // Nothing goes into a view that is not (or no longer) mapped.
  if (view_ == nullptr) {
    FAULT(kFaultNotPosted, block);
    return 2;
  }
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 6);
  if (data == nullptr) {
    FAULT(kFaultAlloc);
    return 2;
  }
  WORD* fields = static_cast<WORD*>(GlobalLock(data));
  if (fields == nullptr) {
    FAULT(kFaultLock);
    GlobalFree(data);
    return 2;
  }
  fields[0] = kDataFlags;
  fields[1] = CF_TEXT;
  fields[2] = 0;
  GlobalUnlock(data);
  LPARAM lparam = PackDDElParam(WM_DDE_DATA, reinterpret_cast<UINT_PTR>(data), item_atom_);

  bool cut = false;
  write_view_reply(view_, view_size_, block, count, &cut);
  if (cut) FAULT(kFaultCut, block);

  if (!PostMessageA(peer_, WM_DDE_DATA, reinterpret_cast<WPARAM>(comms_), lparam)) {
    FreeDDElParam(WM_DDE_DATA, lparam);
    GlobalFree(data);
    FAULT(kFaultNotPosted, block);
    return 2;
  }
  msglog_reply(static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(peer_)), block,
               block + kViewTextOffset, count);
  return 0;
}

void DdeLink::send_reply_now() { handle_comms_message(comms_, WM_USER, 0, 0); }

bool DdeLink::pump_messages() {
  pump_flag_ = 1;
  while (pump_flag_ == 1) {
    MSG message;
    while (pump_flag_ == 1 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return false;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (pump_flag_ != 1) break;
    // A user interface that was killed sends nothing more, "unload" least of
    // all: its window is looked for between waits for messages.
    if (!peer_alive()) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPeerCheckMs, QS_ALLINPUT);
  }
  return true;
}

bool DdeLink::pump_dde_messages() {
  if (!peer_alive() && xdata_ != nullptr) xdata_->peer_lost();
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return false;
  if (is_pumped_dde_message(message.message)) {
    // Taken off the queue before it is served: serving may wait for the
    // user interface, and that wait must not find the same message again.
    PeekMessageA(&message, nullptr, message.message, message.message, PM_REMOVE);
    handle_comms_message(nullptr, message.message, message.wParam, message.lParam);
  }
  return true;
}
