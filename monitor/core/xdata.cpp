/*
 * Runs the conversation with the user interface: commands come in through receive_command(), are
 * served by dispatch_command(), and replies leave through send_reply(). status_ is shared by both
 * directions, holding the command id until a handler or sender puts a reply id there, and it
 * decides the reply's name and how many bytes are copied. A wait is a nested loop that serves
 * commands until one of them lowers the wait level. Because such commands overwrite the same
 * buffers, a wait begun inside a handler saves the exchange first and restores it afterwards.
 * Batches are gathered in the reply text between begin_batch() and send_batch().
 */
#include "monitor/core/xdata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor/core/control.h"
#include "monitor/core/dispatch.h"
#include "monitor/core/vocab.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "xdata";
constexpr FaultRecord kFaultUnexpectedStatus{431, "Unexpected status == %d"};
constexpr FaultRecord kFaultPeerLost{520, "the user interface has gone"};
constexpr FaultRecord kFaultUndeliverable{277, "Unexpected xch status of %d(d)"};

// Room at the end of the reply text for the note on records left out.
constexpr size_t kBatchReserve = 64;

constexpr int32_t kStatusConnected = 4;
constexpr int32_t kStatusWindow = 2;

}  // namespace

// Both buffers are zeroed, so name, text and command read as empty strings from the start.
Xdata::Xdata(Link& link)
    : link_(link),
      block_(new char[kViewTextOffset + kTextSize]()),
      command_(new char[kCommandSize]()) {}

int Xdata::connect(const char* topic) {
  reply_text()[0] = 0;
  topic_ = topic ? topic : "";
  wait_level_ = 0;
  status_ = kStatusConnected;
  return 0;
}

void Xdata::connect_window() {
  reply_text()[0] = 0;
  status_ = kStatusWindow;
}

void Xdata::leave_wait() {
  if (wait_level_ > 0) --wait_level_;
}

int32_t Xdata::wait_for_command() {
  const int32_t level = wait_level_;
  // The level on entry is the mark: a nested wait goes from 1 to 2 and back to 1, so the outer
  // loop carries on, and only a leave_wait() of its own, down to 0, ends it.
  while (wait_level_ == level) {
    // A queue that asks the program to quit ends the conversation: it is
    // served as "unload" rather than dispatching a stale status again.
    if (!link_.pump_messages()) {
      if (!link_.peer_alive()) peer_lost();
      // During a wait this only stores the command; the dispatch below serves it.
      receive_command(kCmdUnload, "");
    }
    dispatch_command();
  }
  // The text is copied now because restore() will overwrite the command buffer in a nested wait.
  go_text_ = command_text();
  return status_;
}

void Xdata::peer_lost() {
  if (control_ != nullptr) control_->peer_lost();
  FAULT(kFaultPeerLost);
  link_.exit_process(1);
  std::abort();  // a link whose exit returned
}

void Xdata::receive_message(const char* name, const char* text) {
  receive_command(command_id_of(name), text);
}

void Xdata::receive_command(int32_t id, const char* text) {
  size_t n = strnlen(text, kMaxCommandText);
  std::memcpy(command_.get(), text, n);
  // n is at most kMaxCommandText, so the NUL lands at worst in the buffer's last byte.
  command_[n] = 0;
  status_ = id;
  const CommandRow* row = command_row(id);
  // The command stays in status_ and the buffer; if a wait is active, its loop dispatches it.
  if (row && row->kind == CommandKind::go_stored) return;
  if (wait_level_ == 0) dispatch_command();
}

void Xdata::dispatch_command() {
  if (control_ == nullptr) return;
  // The depth is raised only while a handler runs, which is how send_and_wait() and set_and_send()
  // know that there is an exchange to give back.
  ++dispatch_depth_;
  bool send = dispatch(*control_, *this);
  --dispatch_depth_;
  if (send) send_reply();
}

void Xdata::set_reply_name(const char* name) {
  // The whole block is rewritten so that no part of a longer earlier name
  // stays behind the NUL.
  std::memset(block_.get(), 0, kViewNameSize);
  std::memcpy(block_.get(), name, strnlen(name, kViewNameSize - 1));
}

void Xdata::set_reply_text(const char* text) {
  size_t n = strnlen(text, kTextSize - 1);
  // memmove allows text to point into the reply text itself.
  std::memmove(reply_text(), text, n);
  reply_text()[n] = 0;
}

