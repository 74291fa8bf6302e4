// The data-view commands: views opened, re-ranged, refreshed, edited and
// freed by id, the autos and globals lists, and the evaluator's command.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/dataview.h"
#include "monitor/core/mdesc.h"
#include "monitor/core/monitor.h"
#include "monitor/core/objects.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/core/zoutdef.h"
#include "monitor/model/model.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultNoDataview{2593, "Unable to find dataview %s"};

constexpr const char* kWaiting = "Not available when application is waiting";

// Objects by the address the this-object map records them at.
class RunObjectNames : public ObjectNames {
 public:
  explicit RunObjectNames(RunObjects* run) : run_(run) {}
  const char* object_name(std::uint32_t address, const ClassDescriptor* cls) override {
    Observer* o = run_ != nullptr ? run_->this_map().observer_of(address, cls) : nullptr;
    return o != nullptr ? o->naming().name.c_str() : nullptr;
  }

 private:
  RunObjects* run_;
};

// The controller's state in place of a followed run's: no calls are
// followed, so no message is found, and the values are written with the
// data-format word that "configure" switches.
class ControlViewHost : public ViewHost {
 public:
  ControlViewHost(Control& control, ProgramModel* model)
      : control_(control), model_(model), names_(control.run_objects()), formatter_(*control.switched_words().data_format) {
    formatter_.set_control_options(control.options());
    formatter_.set_object_names(&names_);
    formatter_.set_mode_32(control.state() >= kStateRunning);
  }
  bool stopped_at_break() override { return control_.stopped_at_break(); }
  mdesc* message(std::uint32_t) override { return nullptr; }
  mdesc* position_message() override { return nullptr; }
  RunObjects* run_objects() override { return control_.run_objects(); }
  ProgramModel* model() override { return model_; }
  Formatter& data_formatter() override { return formatter_; }

 private:
  Control& control_;
  ProgramModel* model_;
  RunObjectNames names_;
  Formatter formatter_;
};

// The command's host: the controller's (the one set for it, or the
// Monitor's while a program runs under it), else one over the
// controller's own state.
class HostOf {
 public:
  explicit HostOf(CommandContext& c) {
    host_ = c.control.view_host();
    if (host_ != nullptr) return;
    own_ = std::make_unique<ControlViewHost>(c.control, c.model);
    host_ = own_.get();
  }
  ViewHost& operator*() { return *host_; }
  ViewHost* operator->() { return host_; }

 private:
  ViewHost* host_;
  std::unique_ptr<ViewHost> own_;
};

