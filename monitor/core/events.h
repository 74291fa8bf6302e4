// The events of a run and their records in the current batch: the texts the
// monitor tells the user interface (informations, warnings, errors and the
// program's output), the object records that the object layer asks for, and
// the frame of a batch (begun at a hit, sent with a wait at its end).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/objects.h"
#include "util/fault.h"

class Breakpoint;
class CallTexts;
class SelfTest;
class Xdata;
class mdesc;

// Which record a call gets: the function's kind and whether its objects
// were announced decide.
struct CallKind {
  int kind;
  const char* record;
};
// A constructor's kinds come from the constructor event (for any other
// function copy is not asked).
CallKind call_kind(bool constructor, bool target_announced, bool source_announced, bool copy);

// Which kinds of events reach the batch.
struct EventSwitches {
  bool user_interface = true;
  bool warnings = false;
  bool errors = false;
  bool information = false;
};

class EventManager : public ObjectEvents {
 public:
  // An event text holds at most this many characters; longer ones are cut.
  static constexpr std::size_t kTextSize = 2048;

  // options: the controller's option word (BreakOnInvalid, BreakOnDWC,
  // BreakOnDWA); excluded: the warning numbers monitor.ini leaves out.
  EventManager(Xdata& xdata, const std::uint32_t* options, const std::vector<std::string>* excluded);
  ~EventManager() override;
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // --- runs and batches -------------------------------------------------------
  void start_run();
  void end_run();
  bool running() const { return running_; }
  void begin_batch(const Breakpoint* breakpoint);
  // Sends the batch (with a wait when it holds records); the self-test
  // queue lives until then.
  void end_batch();
  void set_self_test(SelfTest* self_test) { self_test_ = self_test; }
  const Breakpoint* batch_breakpoint() const { return batch_breakpoint_; }
  bool break_requested() const { return break_requested_; }
  EventSwitches& switches() { return switches_; }

  // --- texts ------------------------------------------------------------------
  void information(const char* format, ...) UTIL_PRINTF(2, 3);
  void warning(int number, const char* format, ...) UTIL_PRINTF(3, 4);
  void deleted_while_active(const char* format, ...) UTIL_PRINTF(2, 3);
  void deleted_with_children(const char* text) override;
  void output(const char* format, ...) UTIL_PRINTF(2, 3);
  void error(const char* format, ...) UTIL_PRINTF(2, 3);
  // Not a batch record: the reply "exception", sent with a wait.
  void exception(const char* format, ...) UTIL_PRINTF(2, 3);

  // --- object and position records -----------------------------------------------
  void delete_record(const Observer& object);
  void reparent(Observer& object, Observer& new_parent) override;
  void mark_object(const Observer& object);
  void sourceline(std::uint32_t file_id, const char* file_name, int line, const Observer& object);
  void break_record();

  // --- view records ---------------------------------------------------------------
  // "globals_list", "autos_list" or "expanded_data" with a data-view text.
  void view_record(const char* name, const char* text) { record(name, text); }
  void showview(const char* view) { record("showview", view); }
  void hideview(const char* view) { record("hideview", view); }

  // --- call records ---------------------------------------------------------------
  // The value texts of the call records (the texts without values until
  // one is given; the events manager does not own it).
  void set_call_texts(CallTexts* texts) { call_texts_ = texts; }
  CallTexts& call_texts();
  // "mInfo", "mInfo_ifs", "mInfo_ofs" or "mInfo_nfs".
  void call(const mdesc& message);
  // A constructor's record: "create", "copycreate" and their "_ifs" forms
  // for a target not yet announced, else as call.
  void constructor(const mdesc& message);
  void return_record(const mdesc& message);
  void delete_return(const mdesc& message);
  // The fields of the "mInfo" layout.
  std::string call_fields(const mdesc& message);
  // The run start's reply "create" for the global object, with a wait.
  void create_reply(const Observer& global);

 private:
  // One record into the batch, which is begun first when none is open.
  void record(const char* name, const char* fields);
  void record_break_text(const char* text);
  static std::string cut(std::string text);
  void call_record(const mdesc& message, const CallKind& kind);
  // The length of the argument text ("%06.6d"), the text and the tail of a
  // call record.
  std::string call_tail(const mdesc& message);
  std::string return_text(const mdesc& message);

  Xdata& xdata_;
  const std::uint32_t* options_;
  const std::vector<std::string>* excluded_;
  EventSwitches switches_;
  bool running_ = false;
  bool break_requested_ = false;
  const Breakpoint* batch_breakpoint_ = nullptr;
  CallTexts* call_texts_ = nullptr;
  std::unique_ptr<CallTexts> plain_texts_;
  SelfTest* self_test_ = nullptr;
  // Where the value texts are written before they join a record.
  std::unique_ptr<ReplyBuffer> value_text_;
};