int Xdata::vprintf_reply(const char* format, va_list args) {
  int n = std::vsnprintf(reply_text(), kTextSize, format, args);
  if (n < 0) reply_text()[0] = 0;
  // A reply that was cut still returns its full length, which can exceed the buffer.
  return n;
}

int Xdata::printf_reply(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vprintf_reply(format, args);
  va_end(args);
  return n;
}

void Xdata::send_reply() {
  const char* name = reply_name_of(status_);
  if (name == nullptr) {
    FAULT(kFaultUnexpectedStatus, status_);
    status_ = kReplyError;
    set_reply_text("Internal Error");
    name = "error";
  }
  // A row with an empty name leaves the block as it is, so a name set earlier by send_named() goes
  // out.
  if (*name) set_reply_name(name);
  link_.send_reply_now();
}

void Xdata::send_named(const char* name) {
  if (status_ == kCmdTerminate) return;
  // send_reply() sets the name again from status_, so this one lasts only where the status has an
  // empty name.
  set_reply_name(name);
  send_reply();
}

Xdata::Saved Xdata::save() const {
  // Records contain NULs, so the string length alone would lose most of a batch. With one break
  // the position is 14 + 6 + 1 = 21, and all 21 bytes are kept.
  size_t text_bytes = std::max(strnlen(reply_text(), kTextSize - 1) + 1, batch_pos_);
  return Saved{status_,
               std::string(reply_name(), kViewNameSize),
               std::string(reply_text(), text_bytes),
               std::string(command_text()),
               batch_pos_,
               event_count_};
}

void Xdata::restore(const Saved& saved) {
  status_ = saved.status;
  std::memcpy(block_.get(), saved.name.data(), kViewNameSize);
  std::memcpy(reply_text(), saved.text.data(), saved.text.size());
  std::memcpy(command_.get(), saved.command.c_str(), saved.command.size() + 1);
  batch_pos_ = saved.batch_pos;
  event_count_ = saved.event_count;
}

int32_t Xdata::send_and_wait(const char* name) {
  go_text_.clear();
  // A terminated program gets no message: the caller is told to run, and go_text_ stays empty.
  if (control_ && control_->state() == kStateTerminated) {
    status_ = kCmdRun;
    return status_;
  }
  // Commands served during a wait that a handler started overwrite the
  // exchange; the handler gets it back as it was when it began to wait.
  const bool nested = in_handler();
  Saved saved;
  if (nested) saved = save();
  // The level is raised before sending, so a command that arrives during the send is stored for
  // the loop rather than dispatched at once.
  enter_wait();
  send_named(name);
  // The batch is closed once sent; batch_open() is false until begin_batch() or until restore()
  // brings a handler's batch back.
  batch_pos_ = 0;
  // The result is taken before restore() puts the old status back.
  int32_t go = wait_for_command();
  if (nested) restore(saved);
  return go;
}

int32_t Xdata::set_and_send(const char* name, const char* text, int32_t id, int wait) {
  const bool nested = in_handler();
  Saved saved;
  // Saved before the new text and status are set. With a wait, send_and_wait() saves and restores
  // too, but only back to this reply; the restore here returns to what the handler had.
  if (nested) saved = save();
  set_reply_text(text);
  status_ = id;
  int32_t result;
  if (wait) {
    result = send_and_wait(name);
  } else {
    send_named(name);
    // This can differ from id, since send_reply() turns a status without a name into kReplyError.
    result = status_;
  }
  if (nested) restore(saved);
  return result;
}

void Xdata::send_pending_error() {
  if (status_ == kReplyError) send_and_wait("error");
}

size_t Xdata::reply_copy_count() {
  switch (delivery_of(status_)) {
    case Delivery::events:
      return kViewTextOffset + batch_pos_;
    case Delivery::text:
      // The text "ok" counts 32 + 2 + 1 = 35 bytes.
      return kViewTextOffset + strnlen(reply_text(), kTextSize - 1) + 1;
    case Delivery::name_only:
      return 0;
    case Delivery::none:
      break;
  }
  // Ending the monitor here would leave the user interface waiting for an
  // answer; it gets an error it can show instead.
  FAULT(kFaultUndeliverable, status_);
  status_ = kReplyError;
  set_reply_name("error");
  set_reply_text("Internal Error");
  return kViewTextOffset + strnlen(reply_text(), kTextSize - 1) + 1;
}

