/*
 * Carries requests from the user interface to the DOS side and replies back. hook_dispatch routes
 * window messages through kArms: creation connects the exchange block, an initiate with the right
 * topic fixes client, a poke becomes a request, and WM_USER makes on_signal read the reply from
 * the block and send it. The steps share topic, client, own, last_poke and block, so the topic has
 * to be set before an initiate arrives, and a reply needs an earlier poke whose memory it can
 * reuse.
 */
#include "hook/ddecomms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hook/dorvhook.h"
#include "hook/xdata.h"
#include "util/format.h"
#include "util/trace.h"

namespace {

constexpr const char* kFaultSource = "ddecomms";
constexpr FaultRecord kFaultTopicSet{63, "topic set to %s"};
constexpr FaultRecord kFaultLogNotCreated{105, "Unable to open %s"};
constexpr FaultRecord kFaultUnexpectedStatus{170, "Unexpected xchange status of %d(d) found"};
constexpr FaultRecord kFaultInitiate{229, "DDE initialisation error"};
constexpr FaultRecord kFaultTopicReceived{235, "topic received [%s], dde topic [%s]"};
constexpr FaultRecord kFaultTopicsMatched{240, "topics matched"};
constexpr FaultRecord kFaultNoData{269, "data is 0"};
constexpr FaultRecord kFaultNotPosted{282, "Message [%s] not posted"};
constexpr FaultRecord kFaultReplyLog{291, "Unable to open %s"};
constexpr FaultRecord kFaultNotLocked{316, "failed to lock data"};
constexpr FaultRecord kFaultRequestLog{335, "Unable to open %s"};

using namespace win16;

constexpr size_t kAtomNameSize = 32;
constexpr uint32_t kDataText = 4;  // of a DDE data block, after its flags and format
constexpr uint16_t kTextFormat = 1;  // CF_TEXT
constexpr int kTerminate = 512;

std::string topic;
HWND client = 0;
HWND own = 0;
// Set by each poke from the accepted client; it stays in use for later replies until the next poke
// replaces it.
HGLOBAL last_poke = 0;
FarPointer block = 0;

std::tm system_time() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#if defined(_WIN32)
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t;
}

LogClock log_clock = system_time;

// The "hh:mm:ss" of ctime's text.
std::string log_time() { return ctime_text(log_clock()).substr(11, 8); }

std::string atom_name(ATOM atom) {
  char name[kAtomNameSize] = {};
  hook_windows().GlobalGetAtomName(atom, name, sizeof name);
  return name;
}

// One line appended to the log; false when it cannot be opened.
bool log_line(const std::string& line) {
  FILE* f = std::fopen(hook_log_name().c_str(), "a");
  if (f == nullptr) return false;
  std::fputs(line.c_str(), f);
  std::fclose(f);
  return true;
}

LRESULT on_create(HWND hwnd, WPARAM, LPARAM) {
  own = hwnd;
  if (xchange_dorv_connect(&block, hwnd) != 0) {
    hook_send_item("error", "Xchange is not installed");
    hook_exit(1);
    return 0;
  }
  std::string name = hook_log_name();
  // Mode "w" empties a log that an earlier task with the same handle left; log_line then appends.
  FILE* f = std::fopen(name.c_str(), "w");
  if (f == nullptr) {
    FAULT(kFaultLogNotCreated, name.c_str());
  } else {
    std::fclose(f);
  }
  return 0;
}

// The DOS side's signal: its reply, sent by the rule of its id.
LRESULT on_signal(HWND, WPARAM, LPARAM) {
  uint16_t id = 0;
  uint8_t bytes[2] = {};
  if (pm_read(block + exchange_block::kMessageId, bytes, sizeof bytes)) {
    // Low byte first: 0x1C and 0x00 give 28, the id of "loaded". After a failed read id stays 0,
    // which has no rule.
    id = uint16_t(bytes[0] | bytes[1] << 8);
  }
  SendRule rule = send_rule(id);
  // This check has to come before name_reply, which aborts on an id without a table entry.
  if (rule == SendRule::kNone) {
    FAULT(kFaultUnexpectedStatus, int(id));
    return 0;
  }
  name_reply(block, id);
  switch (rule) {
    case SendRule::kNameAndText:
      hook_send_item(reply_name(block).c_str(), reply_text(block).c_str());
      break;
    case SendRule::kLogAck:
      hook_send_item("LogAck", "OK");
      break;
    case SendRule::kNameOnly:
      hook_send_item(reply_name(block).c_str(), "");
      break;
    case SendRule::kNone:
      break;
  }
  return 0;
}

LRESULT on_initiate(HWND, WPARAM wparam, LPARAM lparam) {
  uint16_t application = 0, topic_atom = 0;
  hook_windows().unpack_dde(WM_DDE_INITIATE, lparam, &application, &topic_atom);
  return hook_initiate(HWND(wparam), application, topic_atom);
}

LRESULT on_poke(HWND, WPARAM wparam, LPARAM lparam) {
  uint16_t data = 0, item = 0;
  hook_windows().unpack_dde(WM_DDE_POKE, lparam, &data, &item);
  hook_poke(HWND(wparam), data, item);
  return 1;
}

LRESULT answer_one(HWND, WPARAM, LPARAM) { return 1; }
LRESULT ignore(HWND, WPARAM, LPARAM) { return 0; }

LRESULT on_destroy(HWND, WPARAM, LPARAM) {
  xchange_dorv_disconnect(block);
  hook_windows().PostQuitMessage(0);
  return 0;
}

struct Arm {
  UINT message;
  LRESULT (*handle)(HWND, WPARAM, LPARAM);
};

