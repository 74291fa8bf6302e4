/*
 * Connects hook to the exchange block in DOS memory and moves requests and replies through it.
 * xchange_dorv_connect finds the block's address in an interrupt vector, maps it with a selector
 * and has pm_ihook claim another vector, through which the DOS side signals a reply. That signal
 * ends as a WM_USER message to signal_window, whose handler reads the id and texts from the block.
 * The two tables translate request names to ids and reply ids to names and send rules. Connect
 * must succeed before a message is sent, and disconnect undoes it.
 */
#include "hook/xdata.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hook/dorvhook.h"
#include "util/trace.h"

namespace {

constexpr const char* kFaultSource = "..\\monitor\\xdata";
constexpr FaultRecord kFaultUnexpectedCode{980, "Unexpected code == %d"};
constexpr FaultRecord kFaultNoSelector{1010, "Unable to map the exchange block at %x:%x"};
constexpr FaultRecord kFaultNoCallback{1020, "Unable to claim vector %x for the exchange signal"};

using namespace exchange_block;

// This vector holds the address of the exchange block, not of a handler; the next one is the
// interrupt that the DOS side raises to signal.
constexpr uint8_t kBlockVector = 0x62;
constexpr uint8_t kSignalVector = 0x60;
constexpr uint8_t kBlockRights = 0xB2;
constexpr uint16_t kConnectedId = 2;
constexpr uint16_t kErrorId = 1024;
constexpr const char* kNotWaiting = "DOS program waiting on input - data query not possible";

struct Request {
  uint16_t id;
  const char* name;
};

constexpr Request kRequests[] = {
    {48, "run"},
    {50, "run_into"},
    {52, "run_outof"},
    {54, "continue"},
    {30, "unload"},
    {3000, "expand"},
    {3050, "expand_query_response"},
    {4030, "free_expanded"},
    {4040, "free_all_expanded"},
    {8, "log"},
    {18, "unload_filter"},
    {24, "load"},
    {4060, "find_method"},
    {4062, "find_active_method"},
    {4070, "find_class"},
    {4072, "find_class_defn"},
    {4074, "find_class_source"},
    {4100, "list_autos"},
    {4130, "list_globals"},
    {4200, "list_classes"},
    {4220, "list_objects"},
    {4150, "list_files"},
    {4500, "list_stack"},
    {4240, "get_global_functions"},
    {4250, "get_modules"},
    {4400, "get_class_details"},
    {4180, "replace"},
    {4160, "get_class_hierarchy"},
    {3100, "update_expansion"},
    {6020, "limit_global_functions"},
    {6040, "limit_modules"},
    {6000, "limit_classes"},
    {36, "set_params"},
    {4300, "configure"},
    {512, "terminate"},
    {4600, "source"},
    {4800, "evaluate"},
    {5000, "call"},
    {4700, "created_where"},
    {34464, "meta"},  // the low 16 bits of 100000
    {0, ""},
};

struct Reply {
  int id;
  const char* name;
  SendRule rule;
};

using enum SendRule;

// The DOS-side monitor decides what it posts, so every id that names a
// reply is sent: the seven the vocabulary gives no rule take the rule of
// their kind (filter_unloaded, like unloaded, has no text).
constexpr Reply kReplies[] = {
    {128, "", kNameAndText},
    {28, "loaded", kNameOnly},
    {32, "unloaded", kNameOnly},
    {16, "LogAck", kLogAck},
    {20, "filter_unloaded", kNameOnly},
    {256, "aborted", kNameOnly},
    {4120, "completed", kNameOnly},
    {4010, "expanded_free", kNameOnly},
    {4080, "found_method", kNameAndText},
    {4090, "found_class", kNameAndText},
    {4072, "find_class_defn", kNameAndText},
    {4074, "find_class_source", kNameAndText},
    {4170, "class_hierarchy", kNameAndText},
    {4210, "class_list", kNameAndText},
    {4230, "object_list", kNameAndText},
    {4510, "stack_list", kNameAndText},
    {4410, "class_details", kNameAndText},
    {4050, "break", kNameOnly},
    {4000, "expanded_data", kNameAndText},
    {3600, "expand_query", kNameAndText},
    {3110, "expansion_updated", kNameAndText},
    {4320, "object_contents", kNameAndText},
    {4110, "autos_list", kNameAndText},
    {4140, "globals_list", kNameAndText},
    {4155, "files_list", kNameAndText},
    {4245, "global_functions_list", kNameAndText},
    {4255, "modules_list", kNameAndText},
    {4310, "configured", kNameOnly},
    {6010, "classes_limited", kNameOnly},
    {6030, "global_functions_limited", kNameOnly},
    {6050, "modules_limited", kNameOnly},
    {4330, "dorvout", kNameAndText},
    {4610, "source_on", kNameAndText},
    {4620, "source_off", kNameOnly},
    {4630, "sourceline", kNameAndText},
    {4810, "evaluated", kNameAndText},
    {5010, "called", kNameAndText},
    {4710, "created_in", kNameAndText},
    {38, "params_set", kNameOnly},
    {4900, "showview", kNameAndText},
    {4910, "hideview", kNameAndText},
    {9999, "exception", kNameAndText},
    {1512, "information", kNameAndText},
    {1100, "warning", kNameAndText},
    {1024, "error", kNameAndText},
};

const Reply* reply_of(int id) {
  for (const Reply& r : kReplies) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// The connection.
win16::HWND signal_window = 0;
// Register storage for the callback; as DPMI requires, it has to stay in place for as long as the
// callback is allocated.
dpmi::RealModeCall callback_regs;
uint16_t callback_seg = 0, callback_off = 0;
uint16_t previous_seg = 0, previous_off = 0;
bool hooked = false;

void put_word(FarPointer block, uint16_t at, uint16_t value) {
  uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
  pm_write(block + at, bytes, sizeof bytes);
}

uint16_t get_word(FarPointer block, uint16_t at) {
  uint8_t bytes[2] = {};
  pm_read(block + at, bytes, sizeof bytes);
  return uint16_t(bytes[0] | bytes[1] << 8);
}

// The text at, up to its NUL or room bytes.
std::string get_text(FarPointer block, uint16_t at, uint32_t room) {
  std::string out(room, '\0');
  pm_read(block + at, out.data(), room);
  // Without a NUL in the field, strlen stops at the string's own terminator, so the result is at
  // most room bytes.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The text, cut to room - 1 bytes, with its NUL.
void put_text(FarPointer block, uint16_t at, uint32_t room, const char* text) {
  // room must be at least 1, as room - 1 would wrap at 0. With room 8, "completed" is stored as
  // "complet" and a NUL.
  size_t n = std::min<size_t>(std::strlen(text), room - 1);
  pm_write(block + at, text, n);
  pm_write(block + at + uint32_t(n), "", 1);
}

}  // namespace

std::string reply_text(FarPointer block) { return get_text(block, kReplyText, kReplyTextSize); }

std::string reply_name(FarPointer block) { return get_text(block, kReplyName, kReplyNameSize); }

namespace {

// The callback's protected-mode routine: the real-mode side reached it
// through INT 60h.
void exchange_callback(dpmi::CallbackEntry& e) {
  if (trace_on(0)) trace_enter("exchange_callback");
  pm_return_from_interrupt(e);
  // Only a message is posted here; the block is read later, from the message loop, not during the
  // interrupt.
  post_exchange_signal();
  if (trace_on(0)) trace_exit(uintptr_t(0));
}

int leave(int result) {
  if (trace_on(0)) trace_exit(uintptr_t(result));
  return result;
}

}  // namespace

// The comparison is exact, including case: "evaluate" gives 4800 and "Evaluate" gives 0, the
// result for an unknown name.
uint16_t request_id(const char* name) {
  for (const Request& r : kRequests) {
    if (r.name[0] == 0) break;
    if (std::strcmp(r.name, name) == 0) return r.id;
  }
  return 0;
}

const char* mon_message_string(int id) {
  if (const Reply* r = reply_of(id)) return r->name;
  // vrn_abort does not return, so a caller with an id read from the block should ask send_rule
  // first, as on_signal does.
  vrn_abort(kFaultSource, kFaultUnexpectedCode.line, kFaultUnexpectedCode.format, id);
}

SendRule send_rule(int id) {
  const Reply* r = reply_of(id);
  return r ? r->rule : kNone;
}

void set_signal_window(win16::HWND window) {
  if (trace_on(0)) {
    trace_enter("set_signal_window");
    trace_print(0, "hWnd %x", unsigned(window));
  }
  signal_window = window;
  if (trace_on(0)) trace_exit(uintptr_t(0));
}

void post_exchange_signal() {
  if (trace_on(0)) trace_enter("post_exchange_signal");
  hook_windows().PostMessage(signal_window, win16::WM_USER, 0, 0);
  if (trace_on(0)) trace_exit(uintptr_t(0));
}

int pm_ihook() {
  if (trace_on(0)) trace_enter("pm_ihook");
  dpmi::Host* host = zdpmi_host();
  dpmi::RealAddress at;
  if (!host || !host->allocate_callback(exchange_callback, callback_regs, at)) return leave(1);
  callback_seg = at.seg;
  callback_off = at.off;
  // The old vector has to be read before it is overwritten, or pm_iunhook could not restore it.
  pm_get_rm_ivector(kSignalVector, &previous_seg, &previous_off);
  pm_set_rm_ivector(kSignalVector, callback_seg, callback_off);
  hooked = true;
  if (trace_on(0)) trace_print(0, "callback %x:%x", unsigned(callback_seg), unsigned(callback_off));
  return leave(0);
}

void pm_iunhook() {
  if (trace_on(0)) trace_enter("pm_iunhook");
  // hooked makes a second call do nothing. The vector is restored before the callback is freed, so
  // INT 60h does not point to a freed callback in between.
  if (hooked) {
    pm_set_rm_ivector(kSignalVector, previous_seg, previous_off);
    if (dpmi::Host* host = zdpmi_host()) host->free_callback(dpmi::RealAddress{callback_seg, callback_off});
    hooked = false;
  }
  if (trace_on(0)) trace_exit(uintptr_t(0));
}

int xchange_dorv_connect(FarPointer* block, win16::HWND window) {
  if (trace_on(0)) {
    trace_enter("xchange_dorv_connect");
    trace_print(0, "hWnd %x", unsigned(window));
  }
  // Set before the interrupt is claimed, because a signal can come as soon as the vector points to
  // the callback.
  set_signal_window(window);
  uint16_t seg = 0, off = 0;
  pm_get_rm_ivector(kBlockVector, &seg, &off);
  if (trace_on(0)) trace_print(0, "inum %x seg %x off %x", unsigned(kBlockVector), unsigned(seg), unsigned(off));
  // A vector of 0:0 means that no block has been published; connect then fails without a fault
  // record.
  if (seg == 0 && off == 0) return leave(1);
  // Real-mode addressing: 1234:0010 (hexadecimal) gives 12350, which is set below as high word 1
  // and low word 2350.
  uint32_t linear = uint32_t(seg) * 16 + off;
  uint16_t selector = 0;
  if (pm_alloc_selector(&selector) != 0) {
    FAULT(kFaultNoSelector, unsigned(seg), unsigned(off));
    return leave(1);
  }
  if (trace_on(0)) {
    trace_print(0, "selector %x ahi %x alo %x", unsigned(selector), unsigned(linear >> 16),
                unsigned(linear & 0xFFFF));
    trace_print(0, "selector %x limit %x", unsigned(selector), 0xFFFFu);
    trace_print(0, "selector %x access %x", unsigned(selector), unsigned(kBlockRights));
  }
  if (pm_set_selector_address(selector, uint16_t(linear >> 16), uint16_t(linear)) != 0 ||
      pm_set_selector_limit(selector, 0xFFFF) != 0 ||
      pm_set_selector_access(selector, kBlockRights) != 0) {
    // From here on a failure has to give the selector back, and *block is left unwritten.
    pm_free_selector(selector);
    FAULT(kFaultNoSelector, unsigned(seg), unsigned(off));
    return leave(1);
  }
  if (pm_ihook() != 0) {
    pm_free_selector(selector);
    FAULT(kFaultNoCallback, unsigned(kSignalVector));
    return leave(1);
  }
  *block = make_far(selector, 0);
  put_word(*block, kMessageId, kConnectedId);
  // At level 0 only load, run and continue get through, until the level rises above 0.
  put_word(*block, kWaitLevel, 0);
  return leave(0);
}

int xchange_dorv_disconnect(FarPointer block) {
  if (trace_on(0)) {
    trace_enter("xchange_dorv_disconnect");
    trace_print(0, "xdp %04X:%04X", unsigned(far_selector(block)), unsigned(far_offset(block)));
  }
  pm_free_selector(far_selector(block));
  pm_iunhook();
  return leave(1);
}

int xdata_send_dorv_message(FarPointer block, int id, const char* text) {
  if (trace_on(0)) {
    trace_enter("xdata_send_dorv_message");
    trace_print(0, "xdp %04X:%04X code %d", unsigned(far_selector(block)),
                unsigned(far_offset(block)), id);
    trace_print(0, "buff %s", text);
  }
  // Load (24), run (48) and continue (54) may go in at any time; the others need a wait level
  // above 0. An evaluate (4800) at level 0 is refused with error 1024 and the kNotWaiting text.
  bool passed_on = id == 24 || id == 48 || id == 54 || get_word(block, kWaitLevel) > 0;
  if (passed_on) {
    // The text goes in before the id, so the id does not announce a text that is not there yet.
    put_text(block, kRequestText, kRequestTextSize, text);
    put_word(block, kMessageId, uint16_t(id));
  } else {
    put_text(block, kReplyText, kReplyTextSize, kNotWaiting);
    put_word(block, kMessageId, kErrorId);
    // The refusal takes the path of a real reply: WM_USER makes on_signal find id 1024 and send
    // name and text.
    dorv_signal(block);
  }
  return leave(0);
}

void name_reply(FarPointer block, int id) {
  const char* name = mon_message_string(id);
  if (trace_on(0)) trace_print(0, "message: %s", name);
  // Id 128 has an empty name in the table; the name already in the block is then kept and sent.
  if (name[0] != 0) put_text(block, kReplyName, kReplyNameSize, name);
}

void dorv_signal(FarPointer block) {
  if (trace_on(0)) {
    trace_enter("dorv_signal");
    trace_print(0, "xdata %s", reply_text(block).c_str());
  }
  // The id must already be in the block, and it must be one that kReplies knows, or name_reply
  // aborts.
  name_reply(block, get_word(block, kMessageId));
  post_exchange_signal();
  if (trace_on(0)) trace_exit(uintptr_t(0));
}

// hooked is cleared without restoring the vector, so an open connection has to be closed first.
void xdata_reset() {
  signal_window = 0;
  callback_regs = {};
  callback_seg = callback_off = previous_seg = previous_off = 0;
  hooked = false;
}