void Xdata::begin_batch() {
  // Records start behind the 14 bytes that send_batch() later fills with the header.
  batch_pos_ = kBatchHeaderSize;
  event_count_ = 0;
  left_out_ = 0;
  break_left_out_ = false;
}

bool Xdata::append_record(const char* name, const char* fields, size_t limit) {
  const size_t name_size = std::strlen(name) + 1;
  const size_t fields_size = std::strlen(fields) + 1;
  // The position is compared first because limit - batch_pos_ is unsigned and would wrap if the
  // position were past the limit.
  if (batch_pos_ > limit || name_size + fields_size > limit - batch_pos_) return false;
  std::memcpy(reply_text() + batch_pos_, name, name_size);
  std::memcpy(reply_text() + batch_pos_ + name_size, fields, fields_size);
  batch_pos_ += name_size + fields_size;
  ++event_count_;
  return true;
}

size_t Xdata::batch_room() const {
  // The batch must reach the user interface whole: the smaller of the reply
  // text and what the shared view holds after its name field.
  const size_t view = link_.view_text_room();
  // A view room of 0 sets no bound, and the reply text's size applies.
  return view != 0 && view < kTextSize ? view : kTextSize;
}

bool Xdata::add_record(const char* name, const char* fields) {
  const size_t room = batch_room();
  // A room of 1000 gives a limit of 936. The closing note needs at most 12 + 27 bytes and a break
  // 7 more, 46 in all, which fits the 64 held back.
  const size_t limit = room > kBatchReserve ? room - kBatchReserve : 0;
  if (left_out_ == 0 && append_record(name, fields, limit)) return true;
  ++left_out_;
  if (std::strcmp(name, "break") == 0) break_left_out_ = true;
  return false;
}

void Xdata::add_event_name(const char* name) {
  if (batch_pos_ >= kTextSize) return;
  size_t room = kTextSize - batch_pos_;
  // These calls cut at the end of the reply text instead of leaving the event out, and they do not
  // keep the reserve free. The event is counted here, so the text that follows must not count
  // again.
  size_t n = strnlen(name, room - 1);
  std::memcpy(reply_text() + batch_pos_, name, n);
  reply_text()[batch_pos_ + n] = 0;
  batch_pos_ += n + 1;
  ++event_count_;
}

void Xdata::add_event_vtext(const char* format, va_list args) {
  if (batch_pos_ >= kTextSize) return;
  size_t room = kTextSize - batch_pos_;
  int n = std::vsnprintf(reply_text() + batch_pos_, room, format, args);
  // vsnprintf returns the length it wanted, so it is capped at what was stored; a failed format
  // becomes an empty field.
  size_t written = n < 0 ? 0 : std::min(static_cast<size_t>(n), room - 1);
  reply_text()[batch_pos_ + written] = 0;
  batch_pos_ += written + 1;
}

void Xdata::add_event_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  add_event_vtext(format, args);
  va_end(args);
}

void Xdata::add_named_event(const char* name, const char* format, va_list args) {
  add_event_name(name);
  add_event_vtext(format, args);
}

void Xdata::add_break() {
  add_event_name("break");
  // The empty text still writes its NUL, so a break has a name and a fields part like other
  // records.
  add_event_text("%s", "");
}

void Xdata::add_information(const char* format, ...) {
  va_list args;
  va_start(args, format);
  add_named_event("information", format, args);
  va_end(args);
}

void Xdata::add_dorvout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  add_named_event("dorvout", format, args);
  va_end(args);
}

void Xdata::add_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  add_named_event("error", format, args);
  va_end(args);
}

void Xdata::send_batch() {
  if (left_out_ > 0) {
    // The reserve holds the note: the user interface learns that the batch
    // is not whole, and still stops where a break was asked for.
    char note[40];
    std::snprintf(note, sizeof note, "%d events left out", static_cast<int>(left_out_));
    // The whole room is used here, reserve included. The note counts as an event, so a batch whose
    // records were all left out is still sent.
    append_record("information", note, batch_room());
    if (break_left_out_) append_record("break", "", batch_room());
    left_out_ = 0;
    break_left_out_ = false;
  }
  if (event_count_ <= 0) return;
  // The length excludes the header: a batch of one break has 21 - 14 = 7 bytes.
  write_batch_header(reply_text(), event_count_, batch_pos_ - kBatchHeaderSize);
  status_ = kReplyEvents;
  send_and_wait("events");
}
