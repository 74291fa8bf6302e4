#include "monitor/core/events.h"

#include <algorithm>
#include <cstdarg>

#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/classes.h"
#include "monitor/model/options.h"
#include "util/format.h"

namespace {

const char* class_name(const Observer& o) { return o.cls() != nullptr ? o.cls()->name.c_str() : ""; }

}  // namespace

EventManager::EventManager(Xdata& xdata, const std::uint32_t* options,
                           const std::vector<std::string>* excluded)
    : xdata_(xdata), options_(options), excluded_(excluded) {}

EventManager::~EventManager() {
  if (running_) end_run();
}

std::string EventManager::cut(std::string text) {
  if (text.size() >= kTextSize) text.resize(kTextSize - 1);
  return text;
}

// --- runs and batches -------------------------------------------------------------

void EventManager::start_run() {
  batch_breakpoint_ = nullptr;
  switches_.warnings = switches_.errors = switches_.information = true;
  xdata_.begin_batch();
  running_ = true;
}

void EventManager::end_run() { running_ = false; }

void EventManager::begin_batch(const Breakpoint* breakpoint) {
  batch_breakpoint_ = breakpoint;
  break_requested_ = false;
  xdata_.begin_batch();
}

void EventManager::end_batch() { xdata_.send_batch(); }

void EventManager::record(const char* name, const char* fields) {
  if (!switches_.user_interface) return;
  // A record made while no batch is open (one that comes before its hit's
  // batch begins) opens one rather than being written where the next begin
  // would overwrite it.
  if (!xdata_.batch_open()) xdata_.begin_batch();
  xdata_.add_record(name, fields);
}

void EventManager::break_record() {
  break_requested_ = true;
  record("break", "");
}

void EventManager::record_break_text(const char* text) {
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
  if (options_ != nullptr && (*options_ & kOptBreakOnDwa))
    record_break_text(text.c_str());
  else
    record("information", text.c_str());
}

void EventManager::deleted_with_children(const char* text) {
  if (!switches_.warnings) return;
  const std::string cut_text = cut(text);
  record("dorvout", cut_text.c_str());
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
