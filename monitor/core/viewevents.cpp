// The view events of a batch: the globals list, a call's variables and an
// object's expansion, each written straight into its record.
#include <memory>

#include "monitor/core/dataview.h"
#include "monitor/core/events.h"
#include "monitor/core/objects.h"
#include "monitor/core/mdesc.h"
#include "monitor/model/reply.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "events";
constexpr FaultRecord kFaultExpand{651, "failed to expand"};

}  // namespace

// The list is formatted into a buffer of its own and handed over as one finished record.
void globals_list_event(EventManager& events, ViewHost& host) {
  GlobalsList view;
  ReplyBuffer text;
  view.format(host, text.writer());
  events.view_record("globals_list", text.str());
}

// The error is tested twice because both building the view and formatting it can set one. Either
// way the call ends quietly and no record is written, not even a partial one.
void autos_list_event(EventManager& events, ViewHost& host, mdesc& message) {
  AutosList view(host, message.id());
  if (view.error() != nullptr) return;
  ReplyBuffer text;
  view.format(host, text.writer());
  if (view.error() == nullptr) events.view_record("autos_list", text.str());
}

// Unlike the autos list, a failure here is reported: the view's error goes out as output and a
// fault is raised. Formatting is skipped when construction has already failed, and one test then
// covers both steps.
void expanded_data_event(EventManager& events, ViewHost& host, DataviewRegistry& registry, Observer& object) {
  Expand view(host, registry, kExpandObject, object.id(), object.naming().name.c_str(), "");
  ReplyBuffer text;
  if (view.error() == nullptr) view.format(host, text.writer());
  if (view.error() != nullptr) {
    events.output("%s", view.error());
    FAULT(kFaultExpand);
    return;
  }
  events.view_record("expanded_data", text.str());
}
