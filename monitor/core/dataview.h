// Data views: value displays that the user interface opened and refines,
// re-ranges, refreshes and edits later by their id. An expansion shows an
// object, an automatic variable of a call, a global, an element of another
// view or a typed address, level by level; the autos list shows a call's
// variables, the globals list every module's globals.
//
// A view names what it shows by id (message, observer, parent view), never
// by pointer, and looks each one up again whenever it is used: the call may
// have returned, the object or the parent view may have gone since.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "monitor/inferior/gptr.h"
#include "monitor/model/dtype.h"
#include "monitor/model/registry.h"
#include "util/fault.h"

class AutoList;
class DataviewRegistry;
class EventManager;
class Formatter;
class Observer;
class ProgramModel;
class ReplyWriter;
class RunObjects;
class mdesc;

// What the views need of the monitor while the program runs.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  // The program stands at a break (or reports an exception) and may be
  // inspected and changed.
  virtual bool stopped_at_break() = 0;
  // The live message (a followed call or a frame of a stack listing) that
  // the id names, else null.
  virtual mdesc* message(std::uint32_t id) = 0;
  // The message the Monitor made for the current position when the current
  // function is not on the message stack, else null.
  virtual mdesc* position_message() = 0;
  // The object records of the run (null between runs).
  virtual RunObjects* run_objects() = 0;
  virtual ProgramModel* model() = 0;
  virtual Formatter& data_formatter() = 0;
};

// Expansion types of "expand".
enum ExpandType : std::int32_t {
  kExpandAuto = 1,        // an automatic variable of a message
  kExpandObject = 2,
  kExpandElement = 3,     // an element of another view
  kExpandRecordAuto = 4,  // an automatic variable of the message a record holds
  kExpandGlobal = 5,
  kExpandAddress = 6,     // the name is a hexadecimal address, typed by a function's return type
};

class Dataview {
 public:
  // Error texts hold at most this many characters.
  static constexpr std::size_t kMaxError = 127;

  Dataview() = default;
  virtual ~Dataview() = default;
  Dataview(const Dataview&) = delete;
  Dataview& operator=(const Dataview&) = delete;

  std::uint32_t id() const { return id_; }
  // Null while the view is valid.
  const char* error() const { return error_.empty() ? nullptr : error_.c_str(); }

  // The view's text; on a failure only the error text.
  virtual void format(ViewHost& host, ReplyWriter& out) = 0;
  // The text as the program holds it now.
  virtual void refresh(ViewHost& host, ReplyWriter& out) { format(host, out); }
  // Writes value into the element and its new value text into out; false
  // (nothing written) when the element is not found or the text refused.
  virtual bool replace(ViewHost& host, const char* element, const char* value, ReplyWriter& out);
  // The type and storage of a named element; false when there is none.
  virtual bool find_element(ViewHost& host, const char* name, DType& type, GPtr& where) = 0;
  // What the view shows is still there (the call, the object, the parent
  // view); false with the error text set when not.
  virtual bool check(ViewHost&) { return true; }

 protected:
  friend class DataviewRegistry;
  void fail(const char* format, ...) UTIL_PRINTF(2, 3);
  void clear_error() { error_.clear(); }
  // The view's own id text, as its texts end.
  void write_end(ReplyWriter& out, const char* format);

 private:
  std::uint32_t id_ = 0;
  std::string error_;
};

class Expand : public Dataview {
 public:
  // More elements than this and the user interface chooses a range.
  static constexpr int kMaxUnasked = 20;
  static constexpr std::size_t kMaxName = 127;
  static constexpr std::size_t kMaxCast = 63;

  // Builds the view of the data that data_id names by type; the caller
  // checks error() and range_query().
  Expand(ViewHost& host, DataviewRegistry& registry, int type, std::uint32_t data_id, const char* name,
         const char* cast);

  bool range_query() const { return range_query_; }
  // The elements first to last of an array, bounded by its elements.
  void reexpand(ViewHost& host, int first, int last);

  void format(ViewHost& host, ReplyWriter& out) override;
  bool replace(ViewHost& host, const char* element, const char* value, ReplyWriter& out) override;
  bool find_element(ViewHost& host, const char* name, DType& type, GPtr& where) override;
  bool check(ViewHost& host) override;

  int first() const { return first_; }
  int last() const { return last_; }
  int count() const { return count_; }

 private:
  bool find_item(ViewHost& host);
  bool find_object(ViewHost& host);
  bool find_element_type(ViewHost& host);
  bool locate_data(ViewHost& host);
  void show_full_object(ViewHost& host, std::uint32_t address);
  void note_missing_declaration(ViewHost& host);
  // Elements are named by a member path from the data (a class element
  // that is not one of an array).
  bool member_path();

  DataviewRegistry& registry_;
  int type_;
  std::uint32_t data_id_;
  std::string name_;
  std::string address_text_;
  std::string cast_;
  int first_ = -1;
  int last_ = -1;
  int count_ = 0;  // elements of an array item
  bool range_query_ = false;
  std::uint32_t options_ = 0;
  DType element_;
  GPtr data_;
  bool object_ = false;
  bool has_item_ = false;
  DType item_;
  GPtr item_ptr_;
};

class AutosList : public Dataview {
 public:
  // The variables of the call of message_id; the error "Function call not
  // found on the stack" when its position is not found.
  AutosList(ViewHost& host, std::uint32_t message_id);
  ~AutosList() override;

  void format(ViewHost& host, ReplyWriter& out) override;
  void refresh(ViewHost& host, ReplyWriter& out) override;
  bool find_element(ViewHost& host, const char* name, DType& type, GPtr& where) override;
  bool check(ViewHost& host) override;

 private:
  // The message at its current position with its visible variables; null
  // with the error text set when the call is gone.
  mdesc* locate(ViewHost& host);

  std::uint32_t message_id_;
  std::unique_ptr<AutoList> autos_;
  bool at_entry_ = false;
};

class GlobalsList : public Dataview {
 public:
  void format(ViewHost& host, ReplyWriter& out) override;
  bool find_element(ViewHost& host, const char* name, DType& type, GPtr& where) override;
};

// The live views. Ids come from a registry that outlives this one, so
// that a view of an earlier run's registry is never found in a later one.
class DataviewRegistry {
 public:
  explicit DataviewRegistry(IdRegistry<Dataview>& ids) : ids_(ids) {}
  // Frees the views left.
  ~DataviewRegistry();
  DataviewRegistry(const DataviewRegistry&) = delete;
  DataviewRegistry& operator=(const DataviewRegistry&) = delete;

  // The view joins and gets its id.
  Dataview& add(std::unique_ptr<Dataview> view);
  // Frees the view; false when the registry does not hold it.
  bool remove(std::uint32_t id);
  // The view of an id, or null.
  Dataview* find(std::uint32_t id) const;
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }
  void free_all();
  std::size_t size() const { return views_.size(); }

 private:
  IdRegistry<Dataview>& ids_;
  std::map<std::uint32_t, std::unique_ptr<Dataview>> views_;
};

// The records of the view events in the current batch: the globals list,
// the variables of a message, an object's expansion (an Output event in
// its place when the object cannot be expanded).
void globals_list_event(EventManager& events, ViewHost& host);
void autos_list_event(EventManager& events, ViewHost& host, mdesc& message);
void expanded_data_event(EventManager& events, ViewHost& host, DataviewRegistry& registry, Observer& object);
