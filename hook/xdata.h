// hook's edition of the exchange: the request and reply vocabularies, how
// each reply is sent, and the connection to the exchange block that the
// resident exchange keeps in DOS memory: mapped through a selector, its
// signal (real-mode interrupt 60h) turned into WM_USER to hook's window by
// a real-mode callback.
#pragma once

#include <cstdint>
#include <string>

#include "hook/zdpmi.h"
#include "platform/win16/win16.h"

// The exchange block, as offsets from its start.
namespace exchange_block {
constexpr uint16_t kInstalled = 4;
constexpr uint16_t kMessageId = 8;
constexpr uint16_t kWaitLevel = 10;
constexpr uint16_t kReplyName = 20;
constexpr uint16_t kReplyNameSize = 32;
constexpr uint16_t kReplyText = 52;
constexpr uint16_t kReplyTextSize = 20000;
constexpr uint16_t kRequestText = 20052;
// Up to the end of what the selector reaches, its NUL included.
constexpr uint32_t kRequestTextSize = 0x10000 - kRequestText;
}  // namespace exchange_block

// Request ids of the names hook is poked with; 0 for a name outside the
// table.
uint16_t request_id(const char* name);

// The name of a reply id. An id outside the table is a fault record and
// ends the program.
const char* mon_message_string(int id);

// How a reply of an id is sent to the user interface.
enum class SendRule {
  kNone,         // not sent: the id names no reply
  kNameAndText,  // the reply-name field and the reply text of the block
  kLogAck,       // "LogAck" with the text "OK"
  kNameOnly,     // the reply-name field and an empty text
};
SendRule send_rule(int id);

void set_signal_window(win16::HWND window);
// PostMessage(signal window, WM_USER, 0, 0).
void post_exchange_signal();

// 0 connected (block: the mapped block at offset 0), 1 when no exchange
// is installed or the block could not be mapped or its signal claimed.
int xchange_dorv_connect(FarPointer* block, win16::HWND window);
// Frees the block's selector and gives vector 60h back; 1.
int xchange_dorv_disconnect(FarPointer block);
// Passes a request to the DOS side, or answers it at once while the DOS
// program runs; 0.
int xdata_send_dorv_message(FarPointer block, int id, const char* text);
// Names the block's reply into its reply-name field (an empty name leaves
// the field as it is) and posts the signal.
void dorv_signal(FarPointer block);
// The block's reply text (up to its NUL, at most the whole field: a text
// without one is cut there) and its reply name (likewise).
std::string reply_text(FarPointer block);
std::string reply_name(FarPointer block);
// The naming alone.
void name_reply(FarPointer block, int id);

// Claims vector 60h with the real-mode callback; 0, or 1 when the host
// gave no callback (nothing then changed).
int pm_ihook();
void pm_iunhook();

// Back to the state before any connection, for a program (or test) that
// starts over.
void xdata_reset();
