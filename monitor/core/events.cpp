/*
 * Turns what happens in the watched program into semicolon-separated records for the user
 * interface. A call event has its kind chosen from a table, its fields built from the message's
 * source, target and function, and the result handed to record(), which adds it to the batch open
 * in the exchange. begin_batch() and end_batch() frame the records of one stop, and end_batch()
 * sends them. Warnings and deletion notices may also raise a break request, depending on the
 * option bits. The exception and create_reply() bypass the batch and are sent at once.
 */
#include "monitor/core/events.h"

#include <algorithm>
#include <cstdarg>

#include "monitor/core/calltexts.h"
#include "monitor/core/filter/selftest.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/classes.h"
#include "monitor/model/options.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "events";
constexpr FaultRecord kFaultNoAncestor{412, "No ancestor found"};

// An object without a class gives an empty field rather than a missing one, so the fields after it
// keep their places.
const char* class_name(const Observer& o) { return o.cls() != nullptr ? o.cls()->name.c_str() : ""; }

// -1: either.
struct CallKindRow {
  // Compared exactly, unlike the three ints below, which go through fits() and may be left open.
  bool constructor;
  int target_announced;
  int source_announced;
  int copy;
  CallKind kind;
};

// Exactly one row fits each combination, so the order of the rows does not matter; a new row must
// keep it that way. For example, a copy constructor call with the target not announced and the
// source announced gives 6, "copycreate". Kinds 5 and 7, where neither is announced, get extra
// fields in call_record().
constexpr CallKindRow kCallKinds[] = {
    {true, 1, -1, -1, {0, "mInfo"}},
    {true, 0, 1, 0, {4, "create"}},
    {true, 0, 1, 1, {6, "copycreate"}},
    {true, 0, 0, 0, {5, "create_ifs"}},
    {true, 0, 0, 1, {7, "copycreate_ifs"}},
    {false, 1, 1, -1, {0, "mInfo"}},
    {false, 1, 0, -1, {1, "mInfo_ifs"}},
    {false, 0, 1, -1, {2, "mInfo_ofs"}},
    {false, 0, 0, -1, {3, "mInfo_nfs"}},
};

bool fits(int want, bool have) { return want < 0 || want == (have ? 1 : 0); }

// Class, instance, level, id and name of an object.
std::string naming_fields(const Observer& o) {
  // The text ends with a semicolon, so callers append the next field directly.
  const ObjectName& n = o.naming();
  return string_printf("%s;%d;%d;%s;%s;", class_name(o), n.instance, n.level, format_hex32(o.id()).c_str(),
                       n.name.c_str());
}

}  // namespace

CallKind call_kind(bool constructor, bool target_announced, bool source_announced, bool copy) {
  for (const CallKindRow& row : kCallKinds) {
    if (row.constructor == constructor && fits(row.target_announced, target_announced) &&
        fits(row.source_announced, source_announced) && fits(row.copy, copy))
      return row.kind;
  }
  // Not reached while the table covers every combination; it gives the function a value should a
  // row be removed.
  return kCallKinds[0].kind;
}

// Both pointers are kept and read again at each warning, so what they point to must outlive the
// manager, and changes take effect at once. Null options mean no warning breaks; a null list
// excludes nothing.
EventManager::EventManager(Xdata& xdata, const std::uint32_t* options,
                           const std::vector<std::string>* excluded)
    : xdata_(xdata), options_(options), excluded_(excluded) {}

EventManager::~EventManager() {
  if (running_) end_run();
}

// Keeps at most kTextSize - 1 characters; the end of a longer text is lost.
std::string EventManager::cut(std::string text) {
  if (text.size() >= kTextSize) text.resize(kTextSize - 1);
  return text;
}

// --- runs and batches -------------------------------------------------------------

void EventManager::start_run() {
  batch_breakpoint_ = nullptr;
  // Each run starts with these three on, whatever the last one switched off; user_interface keeps
  // its setting.
  switches_.warnings = switches_.errors = switches_.information = true;
  xdata_.begin_batch();
  running_ = true;
}

void EventManager::end_run() { running_ = false; }

void EventManager::begin_batch(const Breakpoint* breakpoint) {
  batch_breakpoint_ = breakpoint;
  // A break request lasts until the next batch begins; end_batch() leaves it set.
  break_requested_ = false;
  xdata_.begin_batch();
}

void EventManager::end_batch() {
  xdata_.send_batch();
  if (self_test_ != nullptr) self_test_->clear();
}