// At most count fields separated by ','; the last one takes the rest of
// the text (a value or a name may hold commas).
std::vector<std::string> fields_of(const char* text, std::size_t count) {
  std::vector<std::string> out;
  std::string rest = text != nullptr ? text : "";
  while (out.size() + 1 < count) {
    std::size_t comma = rest.find(',');
    if (comma == std::string::npos) break;
    out.push_back(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  out.push_back(rest);
  return out;
}

const char* field(const std::vector<std::string>& fields, std::size_t i) {
  return i < fields.size() ? fields[i].c_str() : "";
}

// A view's text as the reply; a view that fails answers its error and goes.
void answer_text(CommandContext& c, ViewHost& host, Dataview& view, bool refresh) {
  if (refresh)
    view.refresh(host, c.reply);
  else
    view.format(host, c.reply);
  if (view.error() != nullptr) {
    c.control.error("%s", view.error());
    c.control.dataviews().remove(view.id());
  }
}

// The view an id names, or null after the error reply.
Dataview* view_of(CommandContext& c, const char* id_text, const char* zero_text) {
  const std::uint32_t id = parse_hex32(id_text);
  Dataview* view = id != 0 ? c.control.dataviews().find(id) : nullptr;
  if (view == nullptr) c.control.error("%s", id == 0 ? zero_text : "Invalid dataview id");
  return view;
}

void handle_expand(CommandContext& c, const char* text) {
  std::vector<std::string> f = fields_of(text, 4);
  const int type = atoi32(field(f, 0));
  const std::uint32_t id = parse_hex32(field(f, 1));
  if (id == 0) {
    c.control.error("%s", "Invalid id");
    return;
  }
  HostOf host(c);
  auto view = std::make_unique<Expand>(*host, c.control.dataviews(), type, id, field(f, 2), field(f, 3));
  if (view->error() != nullptr) {
    c.control.error("%s", view->error());
    return;
  }
  Expand& added = static_cast<Expand&>(c.control.dataviews().add(std::move(view)));
  if (added.range_query()) {
    c.xdata.set_status(kReplyExpandQuery);
    c.reply.record("0,%lx,0", static_cast<unsigned long>(added.id()));
    return;
  }
  answer_text(c, *host, added, false);
}

void handle_expand_query_response(CommandContext& c, const char* text) {
  std::vector<std::string> f = fields_of(text, 4);
  Dataview* view = view_of(c, field(f, 1), "Invalid id");
  if (view == nullptr) return;
  auto* expand = dynamic_cast<Expand*>(view);
  if (expand == nullptr) {
    c.control.error("%s", "Invalid dataview id");
    return;
  }
  HostOf host(c);
  expand->reexpand(*host, atoi32(field(f, 2)), atoi32(field(f, 3)));
  if (expand->error() != nullptr) {
    c.control.error("%s", expand->error());
    c.control.dataviews().remove(expand->id());
    return;
  }
  answer_text(c, *host, *expand, false);
}

void handle_update_dataview(CommandContext& c, const char* text) {
  if (Dataview* view = view_of(c, text, "Invalid dataview id")) answer_text(c, *HostOf(c), *view, true);
}

void handle_replace_value(CommandContext& c, const char* text) {
  HostOf host(c);
  if (!host->stopped_at_break()) {
    c.control.error("%s", kWaiting);
    return;
  }
  std::vector<std::string> f = fields_of(text, 4);
  Dataview* view = view_of(c, field(f, 1), "Invalid dataview id");
  if (view == nullptr) return;
  if (f.size() < 4 || !view->replace(*host, field(f, 2), field(f, 3), c.reply)) {
    c.reply.clear();
    c.control.error("%s", "Invalid replacement value");
  }
}

void handle_free_dataview(CommandContext& c, const char* text) {
  const std::uint32_t id = parse_hex32(text);
  if (id == 0) {
    c.control.error("%s", "Invalid dataview id");
    return;
  }
  if (!c.control.dataviews().remove(id)) FAULT(kFaultNoDataview, format_pointer(id).c_str());
}

// The reply id 4020 has no name: the exchange answers "Internal Error".
void handle_free_all_dataviews(CommandContext& c, const char*) { c.control.dataviews().free_all(); }

void handle_list_autos(CommandContext& c, const char* text) {
  HostOf host(c);
  if (!host->stopped_at_break()) {
    c.control.error("%s", kWaiting);
    return;
  }
  const std::uint32_t id = parse_hex32(text);
  mdesc* message = id != 0 ? host->message(id) : host->position_message();
  if (message == nullptr) {
    c.control.error("%s", "Invalid message id");
    return;
  }
  auto view = std::make_unique<AutosList>(*host, message->id());
  if (view->error() != nullptr) {
    c.control.error("%s", view->error());
    return;
  }
  answer_text(c, *host, c.control.dataviews().add(std::move(view)), false);
}

void handle_list_globals(CommandContext& c, const char*) {
  answer_text(c, *HostOf(c), c.control.dataviews().add(std::make_unique<GlobalsList>()), false);
}

void handle_evaluate(CommandContext& c, const char*) {
  HostOf host(c);
  c.control.error("%s", host->stopped_at_break() ? "Not supported for win32" : kWaiting);
}

constexpr CommandHandlerRow kRows[] = {
    {kCmdExpand, handle_expand},
    {kCmdExpandQueryResponse, handle_expand_query_response},
    {kCmdUpdateDataview, handle_update_dataview},
    {kCmdReplaceValue, handle_replace_value},
    {kCmdFreeDataview, handle_free_dataview},
    {kCmdFreeAllDataviews, handle_free_all_dataviews},
    {kCmdListAutos, handle_list_autos},
    {kCmdListGlobals, handle_list_globals},
    {kCmdEvaluate, handle_evaluate},
};

}  // namespace

std::span<const CommandHandlerRow> views_commands() { return kRows; }
