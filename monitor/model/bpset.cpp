/*
 * Keeps trap bytes planted in the running program and binds the user's source stops to them. A
 * stop being placed offers a new breakpoint to the current set; if the address is taken, the
 * breakpoint already there takes on the extra role. Stop and breakpoint point at each other, one
 * directly and one through its StopAction, and the destructor of either clears the other's
 * pointer. Roles end one by one through release, drop_setpoint and clear_stop, each of which may
 * delete the breakpoint, so a caller must not use it afterwards without knowing that it survived.
 */
#include "monitor/model/bpset.h"

#include <algorithm>

#include "monitor/model/model.h"
#include "monitor/model/reply.h"
#include "monitor/model/services.h"
#include "monitor/model/srcfile.h"
#include "monitor/inferior/target_access.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "bpset";
constexpr FaultRecord kFaultOmitted{188, "complete function omitted"};
constexpr FaultRecord kFaultNoAction{262, "actionD == 0"};
constexpr FaultRecord kFaultBpNull{301, "bp == 0"};
constexpr FaultRecord kFaultUnexpectedType{377, "Unexpected bp of type %d"};
constexpr FaultRecord kFaultTbp{455, "tbp == 0"};
constexpr FaultRecord kFaultNotRunning{461, "no breakpoint set for the stop on %s:%d"};

}  // namespace

BreakpointSet* current_breakpoint_set() {
  ProgramModel* model = program_model();
  return model != nullptr ? model->breakpoint_set() : nullptr;
}

// --- Breakpoint ---------------------------------------------------------------------

Breakpoint::Breakpoint(Function* f, int t, std::uint32_t a) : AddressKey(a), type(t), function(f) {}

// armed_ stays false whatever saved byte is passed, so disarm() writes nothing until arm() has
// succeeded.
Breakpoint::Breakpoint(Function* f, SourceFile* sf, LineEntry* entry, int t, std::uint32_t a, std::uint8_t saved)
    : AddressKey(a), type(t), line_entry(entry), function(f), file(sf), saved_byte(saved) {}

Breakpoint::Breakpoint(SourceFile* sf, LineEntry* entry)
    : AddressKey(entry != nullptr ? static_cast<std::uint32_t>(entry->offset) : 0),
      type(kBpLine),
      line_entry(entry),
      function(nullptr),
      file(sf) {}

// Unhooks the holders of a pointer to this object: its set, the set-point list of its owner and
// its source stop. It does not write the saved byte back, so code that wants the program's own
// byte restored calls disarm() before the delete, as remove() does.
Breakpoint::~Breakpoint() {
  if (set != nullptr) set->take_out(this);
  if (setpoint_owner_ != nullptr) setpoint_owner_->forget_setpoint(this);
  if (action_ && action_->stop != nullptr && action_->stop->breakpoint == this) action_->stop->breakpoint = nullptr;
}

// A failed insertion leaves armed_ false, so a later call tries again.
bool Breakpoint::arm() {
  if (armed_) return true;
  armed_ = insert_breakpoint(address, saved_byte);
  return armed_;
}

void Breakpoint::disarm() {
  // A trap byte that was never written has no saved byte to put back.
  if (!armed_) return;
  current_target().remove_breakpoint(address, saved_byte);
  armed_ = false;
}

// The old action's stop is unbound before the action is destroyed. The new stop's own pointer is
// not set here; place() does that.
void Breakpoint::set_stop_action(std::unique_ptr<StopAction> action) {
  if (action_ && action_->stop != nullptr && action_->stop->breakpoint == this) action_->stop->breakpoint = nullptr;
  action_ = std::move(action);
}

void Breakpoint::make_setpoint(Function* owner) {
  flags |= kBpSetPoint;
  if (setpoint_owner_ == owner || owner == nullptr) return;
  // A breakpoint sits in at most one owner's list, so the former owner has to forget it before the
  // new one is recorded.
  if (setpoint_owner_ != nullptr) setpoint_owner_->forget_setpoint(this);
  setpoint_owner_ = owner;
  owner->add_setpoint(this);
}

void Breakpoint::remove() {
  if (set != nullptr) set->take_out(this);
  disarm();
  delete this;
}

// With kBpHandling set the object must outlive this call, so it is just marked and stays in the
// set, still armed. place() withdraws the mark if a new stop lands on it meanwhile.
void Breakpoint::give_up() {
  if (flags & kBpHandling)
    flags |= kBpDeleteAfter;
  else
    remove();
}

void Breakpoint::release() {
  if (action_) {
    // A user stop outlives the role being released: the breakpoint stays planted as a plain line
    // stop, which needs both a file and a line.
    if (file != nullptr && line_entry != nullptr) {
      type = kBpLine;
      return;
    }
    FAULT(kFaultOmitted);
  }
  give_up();
}