void EventManager::record(const char* name, const char* fields) {
  // Tested before a batch is opened, so a dropped record opens none.
  if (!switches_.user_interface) return;
  // A record made while no batch is open (one that comes before its hit's
  // batch begins) opens one rather than being written where the next begin
  // would overwrite it.
  if (!xdata_.batch_open()) xdata_.begin_batch();
  xdata_.add_record(name, fields);
}

void EventManager::break_record() {
  // Set apart from the record, so the request stands even when record() drops the text because
  // user_interface is off.
  break_requested_ = true;
  record("break", "");
}

void EventManager::record_break_text(const char* text) {
  // Goes to record() rather than information(), so the reason for a stop appears even with the
  // information switch off.
  record("information", string_printf("stopping : %s", text).c_str());
  break_record();
}

// --- texts -------------------------------------------------------------------------

void EventManager::information(const char* format, ...) {
  if (!switches_.information) return;
  va_list args;
  va_start(args, format);
  const std::string text = cut(vstring_printf(format, args));
  va_end(args);
  record("information", text.c_str());
}

void EventManager::warning(int number, const char* format, ...) {
  if (!switches_.warnings) return;
  // The number is matched as decimal text: 12 is excluded by the entry "12" but not by "012". An
  // excluded warning leaves no record and requests no break.
  if (excluded_ != nullptr &&
      std::find(excluded_->begin(), excluded_->end(), std::to_string(number)) != excluded_->end())
    return;
  va_list args;
  va_start(args, format);
  const std::string text = cut(vstring_printf(format, args));
  va_end(args);
  record("information", text.c_str());
  record("dorvout", text.c_str());
  if (options_ != nullptr && (*options_ & kOptBreakOnInvalid)) record_break_text("pointer warning");
}

void EventManager::deleted_while_active(const char* format, ...) {
  if (!switches_.warnings) return;
  va_list args;
  va_start(args, format);
  const std::string text = cut(vstring_printf(format, args));
  va_end(args);
  record("dorvout", text.c_str());
  // The text reaches the information records once either way: inside the "stopping" line when the
  // option asks for a break, else by itself.
  if (options_ != nullptr && (*options_ & kOptBreakOnDwa))
    record_break_text(text.c_str());
  else
    record("information", text.c_str());
}

void EventManager::deleted_with_children(const char* text) {
  if (!switches_.warnings) return;
  const std::string cut_text = cut(text);
  record("dorvout", cut_text.c_str());
  // Without the break option the text goes to dorvout alone, with no information record.
  if (options_ != nullptr && (*options_ & kOptBreakOnDwc)) record_break_text(cut_text.c_str());
}

void EventManager::output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = cut(vstring_printf(format, args));
  va_end(args);
  record("dorvout", text.c_str());
}

void EventManager::error(const char* format, ...) {
  if (!switches_.errors) return;
  va_list args;
  va_start(args, format);
  const std::string text = cut(vstring_printf(format, args));
  va_end(args);
  record("error", text.c_str());
  record("dorvout", text.c_str());
}

void EventManager::exception(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = cut(vstring_printf(format, args));
  va_end(args);
  // Depends on neither the switches nor an open batch.
  xdata_.set_and_send("exception", text.c_str(), kReplyException, 1);
}

// --- object and position records ------------------------------------------------------

void EventManager::delete_record(const Observer& object) {
  const ObjectName& n = object.naming();
  record("delete", string_printf("%s;%d;%d;0", class_name(object), n.instance, n.level).c_str());
}

void EventManager::reparent(Observer& object, Observer& new_parent) {
  const ObjectName& o = object.naming();
  const ObjectName& p = new_parent.naming();
  record("reparent", string_printf("%s;%d;%d;%s;%d;%d;0", class_name(object), o.instance, o.level,
                                   class_name(new_parent), p.instance, p.level)
                         .c_str());
}

void EventManager::mark_object(const Observer& object) {
  record("mark_object", string_printf("%s;%d;", class_name(object), object.naming().instance).c_str());
}

void EventManager::sourceline(std::uint32_t file_id, const char* file_name, int line, const Observer& object) {
  record("sourceline", string_printf("%s;%s;%d;%s;%d;0", format_hex32(file_id).c_str(), file_name, line,
                                     class_name(object), object.naming().instance)
                           .c_str());
}

// --- call records -----------------------------------------------------------------------

CallTexts& EventManager::call_texts() {
  // Texts set from elsewhere take precedence; otherwise a plain set is made on first use and kept.
  if (call_texts_ != nullptr) return *call_texts_;
  if (!plain_texts_) plain_texts_ = std::make_unique<PlainCallTexts>();
  return *plain_texts_;
}

