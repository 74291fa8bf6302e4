/*
 * Turns the decoded event batches of a monitor into transcript lines, one line for each record.
 * Transcript::batch hands each event to record, which finds the record's name in kRecords and runs
 * the renderer of that row; the renderers split the ';' separated fields with Fields and the
 * braced value texts with ValueReader. They share depth_, raised by call and lowered by returned
 * to set the indent, and names_, which lets a record without a name field still show an object's
 * name. run_start clears both, so it belongs before the batches of a run. A record that does not
 * parse still gives a line, with the reason and its raw fields.
 */
#include "tests/client/readable.h"

#include <cctype>
#include <cstddef>
#include <string_view>

namespace monclient {
namespace {

// Returns false in each case, so that a parser can report and leave in one statement; error may be
// null when the caller does not want the reason.
bool fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

bool to_int(std::string_view text, int* out) {
  // Ten characters at most, sign included, keep n far inside long long, so overflow is left to the
  // range check below: 2147483647 passes, 2147483648 does not. Leading zeros are accepted, which
  // the six-digit argument length relies on.
  if (text.empty() || text.size() > 10) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long long n = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    n = n * 10 + (text[i] - '0');
  }
  if (text[0] == '-') n = -n;
  if (n < -2147483648LL || n > 2147483647LL) return false;
  *out = static_cast<int>(n);
  return true;
}

bool is_hex(std::string_view text) {
  // One to eight digits without a prefix; an empty field is not a hex number.
  if (text.empty() || text.size() > 8) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The fields of a record, read from the left, each up to its ';'.
class Fields {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit Fields(std::string_view text) : text_(text) {}

  bool next(std::string* out) {
    const size_t end = text_.find(';', at_);
    // A field without its ';' is a failure, not a last field. That is why the closing "0" of a
    // record is checked with rest_is instead of being read here.
    if (end == std::string_view::npos) return false;
    out->assign(text_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }
  bool number(int* out) {
    std::string s;
    return next(&s) && to_int(s, out);
  }
  // out is overwritten even when the field turns out not to be hex, and the position has moved
  // past it; callers give up on the record then.
  bool hex(std::string* out) { return next(out) && is_hex(*out); }
  // n characters as they are, ';' included.
  bool take(size_t n, std::string* out) {
    // at_ never passes the end of the text, so the subtraction cannot wrap. Comparing this way
    // round also avoids adding a large n to at_.
    if (text_.size() - at_ < n) return false;
    out->assign(text_.substr(at_, n));
    at_ += n;
    return true;
  }
  // Compares all that is left and does not advance, so extra fields at the end make a record
  // unreadable too.
  bool rest_is(std::string_view last) const { return text_.substr(at_) == last; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Reads "class;instance;level;" and, when asked, "id;name;" after it. With both,
// "CItem;3;0;1a;root;" gives class CItem, instance 3, level 0, id 1a and name root. A failure
// leaves the object partly filled.
bool read_object(Fields& f, bool with_id_and_name, RecordObject* o) {
  if (!f.next(&o->cls) || !f.number(&o->instance) || !f.number(&o->level)) return false;
  return !with_id_and_name || (f.hex(&o->id) && f.next(&o->name));
}

// Splits n fields off the right of text: fields[0] is the leftmost of them.
bool split_tail(std::string_view text, size_t n, std::string_view* head,
                std::vector<std::string_view>* fields) {
  // Working from the right is needed because the value text in front may hold ';' itself. With n =
  // 2, "${int/x/5/}#;1a;0" gives the fields "1a" and "0" and the head "${int/x/5/}#". The results
  // are views into text.
  fields->assign(n, std::string_view());
  for (size_t i = n; i-- > 0;) {
    const size_t at = text.rfind(';');
    if (at == std::string_view::npos) return false;
    (*fields)[i] = text.substr(at + 1);
    text = text.substr(0, at);
  }
  *head = text;
  return true;
}

// --- value texts ---------------------------------------------------------------------

class ValueReader {
 public:
  explicit ValueReader(std::string_view text) : text_(text) {}

  // "$" items "#"; nested: members named without their declarations.
  bool items(bool top, std::string* out) {
    // Nesting as deep as a record is long would run the reader out of stack;
    // no class of a program nests its values this deep.
    if (depth_ == kMaxDepth || !eat('$')) return false;
    // The depth comes back down whether the read worked or not, because value() may carry on after
    // a failed nested read.
    ++depth_;
    const bool read = members(top, out);
    --depth_;
    return read;
  }

  bool at_end() const { return at_ == text_.size(); }

 private:
  bool eat(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool up_to(char c, std::string* out) {
    const size_t end = text_.find(c, at_);
    if (end == std::string_view::npos) return false;
    out->assign(text_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }

  // The items after the "$" and the "#" that ends them.
  bool members(bool top, std::string* out) {
    // Joins the items with ", ": "${int/n/5/}{CPoint/p/${int/x/1/}{int/y/2/}#/}#" reads as "int n
    // = 5, CPoint p = {x = 1, y = 2}". out is set only once the closing '#' has been found.
    std::string joined;
    while (at_ < text_.size() && text_[at_] == '{') {
      std::string item;
      // The local string hides the method of the same name, hence this->.
      if (!this->item(top, &item)) return false;
      if (!joined.empty()) joined += ", ";
      joined += item;
    }
    if (!eat('#')) return false;
    *out = joined;
    return true;
  }

  bool item(bool top, std::string* out) {
    std::string decl, name, value;
    if (!eat('{') || !up_to('/', &decl) || !up_to('/', &name)) return false;
    if (!this->value(&value)) return false;
    // A declaration of blanks only becomes empty: find_first_not_of then returns npos, and erase
    // removes everything.
    decl.erase(0, decl.find_first_not_of(' '));
    std::string head = top ? decl : "";
    if (!name.empty()) head += (head.empty() ? "" : " ") + name;
    // An item without a value shows its head alone, and one without a head its value alone. An
    // empty class value does not count as empty here, as it arrives as "{}".
    if (value.empty()) {
      *out = head;
    } else {
      *out = head.empty() ? value : head + " = " + value;
    }
    return true;
  }

  // A class value in braces, or the plain text up to the item's "/}".
  bool value(std::string* out) {
    const size_t start = at_;
    std::string nested;
    if (at_ < text_.size() && text_[at_] == '$' && items(false, &nested) && eat('/') && eat('}')) {
      *out = "{" + nested + "}";
      return true;
    }
    // The nested attempt may have consumed part of the text before it failed. Going back to the
    // start lets a plain value that merely begins with '$' be read whole.
    at_ = start;
    const size_t end = text_.find("/}", at_);
    if (end == std::string_view::npos) return false;
    out->assign(text_.substr(at_, end - at_));
    at_ = end + 2;
    return true;
  }

  static constexpr int kMaxDepth = 64;
  std::string_view text_;
  size_t at_ = 0;
  int depth_ = 0;
};

// Null for a type outside 0 to 6; call() then prints the number instead of a word.
const char* creation_word(int type) {
  static const char* const kWords[] = {"unknown", "heap",      "stack",    "static",
                                       "member",  "temporary", "base part"};
  return type >= 0 && type < 7 ? kWords[type] : nullptr;
}

// Cuts at the last separator of either kind; a path without one is returned unchanged.
std::string base_name(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// A text of several lines on one: ", " between the lines, blanks squeezed.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      // The blanks before the line break are already gone, so a line that ends in ',' gets only a
      // blank. "a,\nb" and "a\n\nb" both become "a, b".
      out += !out.empty() && out.back() == ',' ? " " : ", ";
    } else if (c != ' ' || (!out.empty() && out.back() != ' ')) {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string unreadable(const Event& e, const std::string& reason) {
  return "(" + e.name + " record not readable: " + reason + ": \"" + e.fields + "\")";
}

}  // namespace

// --- records -----------------------------------------------------------------------------

bool parse_call_record(const std::string& name, const std::string& fields, CallRecord* out,
                       std::string* error) {
  *out = CallRecord();
  // Only these two carry an ancestor between source and target. mInfo_ifs does not, although its
  // name ends the same way.
  const bool ifs = name == "create_ifs" || name == "copycreate_ifs";
  Fields f(fields);
  if (!read_object(f, true, &out->source)) return fail(error, "source object fields");
  if (ifs) {
    out->ancestor.emplace();
    if (!read_object(f, false, &*out->ancestor)) return fail(error, "ancestor fields");
  }
  if (!read_object(f, true, &out->target)) return fail(error, "target object fields");
  if (!f.next(&out->function)) return fail(error, "function name");
  // The arguments may contain ';', so their length comes first, as six characters with no ';'
  // after them. "000005a;b;c;" gives the length 5 and the arguments "a;b;c".
  std::string digits;
  int length = 0;
  // "-00001" would pass to_int, so a negative length is refused before the cast to size_t could
  // turn it into a huge one.
  if (!f.take(6, &digits) || !to_int(digits, &length) || length < 0) {
    return fail(error, "argument length");
  }
  if (!f.take(static_cast<size_t>(length), &out->arguments)) return fail(error, "arguments cut short");
  std::string empty;
  // take() stops right behind the arguments, so an empty field here proves that the length
  // matched: the next character is the ';'.
  if (!f.next(&empty) || !empty.empty()) return fail(error, "no ';' after the arguments");
  if (!f.hex(&out->message_id) || !f.hex(&out->function_id) || !f.number(&out->creation_type) ||
      !f.hex(&out->thread_id) || !f.rest_is("0")) {
    return fail(error, "message, function, creation type and thread fields");
  }
  return true;
}

bool parse_return_record(const std::string& name, const std::string& fields, ReturnRecord* out,
                         std::string* error) {
  *out = ReturnRecord();
  // mRet_delete puts class, instance and level of the deleted object before the thread id and the
  // closing "0", which makes five tail fields instead of two.
  const bool deleting = name == "mRet_delete";
  std::string_view head;
  std::vector<std::string_view> tail;
  if (!split_tail(fields, deleting ? 5 : 2, &head, &tail) || tail.back() != "0") {
    return fail(error, "thread fields");
  }
  if (!is_hex(tail[tail.size() - 2])) return fail(error, "thread id");
  // Counted from the back, the thread id has the same place in both forms; the views point into
  // fields, so it is copied.
  out->thread_id.assign(tail[tail.size() - 2]);
  if (deleting) {
    out->deleted.emplace();
    out->deleted->cls.assign(tail[0]);
    if (!to_int(tail[1], &out->deleted->instance) || !to_int(tail[2], &out->deleted->level)) {
      return fail(error, "deleted object fields");
    }
  }
  // The size test comes first because substr(head.size() - 3) would throw on a shorter head. Only
  // the two ends are checked here; returned() reads the inside and reports it separately when that
  // fails.
  if (head.size() < 3 || head.substr(0, 2) != "${" || head.substr(head.size() - 3) != "/}#") {
    return fail(error, "value text");
  }
  out->value.assign(head);
  return true;
}

std::optional<std::string> readable_values(const std::string& text) {
  ValueReader reader(text);
  std::string out;
  // Text left over after the closing '#' makes the whole unreadable. "$#" is readable and gives an
  // empty string, which callers must keep apart from nullopt.
  if (!reader.items(true, &out) || !reader.at_end()) return std::nullopt;
  return out;
}

// --- the transcript ------------------------------------------------------------------------

const Transcript::RecordRow Transcript::kRecords[] = {
    {"mInfo", &Transcript::call},
    {"mInfo_ifs", &Transcript::call},
    {"mInfo_ofs", &Transcript::call},
    {"mInfo_nfs", &Transcript::call},
    {"create", &Transcript::call},
    {"copycreate", &Transcript::call},
    {"create_ifs", &Transcript::call},
    {"copycreate_ifs", &Transcript::call},
    {"mRet", &Transcript::returned},
    {"mRet_delete", &Transcript::returned},
    {"delete", &Transcript::deleted},
    {"reparent", &Transcript::reparented},
    {"mark_object", &Transcript::marked},
    {"sourceline", &Transcript::sourceline},
    {"information", &Transcript::text},
    {"dorvout", &Transcript::text},
    {"error", &Transcript::text},
    {"globals_list", &Transcript::text},
    {"autos_list", &Transcript::text},
    {"expanded_data", &Transcript::text},
    {"showview", &Transcript::text},
    {"hideview", &Transcript::text},
    {"break", &Transcript::brk},
};

// created_where may be empty; call() then leaves the creation point out of its lines.
Transcript::Transcript(CreatedWhere created_where) : created_where_(std::move(created_where)) {}

std::vector<std::string> Transcript::batch(const EventBatch& batch, const std::string& error) {
  std::vector<std::string> lines;
  for (const Event& e : batch.events) {
    std::vector<std::string> more = record(e);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  // The error follows the events, so the records decoded before the batch broke off are still
  // shown.
  if (!error.empty()) lines.push_back(indent() + "(batch not readable: " + error + ")");
  return lines;
}

std::vector<std::string> Transcript::record(const Event& event) {
  std::vector<std::string> lines;
  for (const RecordRow& row : kRecords) {
    if (event.name == row.name) {
      (this->*row.render)(event, lines);
      return lines;
    }
  }
  // An unknown name leaves depth_ alone, so the lines after it keep their indent.
  lines.push_back(indent() + "(record \"" + event.name + "\" not known: \"" + event.fields + "\")");
  return lines;
}

std::string Transcript::exception(const std::string& text) const {
  // "id,function," and the monitor's text.
  const size_t first = text.find(',');
  // Without a first comma the second search is skipped and npos is carried on, so one test covers
  // both. "1f,main,stopped, twice" gives "exception: stopped, twice", as only the first two commas
  // separate.
  const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos || !is_hex(std::string_view(text).substr(0, first))) {
    return "exception (not readable): " + one_line(text);
  }
  return "exception: " + one_line(text.substr(second + 1));
}

std::string Transcript::run_start(const std::string& text) {
  // State is cleared before parsing, so a new run starts at the left margin with no old names even
  // when the reply is unreadable. The text is that of the "create" message, not of the "create"
  // record that call() renders.
  depth_ = 0;
  names_.clear();
  Fields f(text);
  std::string skip;
  for (int i = 0; i < 5; ++i) {
    if (!f.next(&skip)) return "(create reply not readable: \"" + text + "\")";
  }
  RecordObject global;
  if (!read_object(f, true, &global)) return "(create reply not readable: \"" + text + "\")";
  return "run starts: " + object_text(global);
}

std::string Transcript::indent() const { return std::string(2 * static_cast<size_t>(depth_), ' '); }

std::string Transcript::object_text(const RecordObject& o) const {
  // The global object is known by class or name and is shown without an instance number.
  if (o.cls == "[Global]" || o.name == "[Global]") return "[Global]";
  std::string text = (o.cls.empty() ? "?" : o.cls) + " " + std::to_string(o.instance);
  std::string name = o.name;
  // Records such as delete and reparent carry no name, so the one remembered for this class and
  // instance is used. CItem 3 remembered as "root" is shown as CItem 3 "root"; with the name
  // "CItem_3" or "NotSet" it is just CItem 3.
  if (name.empty()) {
    auto known = names_.find({o.cls, o.instance});
    if (known != names_.end()) name = known->second;
  }
  // A name made of class and instance says nothing more.
  if (!name.empty() && name != "NotSet" && name != o.cls + "_" + std::to_string(o.instance)) {
    text += " \"" + name + "\"";
  }
  return text;
}

void Transcript::remember(const RecordObject& o) {
  // An empty name must not wipe out a known one. A later name replaces the earlier, and deletion
  // does not remove the entry, so a record after it still finds the name.
  if (!o.name.empty()) names_[{o.cls, o.instance}] = o.name;
}

std::string Transcript::where(const std::string& id) const {
  // Calls back for the creation point and waits for the answer while the batch is being rendered.
  // The caller checks that created_where_ is set, since calling an empty function would throw.
  std::optional<Reply> reply = created_where_(id);
  if (!reply) return "at ? (no reply to created_where)";
  if (reply->name != "created_in") return "at ? (" + reply->text + ")";
  Fields f(reply->text);
  std::string file_id, path;
  int line = 0;
  // A created_in text of "1a;src\main.cpp;42;0" gives "at main.cpp:42".
  if (!f.hex(&file_id) || !f.next(&path) || !f.number(&line) || !f.rest_is("0")) {
    return "at ? (created_in not readable: \"" + reply->text + "\")";
  }
  return "at " + base_name(path) + ":" + std::to_string(line);
}

namespace {

std::string call_text(const CallRecord& r) {
  // Arguments that do not read are shown raw, so the function's name and the rest of the line are
  // kept.
  std::optional<std::string> arguments = readable_values(r.arguments);
  return r.function + "(" + (arguments ? *arguments : "arguments not readable: " + r.arguments) + ")";
}

}  // namespace

void Transcript::call(const Event& e, std::vector<std::string>& out) {
  CallRecord r;
  std::string error;
  const bool parsed = parse_call_record(e.name, e.fields, &r, &error);
  // Unreadable or not, a call is entered: its return comes all the same.
  const std::string at = indent();
  ++depth_;
  if (!parsed) {
    out.push_back(at + unreadable(e, error));
    return;
  }
  // Names are stored before any text is made, so this line can already use them for an ancestor,
  // which comes without a name.
  remember(r.source);
  remember(r.target);
  // The four mInfo names end here; the four names containing "create" go on to the creation line.
  if (e.name.find("create") == std::string::npos) {
    out.push_back(at + "call " + object_text(r.source) + " -> " + object_text(r.target) + ": " + call_text(r));
    return;
  }
  std::string line = at + (e.name.rfind("copy", 0) == 0 ? "copy " : "create ") + object_text(r.target);
  const char* type = creation_word(r.creation_type);
  line += type ? std::string(" (") + type + ")" : " (creation type " + std::to_string(r.creation_type) + ")";
  // The parent is the ancestor where the record has one, otherwise the source object.
  line += ", parent " + object_text(r.ancestor ? *r.ancestor : r.source);
  if (created_where_) line += ", " + where(r.target.id);
  out.push_back(line + ": " + call_text(r));
}

void Transcript::returned(const Event& e, std::vector<std::string>& out) {
  // Lowered before anything is written, so the return lines up with its call, and before parsing,
  // so an unreadable return closes its call too. A return without a recorded call stays at 0: a
  // negative depth would become a huge indent in indent().
  if (depth_ > 0) --depth_;
  ReturnRecord r;
  std::string error;
  if (!parse_return_record(e.name, e.fields, &r, &error)) {
    out.push_back(indent() + unreadable(e, error));
    return;
  }
  // A void return such as "${void//0/}#" comes out of the reader as "void = 0".
  std::optional<std::string> value = readable_values(r.value);
  // The formatter writes a void function's value as 0: there is none.
  if (value == "void = 0") value = "void";
  std::string line = indent() + "return";
  if (!value) {
    line += " (value not readable: " + r.value + ")";
  } else if (!value->empty()) {
    line += " " + *value;
  }
  // The deleted object has no name field, so its name comes from names_ when an earlier call
  // record gave one.
  if (r.deleted) line += ", " + object_text(*r.deleted) + " deleted";
  out.push_back(line);
}

void Transcript::deleted(const Event& e, std::vector<std::string>& out) {
  Fields f(e.fields);
  RecordObject o;
  // Class, instance and level are followed directly by the closing "0"; depth_ stays as it is,
  // since no return belongs to this record.
  if (!read_object(f, false, &o) || !f.rest_is("0")) {
    out.push_back(indent() + unreadable(e, "class, instance and level"));
    return;
  }
  out.push_back(indent() + "delete " + object_text(o));
}

void Transcript::reparented(const Event& e, std::vector<std::string>& out) {
  Fields f(e.fields);
  RecordObject o, parent;
  // Two objects without id and name, one after the other: first the one that moves, then its new
  // parent.
  if (!read_object(f, false, &o) || !read_object(f, false, &parent) || !f.rest_is("0")) {
    out.push_back(indent() + unreadable(e, "object and new parent"));
    return;
  }
  out.push_back(indent() + "reparent " + object_text(o) + " to " + object_text(parent));
}

void Transcript::marked(const Event& e, std::vector<std::string>& out) {
  Fields f(e.fields);
  RecordObject o;
  // No level here, and no closing "0" either: the record must end right after the ';' of the
  // instance.
  if (!f.next(&o.cls) || !f.number(&o.instance) || !f.rest_is("")) {
    out.push_back(indent() + unreadable(e, "class and instance"));
    return;
  }
  out.push_back(indent() + "mark " + object_text(o));
}

void Transcript::sourceline(const Event& e, std::vector<std::string>& out) {
  Fields f(e.fields);
  std::string file_id, file;
  int line = 0;
  RecordObject o;
  // The object has only class and instance, so read_object, which wants a level, does not fit.
  // "1a;src\a.cpp;12;CItem;3;0" gives "line a.cpp:12 of CItem 3".
  if (!f.hex(&file_id) || !f.next(&file) || !f.number(&line) || !f.next(&o.cls) ||
      !f.number(&o.instance) || !f.rest_is("0")) {
    out.push_back(indent() + unreadable(e, "file, line and object"));
    return;
  }
  out.push_back(indent() + "line " + base_name(file) + ":" + std::to_string(line) + " of " + object_text(o));
}

void Transcript::text(const Event& e, std::vector<std::string>& out) {
  // The record's name serves as the label, except that dorvout is shown as "output". The fields
  // are free text and are not split at ';'.
  const std::string word = e.name == "dorvout" ? "output" : e.name;
  out.push_back(indent() + word + ": " + one_line(e.fields));
}

void Transcript::brk(const Event& e, std::vector<std::string>& out) {
  // A break has no fields; if some do arrive they are shown raw instead of being dropped.
  out.push_back(indent() + (e.fields.empty() ? "break" : unreadable(e, "fields after a break")));
}

}  // namespace monclient