// Messages without a row go to DefWindowProc; the rows with ignore keep their messages away from
// it.
constexpr Arm kArms[] = {
    {WM_CREATE, on_create},       {WM_USER, on_signal},        {WM_DDE_INITIATE, on_initiate},
    {WM_DDE_POKE, on_poke},       {WM_DDE_TERMINATE, answer_one}, {WM_DDE_ADVISE, ignore},
    {WM_DDE_UNADVISE, ignore},    {WM_DDE_ACK, ignore},        {WM_DDE_REQUEST, ignore},
    {WM_DDE_EXECUTE, ignore},     {WM_DESTROY, on_destroy},
};

}  // namespace

LRESULT hook_dispatch(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  for (const Arm& arm : kArms) {
    if (arm.message == message) return arm.handle(hwnd, wparam, lparam);
  }
  return hook_windows().DefWindowProc(hwnd, message, wparam, lparam);
}

void set_dde_topic(const char* text) {
  topic = text;
  FAULT(kFaultTopicSet, text);
}

LRESULT hook_initiate(HWND from, ATOM, ATOM topic_atom) {
  System& w = hook_windows();
  if (topic_atom == 0) {
    FAULT(kFaultInitiate);
    w.SendMessage(from, WM_DDE_ACK, own, 0);
    return 0;
  }
  std::string received = atom_name(topic_atom);
  FAULT(kFaultTopicReceived, received.c_str(), topic.c_str());
  // Another topic gets no acknowledgement at all, which in DDE means that this server declines.
  if (received != topic) return 0;
  client = from;
  FAULT(kFaultTopicsMatched);
  // An initiate is acknowledged with SendMessage and two plain atoms in lParam; the later DDE
  // messages are posted with a packed lParam.
  w.SendMessage(client, WM_DDE_ACK, own,
                MAKELPARAM(w.GlobalAddAtom("monitor"), w.GlobalAddAtom("initialise")));
  return 1;
}

void hook_poke(HWND from, HGLOBAL data, ATOM item) {
  // Only the accepted conversation is served: another window's poke would
  // take over the block that replies are sent in.
  if (client == 0 || from != client) return;
  System& w = hook_windows();
  last_poke = data;
  std::string name = atom_name(item);
  uint8_t* p = w.GlobalLock(data);
  if (p == nullptr) {
    FAULT(kFaultNotLocked);
    // The client still gets an answer for its item, with a zero handle in place of data.
    w.PostMessage(client, WM_DDE_DATA, own, w.pack_dde(WM_DDE_DATA, 0, item));
    return;
  }
  uint32_t size = w.GlobalSize(data);
  std::string text;
  if (size > kDataText) {
    const char* at = reinterpret_cast<const char*>(p + kDataText);
    // The search stops at the block's end, so a text without a NUL is still bounded: a block of 10
    // bytes yields at most 6 characters.
    text.assign(at, std::find(at, at + (size - kDataText), '\0'));
  }
  // text is a copy by now, so the request can be handled with the block unlocked.
  w.GlobalUnlock(data);
  hook_handle_request(name.c_str(), text.c_str());
}

void hook_handle_request(const char* name, const char* text) {
  std::string log = hook_log_name();
  if (!log_line(string_printf("<- %s %-10s %s\n", log_time().c_str(), name, text))) {
    FAULT(kFaultRequestLog, log.c_str());
  }
  int id = request_id(name);
  xdata_send_dorv_message(block, id, text);
  // The DOS side gets the terminate request first, because disconnecting frees the selector that
  // the block is reached through.
  if (id == kTerminate) {
    xchange_dorv_disconnect(block);
    hook_exit(1);
  }
}

int hook_send_item(const char* name, const char* text) {
  System& w = hook_windows();
  uint8_t* p = last_poke ? w.GlobalLock(last_poke) : nullptr;
  if (p == nullptr) {
    FAULT(kFaultNoData);
    return 2;
  }
  uint32_t size = w.GlobalSize(last_poke);
  // Bytes 2 and 3 hold the format, so the block must have at least 4 bytes before they are
  // written.
  if (size >= kDataText) {
    p[2] = uint8_t(kTextFormat);
    p[3] = uint8_t(kTextFormat >> 8);
  }
  if (size > kDataText) {
    // One byte is kept for the NUL: a block of 10 bytes takes 5 characters, and the rest of a
    // longer text is dropped from the reply but not from the log.
    size_t n = std::min<size_t>(std::strlen(text), size - kDataText - 1);
    std::memcpy(p + kDataText, text, n);
    p[kDataText + n] = 0;
  }
  w.GlobalUnlock(last_poke);
  ATOM item = w.GlobalAddAtom(name);
  if (!w.PostMessage(client, WM_DDE_DATA, own, w.pack_dde(WM_DDE_DATA, last_poke, item))) {
    // Once posted, the atom is the receiver's to delete; a failed post has no receiver, so it is
    // released here.
    w.GlobalDeleteAtom(item);
    FAULT(kFaultNotPosted, text);
    return 2;
  }
  std::string log = hook_log_name();
  if (!log_line(string_printf("->[%x]-> %s %-10s %s\n", unsigned(client), log_time().c_str(), name,
                              text))) {
    FAULT(kFaultReplyLog, log.c_str());
  }
  return 0;
}

std::string hook_log_name() {
  return string_printf("mon%x.msg", unsigned(hook_windows().GetCurrentTask()));
}

void set_log_clock(LogClock clock) { log_clock = clock != nullptr ? clock : system_time; }

// Clears the variables alone; it neither disconnects the block nor closes a window.
void ddecomms_reset() {
  topic.clear();
  client = own = 0;
  last_poke = 0;
  block = 0;
  log_clock = system_time;
}
