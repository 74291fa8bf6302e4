// The message exchange: the text of the last command and the current reply,
// command reception and dispatch, the modal waits and event batches.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "monitor/core/link.h"
#include "monitor/core/view.h"
#include "monitor/model/reply.h"
#include "util/fault.h"

class Control;

class Xdata {
 public:
  static constexpr size_t kTextSize = kReplyCapacity;  // reply text, NUL included
  static constexpr size_t kCommandSize = kMaxCommandText + 1;

  explicit Xdata(Link& link);
  Xdata(const Xdata&) = delete;
  Xdata& operator=(const Xdata&) = delete;

  // --- connection -----------------------------------------------------------
  // The command-line connection: keeps the topic; status 4, wait level 0.
  int connect(const char* topic);
  // The hidden window's connection: status 2.
  void connect_window();
  int disconnect() { return 1; }
  const std::string& topic_name() const { return topic_; }
  void set_controller(Control* control) { control_ = control; }
  Control* controller() const { return control_; }
  Link& link() const { return link_; }

  int32_t status() const { return status_; }
  void set_status(int32_t status) { status_ = status; }

  // --- waits ----------------------------------------------------------------
  int32_t wait_level() const { return wait_level_; }
  void enter_wait() { ++wait_level_; }
  void leave_wait();
  // Serves commands until the innermost wait is left; returns the status.
  int32_t wait_for_command();
  // The user interface's window has gone: nothing can end a wait any more.
  [[noreturn]] void peer_lost();
  // The text of the go command that ended the last wait (empty when no
  // command did). It outlives the restore of a handler's exchange, which
  // gives the command text back as it was before the wait.
  const std::string& go_text() const { return go_text_; }

  // --- commands -------------------------------------------------------------
  // A command by name, as the link hands it over (unknown names get id 0).
  void receive_message(const char* name, const char* text);
  // Stores the command; dispatches it at once when no wait is active and it
  // is not a stored go command.
  void receive_command(int32_t id, const char* text);
  void dispatch_command();
  const char* command_text() const { return command_.get(); }

  // --- replies --------------------------------------------------------------
  // The reply name (32 bytes) directly followed by the reply text: the link
  // copies from here.
  const char* reply_block() const { return block_.get(); }
  const char* reply_name() const { return block_.get(); }
  char* reply_text() { return block_.get() + kViewTextOffset; }
  const char* reply_text() const { return block_.get() + kViewTextOffset; }
  void set_reply_name(const char* name);
  void set_reply_text(const char* text);
  int printf_reply(const char* format, ...) UTIL_PRINTF(2, 3);
  int vprintf_reply(const char* format, va_list args);
  // A writer that fills the reply text from its start.
  ReplyWriter reply_writer() { return ReplyWriter(reply_text(), kTextSize, kMaxDataSize); }

  void send_reply();
  void send_named(const char* name);
  int32_t send_and_wait(const char* name);
  int32_t set_and_send(const char* name, const char* text, int32_t id, int wait);
  void send_pending_error();

  // The number of bytes of reply_block() that the current reply puts into
  // the view (0: the name alone). A status that no delivery class holds
  // becomes the error "Internal Error".
  size_t reply_copy_count();

  // --- event batches --------------------------------------------------------
  void begin_batch();
  void add_event_name(const char* name);
  void add_event_text(const char* format, ...) UTIL_PRINTF(2, 3);
  void add_break();
  void add_information(const char* format, ...) UTIL_PRINTF(2, 3);
  void add_dorvout(const char* format, ...) UTIL_PRINTF(2, 3);
  void add_error(const char* format, ...) UTIL_PRINTF(2, 3);
  // One record, its name and its fields, into the batch, whole. A record
  // that does not fit is left out and counted; so is every later one of the
  // batch, and the batch says how many when it is sent.
  bool add_record(const char* name, const char* fields);
  bool batch_open() const { return batch_pos_ >= kBatchHeaderSize; }
  int32_t records_left_out() const { return left_out_; }
  // Bytes from the start of the reply text to the batch position.
  size_t batch_size() const { return batch_pos_; }
  int32_t event_count() const { return event_count_; }
  void send_batch();

 private:
  // What a wait inside a handler must give back to that handler.
  struct Saved {
    int32_t status;
    std::string name;
    std::string text;
    std::string command;
    size_t batch_pos;
    int32_t event_count;
  };
  Saved save() const;
  void restore(const Saved& saved);
  bool in_handler() const { return dispatch_depth_ > 0; }

  void add_event_vtext(const char* format, va_list args);
  bool append_record(const char* name, const char* fields, size_t limit);
  size_t batch_room() const;
  void add_named_event(const char* name, const char* format, va_list args);

  Link& link_;
  Control* control_ = nullptr;
  int32_t status_ = 0;
  int32_t wait_level_ = 0;
  size_t batch_pos_ = 0;  // offset into the reply text
  int32_t event_count_ = 0;
  int32_t left_out_ = 0;
  bool break_left_out_ = false;
  std::unique_ptr<char[]> block_;    // reply name, then reply text
  std::unique_ptr<char[]> command_;  // command text
  int dispatch_depth_ = 0;
  std::string topic_;
  std::string go_text_;
};
