// The program's objects as the run follows them: the objects of a class,
// where one was created or deleted, the object at an address, and the
// references to and from one.
#include <cstdlib>
#include <string>
#include <utility>

#include "monitor/core/command.h"
#include "monitor/core/control.h"
#include "monitor/core/dataview.h"
#include "monitor/core/followed.h"
#include "monitor/core/objects.h"
#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"
#include "monitor/model/classes.h"
#include "monitor/model/model.h"
#include "monitor/reader/typekind.h"
#include "util/format.h"

namespace {

// Answers commands about the objects of the followed run. Ids go through object_of(), which sends
// the error reply itself, while addresses are looked up among the live objects first and then the
// zombies. Lists of references are written to the reply and then handed to the run to keep, and
// handle_what_is_ref resolves a reference id through the run's own table. Without a run, listing
// gives an empty answer and the look-ups give errors.
constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultIdZero{2510, "object id of 0"};
constexpr FaultRecord kFaultNotFound{2525, "object not found"};

// An object without a class gives an empty string and not null, so the result can go straight to a
// %s.
const char* class_name_of(const Observer& o) { return o.cls() != nullptr ? o.cls()->name.c_str() : ""; }

// The object an id names among the run's live and zombie objects, or null
// after the error reply (id 0, or an id that names no object of this run).
Observer* object_of(CommandContext& c, const char* text, const char* gone) {
  if (parse_hex32(text) == 0) {
    c.control.error("%s", "object does not exist");
    FAULT(kFaultIdZero);
    return nullptr;
  }
  RunObjects* run = c.control.run_objects();
  // A missing run leads to the same reply as an id the run does not know. A non-null result
  // therefore also proves that there is a run, which the reference handlers rely on.
  Observer* o = run != nullptr ? run->of_id(text) : nullptr;
  if (o == nullptr) c.control.error("%s", gone);
  return o;
}

// reply.text holds either the answer or the reason for failing, and ok decides which way it is
// sent.
void answer_point(CommandContext& c, const PointReply& reply) {
  if (reply.ok)
    c.reply.record("%s", reply.text.c_str());
  else
    c.control.error("%s", reply.text.c_str());
}

void handle_list_objects(CommandContext& c, const char* text) {
  ProgramModel* model = c.model;
  // Before a model is loaded a fixed name stands in, so a request for global scope is refused then
  // too.
  const char* global = model != nullptr ? model->classes().global_class()->name.c_str() : "[Global]";
  if (std::string(text) == global) {
    c.control.error("The %s class represents global program scope", global);
    return;
  }
  RunObjects* run = c.control.run_objects();
  if (run == nullptr) {
    // No run means no objects, which is answered as an empty list and not as an error.
    c.reply.tail("0");
    return;
  }
  run->live().write(c.reply, text);
}

void handle_created_where(CommandContext& c, const char* text) {
  Observer* o = object_of(c, text, "object no longer exists");
  // For a null object the error has already been sent by object_of(), so nothing is added here.
  if (o == nullptr || c.model == nullptr) return;
  answer_point(c, o->creation_point_reply(c.model->module_list()));
}

void handle_deleted_where(CommandContext& c, const char* text) {
  Observer* o = object_of(c, text, "object not found");
  if (o == nullptr || c.model == nullptr) return;
  // Only an object that has been deleted has a deletion point.
  if (!(o->flags & (kObserverZombie | kObserverDeletedWhileActive))) {
    c.control.error("%s", "object not found");
    FAULT(kFaultNotFound);
    return;
  }
  answer_point(c, o->deletion_point_reply(c.model->module_list()));
}

void handle_find_xref(CommandContext& c, const char* text) {
  const std::uint32_t address = parse_hex32(text);
  RunObjects* run = c.control.run_objects();
  Observer* o = nullptr;
  if (run != nullptr) {
    // Memory can be used again after a deletion, so a live object and a zombie may share an
    // address. Asking the live set first makes the current object win.
    o = run->live().find(address);
    if (o == nullptr) o = run->zombies().find(address);
  }
  if (o == nullptr) {
    c.control.error("object %s not found", format_hex32(address).c_str());
    return;
  }
  // The run can know an object that was not announced. It is then reported by name as outside the
  // filter set and not as missing.
  if (!o->announced) {
    c.control.error("object %s of class %s not in filterset", o->naming().name.c_str(), class_name_of(*o));
    return;
  }
  c.reply.record("%s,%d,0", class_name_of(*o), o->naming().instance);
}

void handle_object_refs_to(CommandContext& c, const char* text) {
  Observer* o = object_of(c, text, "object no longer exists");
  if (o == nullptr) return;
  ObjectRefList refs;
  // Dereferencing is sound here because object_of() returns an object only when there is a run.
  RunObjects& run = *c.control.run_objects();
  run.live().collect_refs_to(*o, refs);
  refs.write_to(c.reply);
  // The move comes last because the list must not be relied on for its content afterwards; writing
  // it later could give an empty reply.
  run.keep_refs_to(std::move(refs));
}

void handle_object_refs_from(CommandContext& c, const char* text) {
  Observer* o = object_of(c, text, "object no longer exists");
  if (o == nullptr) return;
  ObjectRefList refs;
  o->collect_this_refs(refs);
  refs.write_from(c.reply);
  c.control.run_objects()->keep_refs_from(std::move(refs));
}

// The object that holds a reference the user interface was given, and the
// value of the member it holds it in.
void handle_what_is_ref(CommandContext& c, const char* text) {
  RunObjects* run = c.control.run_objects();
  FollowedRun* followed = c.control.followed();
  ObjectRef* ref = run != nullptr ? run->ref_ids().parse(text) : nullptr;
  Observer* holder = ref != nullptr ? run->ids().find(ref->referrer_id()) : nullptr;
  // holder is non-null only if ref is, so testing it first makes the call on ref valid.
  if (holder == nullptr || ref->member() == nullptr || followed == nullptr) {
    c.control.error("%s", "Invalid id");
    return;
  }
  // The value is appended to the same reply after "name;". If the name cannot be recorded, the
  // value is not written either.
  if (!c.reply.record("%s;", holder->naming().name.c_str())) return;
  GPtr object;
  object.set_address(holder->address());
  ref->member()->format_value(c.reply, object, followed->data_values());
}

// "name[n]": n; 0 without an index suffix.
std::uint32_t index_suffix(const std::string& element) {
  if (element.size() < 3 || element.back() != ']') return 0;
  const std::size_t open = element.rfind('[');
  // Rejects empty brackets: in "items[]" the '[' is at 5 and the size is 7, so 7 > 6 gives 0.
  // "items[12]" passes with 7 against 8 and yields 12. In "m[1][2]" the last index, 2, is the one
  // read.
  if (open == std::string::npos || open + 2 > element.size() - 1) return 0;
  for (std::size_t i = open + 1; i + 1 < element.size(); ++i)
    if (element[i] < '0' || element[i] > '9') return 0;
  return static_cast<std::uint32_t>(std::strtoul(element.c_str() + open + 1, nullptr, 10));
}

// Whether an element of a data view is an object the run knows, or points
// at one: "dataview id;element;".
void handle_find_data_xref(CommandContext& c, const char* text) {
  const std::string whole = text;
  const std::size_t semicolon = whole.find(';');
  std::string element = semicolon != std::string::npos ? whole.substr(semicolon + 1) : std::string();
  // Cuts off the closing ';' and anything after it: "1f;items[2];" leaves "items[2]". Without a
  // second ';' the rest is kept whole.
  element = element.substr(0, element.find(';'));
  Dataview* view = c.control.dataviews().find(parse_hex32(text));
  ViewHost* host = c.control.view_host();
  RunObjects* run = c.control.run_objects();
  DType type;
  GPtr where;
  if (view == nullptr || host == nullptr || run == nullptr ||
      !view->find_element(*host, element.c_str(), type, where)) {
    c.control.error("%s", "Object not found");
    return;
  }
  const int kind = type.ptype();
  if (kind != kKindClass && kind != kKindArray && kind != kKindNearPointer && kind != kKindFarPointer) {
    c.control.error("%s", "Not an object or object pointer");
    return;
  }
  Observer* o = nullptr;
  // A class member is embedded and not pointed at, so it skips the look-up and gets its own
  // message below. Local and null places are skipped too and end as not found.
  if (kind != kKindClass && !where.is_local() && !where.is_null()) {
    // Offsets into the program's memory wrap at 32 bits, as its addresses do.
    const std::uint32_t at = where.abs_address() + index_suffix(element) * type.size();
    GPtr slot;
    slot.set_address(at);
    std::uint32_t value = 0;
    // The slot's four bytes are taken as the address of the object pointed at. If they cannot be
    // read, o stays null and the reply is the not-found error.
    if (slot.read_bytes(&value, sizeof value)) {
      o = run->live().find(value);
      if (o == nullptr) o = run->zombies().find(value);
    }
  }
  if (o == nullptr) {
    c.control.error("%s", kind == kKindClass ? "Member is part of the current object" : "Object not found");
    return;
  }
  c.reply.record("%s;%d;", class_name_of(*o), o->naming().instance);
}

constexpr CommandHandlerRow kRows[] = {
    {kCmdListObjects, handle_list_objects},   {kCmdCreatedWhere, handle_created_where},
    {kCmdDeletedWhere, handle_deleted_where}, {kCmdFindXref, handle_find_xref},
    {kCmdObjectRefsTo, handle_object_refs_to}, {kCmdObjectRefsFrom, handle_object_refs_from},
    {kCmdWhatIsRef, handle_what_is_ref},      {kCmdFindDataXref, handle_find_data_xref},
};

}  // namespace

std::span<const CommandHandlerRow> objects_commands() { return kRows; }