void Breakpoint::drop_setpoint() {
  flags &= ~kBpSetPoint;
  if (setpoint_owner_ != nullptr) {
    Function* owner = setpoint_owner_;
    // Cleared before the owner is told, so the destructor further down finds no owner and does not
    // call forget_setpoint() a second time.
    setpoint_owner_ = nullptr;
    owner->forget_setpoint(this);
  }
  if (action_) return;
  if (type == kBpReturnLine) {
    type = kBpReturn;
    return;
  }
  if (type == kBpEntry) return;  // the entry role stays
  // Unlike give_up(), this leaves the set and restores the byte at once even during handling; just
  // the delete is put off.
  if (set != nullptr) set->take_out(this);
  disarm();
  if (flags & kBpHandling)
    flags |= kBpDeleteAfter;
  else
    delete this;
}

// Takes ownership of bp in each case, so the caller must go on with the returned pointer, which
// may be another object, or null when nothing was planted.
Breakpoint* Breakpoint::plant_return_point(Breakpoint* bp) {
  BreakpointSet* set = current_breakpoint_set();
  if (bp == nullptr || set == nullptr) {
    delete bp;
    return nullptr;
  }
  // Inserted before it is armed: a second trap byte over the first would
  // save 0xCC as the program's byte.
  if (set->insert(bp) == 0) {
    bp->arm();
    bp->merge_count = 1;
    return bp;
  }
  Breakpoint* existing = set->find(bp->address);
  if (existing == nullptr) {
    FAULT(kFaultTbp);
    delete bp;
    return nullptr;
  }
  if (existing->type == kBpLine) existing->type = kBpReturnLine;
  existing->function = bp->function;
  // Counts the return points sharing this address. A line stop starts at 0, becomes type 7 with
  // count 1 on the first merge and has count 2 after the second.
  existing->merge_count += 1;
  delete bp;
  return existing;
}

void Breakpoint::clear_stop() {
  if (!action_) {
    FAULT(kFaultNoAction);
    return;
  }
  set_stop_action(nullptr);
  // Type 5 without the set-point flag has no role left once the stop is gone. Other types still
  // serve as entry or return point and stay.
  if (type == kBpLine && !(flags & kBpSetPoint)) give_up();
}

void Breakpoint::report_source_line() {
  if (ModelUplink* uplink = model_services().uplink) uplink->sourceline_event(file, line_entry);
}

void Breakpoint::report_stop(Breakpoint* bp) {
  if (bp == nullptr) {
    FAULT(kFaultBpNull);
    return;
  }
  ModelUplink* uplink = model_services().uplink;
  if (uplink == nullptr) return;
  std::string text = "stopping on file ";
  text += bp->file != nullptr ? bp->file->name : std::string("InternalError! sf == 0");
  text += " line ";
  text += std::to_string(bp->line_entry != nullptr ? static_cast<int>(bp->line_entry->line) : 0);
  uplink->information_event(text.c_str());
  uplink->break_event();
}

// --- BreakpointSet ----------------------------------------------------------------------

BreakpointSet::BreakpointSet(std::int32_t buckets)
    : table_(compare_address_keys, buckets > 0 ? buckets : kDefaultTableSizes.breakpoint_buckets, hash_address_key) {}

BreakpointSet::~BreakpointSet() {
  // all() returns a separate vector, so deleting while walking is possible. take_out() clears
  // bp->set first, which keeps the destructor from going back to the table.
  for (Breakpoint* bp : all()) {
    take_out(bp);
    delete bp;  // leaves its function's set points and its source stop
  }
  if (model_ != nullptr) model_->set_breakpoint_set(nullptr);
}

int BreakpointSet::insert(Breakpoint* bp) {
  if (bp == nullptr) return 1;
  // The table holds untyped pointers, so the AddressKey part is stored and find() casts back by
  // the same route. On a nonzero status the caller still owns bp.
  int status = table_.insert_unique(static_cast<AddressKey*>(bp));
  if (status == 0) {
    bp->set = this;
    ++count_;
  }
  return status;
}

Breakpoint* BreakpointSet::find(std::uint32_t address) {
  AddressKey probe(address);
  void* item = table_.find(&probe);
  return item ? static_cast<Breakpoint*>(static_cast<AddressKey*>(item)) : nullptr;
}

void BreakpointSet::take_out(Breakpoint* bp) {
  if (bp == nullptr || bp->set != this) return;
  // The lookup goes by the current address and positions the table for remove_found(). Changing
  // the address while the breakpoint is in the set would make this miss and leave the entry
  // behind.
  if (find(bp->address) == bp) {
    table_.remove_found();
    --count_;
  }
  bp->set = nullptr;
}

std::vector<Breakpoint*> BreakpointSet::all() { return items_of<Breakpoint, AddressKey>(table_); }

void BreakpointSet::drop_excluded() {
  // The walk goes over a list of its own: releasing may take breakpoints
  // out of the table.
  for (Breakpoint* bp : all()) {
    if (find(bp->address) != bp) continue;  // gone meanwhile
    Function* f = bp->function;
    if (f == nullptr || !f->is_excluded()) continue;  // a user stop on its own stays
    f->flags &= ~kFnEntryPlanted;
    // Just entry points are released; return and line points of an excluded function stay planted.
    switch (bp->type) {
      case kBpEntry:
        bp->release();
        break;
      case kBpReturn:
      case kBpLine:
      case kBpReturnLine:
        break;
      default:
        FAULT(kFaultUnexpectedType, bp->type);
        break;
    }
  }
}