std::string EventManager::call_tail(const mdesc& message) {
  if (!value_text_) value_text_ = std::make_unique<ReplyBuffer>();
  ReplyWriter& out = value_text_->writer();
  // The buffer is shared with return_text(), so it is cleared first and its text copied into the
  // result before anything else writes to it.
  out.clear();
  // The arguments are written before the tail is formatted because their length goes in front of
  // them, which lets a reader step over semicolons inside them. A text of two characters, "$#",
  // starts the tail with "000002$#;".
  call_texts().arguments(out, message);
  const ObjectName& target = message.target->naming();
  // Six digits, zero-filled: the precision alone gives the zeros (a 0 flag
  // beside it is ignored, and the compiler says so).
  return string_printf("%.6d%s;%s;%s;%d;%s;0", static_cast<int>(out.length()), out.str(),
                       format_hex32(message.id()).c_str(),
                       format_hex32(message.function != nullptr ? message.function->id() : 0).c_str(),
                       target.creation_type, format_hex32(message.thread_id).c_str());
}

std::string EventManager::call_fields(const mdesc& message) {
  // Source and target are both dereferenced unchecked, so the message must have both.
  return naming_fields(*message.source) + naming_fields(*message.target) + message.function_name() +
         ";" + call_tail(message);
}

void EventManager::call_record(const mdesc& message, const CallKind& kind) {
  // The other kinds need no ancestor. For 5 and 7 the source is not announced, so the class,
  // instance and level of an announced ancestor go between the source's fields and the target's.
  if (kind.kind != 5 && kind.kind != 7) {
    record(kind.record, call_fields(message).c_str());
    return;
  }
  Observer* ancestor = message.source->first_announced_ancestor();
  if (ancestor == nullptr) {
    FAULT(kFaultNoAncestor);
    // The record is still made, with empty fields, so the event keeps its place in the batch.
    record(kind.record, "");
    return;
  }
  const ObjectName& a = ancestor->naming();
  const std::string fields = naming_fields(*message.source) +
                             string_printf("%s;%d;%d;", class_name(*ancestor), a.instance, a.level) +
                             naming_fields(*message.target) + message.function_name() + ";" +
                             call_tail(message);
  record(kind.record, fields.c_str());
}

void EventManager::call(const mdesc& message) {
  // The copy argument has no effect here: the rows for calls other than constructors leave it
  // open.
  call_record(message, call_kind(false, message.target->announced != 0, message.source->announced != 0, false));
}

void EventManager::constructor(const mdesc& message) {
  call_record(message, call_kind(true, message.target->announced != 0, message.source->announced != 0,
                                 message.is_copy_constructor_call()));
}

std::string EventManager::return_text(const mdesc& message) {
  if (!value_text_) value_text_ = std::make_unique<ReplyBuffer>();
  ReplyWriter& out = value_text_->writer();
  out.clear();
  call_texts().return_value(out, message);
  // Returned as a copy, since the next call or return text clears the buffer.
  return out.str();
}

void EventManager::return_record(const mdesc& message) {
  record("mRet", (return_text(message) + ";" + format_hex32(message.thread_id) + ";0").c_str());
}

void EventManager::delete_return(const mdesc& message) {
  const ObjectName& t = message.target->naming();
  // Like the mRet record, with the target's class, instance and level put in before the thread id.
  record("mRet_delete", (return_text(message) + string_printf(";%s;%d;%d;%s;0", class_name(*message.target),
                                                               t.instance, t.level,
                                                               format_hex32(message.thread_id).c_str()))
                            .c_str());
}

void EventManager::create_reply(const Observer& global) {
  const ObjectName& g = global.naming();
  // Has the layout of a "create" call record, 17 fields: five zeros where the source would be, the
  // global's five, and seven zeros for the function name, arguments, ids, creation type and
  // closing 0.
  const std::string text = string_printf("0;0;0;0;0;%s;%d;%d;%s;%s;0;0;0;0;0;0;0", class_name(global), g.instance,
                                         g.level, format_hex32(global.id()).c_str(), g.name.c_str());
  xdata_.set_and_send("create", text.c_str(), kReplyCreate, 1);
}

// --- the texts without values ---------------------------------------------------------------

bool PlainCallTexts::arguments(ReplyWriter& out, const mdesc&) { return out.text("$#"); }

bool PlainCallTexts::return_value(ReplyWriter& out, const mdesc& message) {
  // A message without a function, or a return type without a declaration, gives "${///}#"; a
  // declaration of "int" gives "${int///}#".
  const char* decl = message.function != nullptr ? message.function->return_type.decl() : nullptr;
  return out.record("${%s///}#", decl != nullptr ? decl : "");
}
