// Breakpoints, the run's breakpoint set and the user's source stops.
//
// One address carries at most one breakpoint: a second role at an address
// is taken over by the breakpoint already there, whose type changes
// accordingly (an entry 2, a return point 4, a line 5, return and line 7).
// The set owns its breakpoints; when it is destroyed, functions and source
// stops no longer refer to them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/function.h"
#include "monitor/model/keys.h"
#include "util/hashtab.h"

class BreakpointSet;
class ProgramModel;
struct LineEntry;
class Module;
class ReplyWriter;
class SourceFile;
class SourceStop;

enum BreakpointFlag : std::uint32_t {
  kBpSetPoint = 0x1,
  kBpHandling = 0x2,
  kBpDeleteAfter = 0x4,
};

// The stop of a user source stop placed on a breakpoint.
struct StopAction {
  std::uint32_t words[2] = {0, 1};
  SourceStop* stop = nullptr;  // the source stop whose breakpoint this is
};

class Breakpoint : public AddressKey {  // AddressKey::address is the code address
 public:
  Breakpoint(Function* function, int type, std::uint32_t address);
  Breakpoint(Function* function, SourceFile* file, LineEntry* entry, int type, std::uint32_t address,
             std::uint8_t saved_byte);
  // A user stop on its own: type 5 at the line's code offset.
  Breakpoint(SourceFile* file, LineEntry* entry);
  ~Breakpoint();
  Breakpoint(const Breakpoint&) = delete;
  Breakpoint& operator=(const Breakpoint&) = delete;

  // Writes the trap byte; false (and nothing to restore) when it cannot.
  bool arm();
  // Writes the saved byte back, only when the trap byte was written.
  void disarm();
  bool armed() const { return armed_; }

  void set_type(int t) { type = t; }
  // The caller takes the breakpoint out of its set around the change.
  void set_address(std::uint32_t a) { address = a; }

  // Out of the set, disarmed, deleted.
  void remove();
  void release();
  void drop_setpoint();
  // Arms and inserts a return point, or merges it into the breakpoint at
  // its address; returns the breakpoint that carries the role.
  static Breakpoint* plant_return_point(Breakpoint* bp);
  void clear_stop();
  void report_source_line();
  static void report_stop(Breakpoint* bp);

  StopAction* stop_action() const { return action_.get(); }
  void set_stop_action(std::unique_ptr<StopAction> action);

  // Takes the set-point role for owner's source mode (flag 0x1, in owner's
  // set-point list).
  void make_setpoint(Function* owner);
  Function* setpoint_owner() const { return setpoint_owner_; }

  int type;
  LineEntry* line_entry = nullptr;
  Function* function;
  SourceFile* file = nullptr;
  std::uint8_t saved_byte = 0;
  std::uint32_t merge_count = 0;
  std::uint32_t flags = 0;
  BreakpointSet* set = nullptr;  // the set it is in

 private:
  void give_up();

  std::unique_ptr<StopAction> action_;
  Function* setpoint_owner_ = nullptr;
  bool armed_ = false;
};

class BreakpointSet {
 public:
  explicit BreakpointSet(std::int32_t buckets);
  ~BreakpointSet();
  BreakpointSet(const BreakpointSet&) = delete;
  BreakpointSet& operator=(const BreakpointSet&) = delete;

  // 0 inserted (the set owns it from now on), 2 a breakpoint at that
  // address is there (nothing inserted), 1 for null.
  int insert(Breakpoint* bp);
  Breakpoint* find(std::uint32_t address);
  // Takes bp out (it stays alive, owned by the caller).
  void take_out(Breakpoint* bp);
  std::vector<Breakpoint*> all();
  std::size_t size() const { return count_; }

  void drop_excluded();
  void release_function(Function* f);

 private:
  friend class ProgramModel;
  HashTable table_;
  std::size_t count_ = 0;
  ProgramModel* model_ = nullptr;  // whose run's set this is
};

// The run's set of the current model (null between runs);
// ProgramModel::set_breakpoint_set makes one the run's.
BreakpointSet* current_breakpoint_set();

class SourceStop {
 public:
  SourceStop(Module* module, SourceFile* file, LineEntry* entry)
      : module(module), file(file), entry(entry) {}
  ~SourceStop();
  SourceStop(const SourceStop&) = delete;
  SourceStop& operator=(const SourceStop&) = delete;

  bool place();

  Breakpoint* breakpoint = nullptr;
  Module* module;
  SourceFile* file;
  LineEntry* entry;
};

// The user's source stops, kept across runs, newest first.
class SourceStopList {
 public:
  SourceStopList() = default;
  SourceStopList(const SourceStopList&) = delete;
  SourceStopList& operator=(const SourceStopList&) = delete;

  SourceStop* add(Module* module, SourceFile* file, LineEntry* entry);
  SourceStop* add_and_place(Module* module, SourceFile* file, LineEntry* entry);
  bool remove(const char* file_name, std::uint32_t line);
  bool remove_and_unplace(const char* file_name, std::uint32_t line);
  void place_all();
  void unplace_all();
  void delete_all();
  void list(ReplyWriter& out);
  bool empty() const { return stops_.empty(); }
  std::size_t size() const { return stops_.size(); }
  SourceStop* at(std::size_t i) const { return stops_[i].get(); }

  void write_fdb(std::FILE* stream);
  void read_fdb(std::FILE* stream);

 private:
  std::vector<std::unique_ptr<SourceStop>>::iterator find(const char* file_name, std::uint32_t line);
  std::vector<std::unique_ptr<SourceStop>> stops_;
};