void BreakpointSet::release_function(Function* f) {
  for (Breakpoint* bp : all()) {
    if (find(bp->address) != bp) continue;
    if (bp->function == f) bp->release();
  }
}

// --- source stops ------------------------------------------------------------------------

SourceStop::~SourceStop() {
  if (breakpoint != nullptr && breakpoint->stop_action() != nullptr && breakpoint->stop_action()->stop == this)
    breakpoint->stop_action()->stop = nullptr;
}

bool SourceStop::place() {
  BreakpointSet* set = current_breakpoint_set();
  int line = entry != nullptr ? static_cast<int>(entry->line) : 0;
  const char* file_name = file != nullptr ? file->name.c_str() : "";
  if (set == nullptr || entry == nullptr) {
    FAULT(kFaultNotRunning, file_name, line);
    return false;
  }
  Breakpoint* bp = new Breakpoint(file, entry);
  auto action = std::make_unique<StopAction>();
  action->stop = this;
  if (set->insert(bp) == 0) {
    bp->arm();
    bp->set_stop_action(std::move(action));
    breakpoint = bp;
    return true;
  }
  Breakpoint* existing = set->find(bp->address);
  delete bp;
  if (existing == nullptr) {
    FAULT(kFaultTbp);
    return false;
  }
  // The breakpoint found may be marked for deletion after handling; the new stop needs it, so the
  // mark is withdrawn.
  existing->flags &= ~kBpDeleteAfter;
  if (existing->stop_action() != nullptr) {
    model_error("stop already placed on %s:%d", file_name, line);
    return false;
  }
  existing->set_stop_action(std::move(action));
  // An entry or return point may have no source position. release() needs one to keep the user's
  // stop alive, so the gaps are filled here.
  if (existing->file == nullptr) existing->file = file;
  if (existing->line_entry == nullptr) existing->line_entry = entry;
  breakpoint = existing;
  return true;
}

SourceStop* SourceStopList::add(Module* module, SourceFile* file, LineEntry* entry) {
  stops_.insert(stops_.begin(), std::make_unique<SourceStop>(module, file, entry));
  return stops_.front().get();
}

// A stop that cannot be placed is destroyed and the list stays unchanged. Moving the unique_ptr
// keeps the object's address, which the StopAction already holds.
SourceStop* SourceStopList::add_and_place(Module* module, SourceFile* file, LineEntry* entry) {
  auto stop = std::make_unique<SourceStop>(module, file, entry);
  if (!stop->place()) return nullptr;
  stops_.insert(stops_.begin(), std::move(stop));
  return stops_.front().get();
}

std::vector<std::unique_ptr<SourceStop>>::iterator SourceStopList::find(const char* file_name, std::uint32_t line) {
  // Cut to 16 bits to match line16(): a request for 65546 looks for 10.
  const std::uint16_t wanted = static_cast<std::uint16_t>(line);
  return std::find_if(stops_.begin(), stops_.end(), [&](const std::unique_ptr<SourceStop>& s) {
    return s->file != nullptr && s->entry != nullptr && s->file->name == file_name && s->entry->line16() == wanted;
  });
}

bool SourceStopList::remove(const char* file_name, std::uint32_t line) {
  auto it = find(file_name, line);
  if (it == stops_.end()) {
    model_error("Unable to find bp at %s:%d", file_name, static_cast<int>(line));
    return false;
  }
  stops_.erase(it);
  return true;
}

bool SourceStopList::remove_and_unplace(const char* file_name, std::uint32_t line) {
  auto it = find(file_name, line);
  if (it == stops_.end()) {
    model_error("Unable to find bp at %s:%d", file_name, static_cast<int>(line));
    return false;
  }
  // Must precede the erase: clear_stop() may delete the breakpoint, and it nulls the stop's
  // pointer so that the stop's destructor does not touch it.
  if (Breakpoint* bp = (*it)->breakpoint) bp->clear_stop();
  stops_.erase(it);
  return true;
}

void SourceStopList::place_all() {
  // A stop still placed in this run keeps its breakpoint.
  for (auto& s : stops_)
    if (s->breakpoint == nullptr) s->place();
}

void SourceStopList::unplace_all() {
  for (auto& s : stops_) {
    Breakpoint* bp = s->breakpoint;
    if (bp == nullptr) continue;
    s->breakpoint = nullptr;
    // clear_stop() reports a fault when there is no action, hence the test. The stops stay listed
    // for the next place_all().
    if (bp->stop_action() != nullptr) bp->clear_stop();
  }
}

void SourceStopList::delete_all() { stops_.clear(); }

void SourceStopList::list(ReplyWriter& out) {
  for (auto& s : stops_) {
    if (out.full()) break;
    if (s->file == nullptr || s->entry == nullptr) continue;
    out.record("%lx;%s;%d;", static_cast<unsigned long>(s->file->id()), s->file->name.c_str(),
               static_cast<int>(s->entry->line));
  }
  out.tail("0");
}
