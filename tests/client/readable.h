// The readable transcript of a followed run: the records of the monitor's
// event batches as a person reads them. Creations with name, class, parent
// and source line, calls indented by depth with source, target, function and
// arguments, returns with values, deletions, and the monitor's own texts.
//
// The records come from outside: a record that does not have the layout of
// its name becomes a line that says so (with the raw fields), never a crash
// or a silent gap.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/client/batch.h"

namespace monclient {

// One object group of a record: class, instance, level and, where the record
// carries them, id and name.
struct RecordObject {
  std::string cls;
  int instance = 0;
  int level = 0;
  std::string id;
  std::string name;
};

// mInfo, mInfo_ifs, mInfo_ofs, mInfo_nfs, create, copycreate, create_ifs and
// copycreate_ifs.
struct CallRecord {
  RecordObject source;
  std::optional<RecordObject> ancestor;  // the _ifs creations: class, instance, level
  RecordObject target;
  std::string function;
  std::string arguments;  // the "$...#" text
  std::string message_id;
  std::string function_id;
  int creation_type = 0;
  std::string thread_id;
};

// mRet and mRet_delete.
struct ReturnRecord {
  std::string value;                    // the "${decl//value/}#" text
  std::optional<RecordObject> deleted;  // mRet_delete: the target
  std::string thread_id;
};

// Each false with the reason when the fields do not have the record's
// layout.
bool parse_call_record(const std::string& name, const std::string& fields, CallRecord* out,
                       std::string* error);
bool parse_return_record(const std::string& name, const std::string& fields, ReturnRecord* out,
                         std::string* error);

// A value text of the formatter ("$" items "#", an item "{decl/name/value/}")
// as "decl name = value, ..."; nested class values in braces. none when the
// text is not of that grammar.
std::optional<std::string> readable_values(const std::string& text);

// A reply of the monitor: its name and its text.
struct Reply {
  std::string name;
  std::string text;
};

class Transcript {
 public:
  // Asks the monitor "created_where" for the object id while the batch
  // waits; none when no reply came.
  using CreatedWhere = std::function<std::optional<Reply>(const std::string& id)>;

  explicit Transcript(CreatedWhere created_where = nullptr);

  // The lines of one batch; error is why the batch did not decode whole
  // (the records read before the fault are still shown).
  std::vector<std::string> batch(const EventBatch& batch, const std::string& error = "");
  // The lines of one record at the current depth.
  std::vector<std::string> record(const Event& event);
  // The "exception" reply.
  std::string exception(const std::string& text) const;
  // The "create" reply of the global object that opens a run: depth and
  // known names start again.
  std::string run_start(const std::string& text);

  int depth() const { return depth_; }

 private:
  using Renderer = void (Transcript::*)(const Event&, std::vector<std::string>&);
  struct RecordRow {
    const char* name;
    Renderer render;
  };
  static const RecordRow kRecords[];

  std::string indent() const;
  std::string object_text(const RecordObject& o) const;
  std::string where(const std::string& id) const;
  void remember(const RecordObject& o);

  // The call records, creations among them.
  void call(const Event& e, std::vector<std::string>& out);
  void returned(const Event& e, std::vector<std::string>& out);
  void deleted(const Event& e, std::vector<std::string>& out);
  void reparented(const Event& e, std::vector<std::string>& out);
  void marked(const Event& e, std::vector<std::string>& out);
  void sourceline(const Event& e, std::vector<std::string>& out);
  void text(const Event& e, std::vector<std::string>& out);
  void brk(const Event& e, std::vector<std::string>& out);

  CreatedWhere created_where_;
  int depth_ = 0;
  // Delete and reparent records name an object by class and instance only.
  std::map<std::pair<std::string, int>, std::string> names_;
};

}  // namespace monclient
