// The fake type reader of the model's tests (support.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor/reader/reader.h"
#include "support.h"

// --- the fake reader ---------------------------------------------------------------

FakeReader& FakeReader::get() {
  // One instance for the whole process: the cv_ functions below take no reader argument and have
  // to find the types here. Types therefore outlive a test until clear() is called.
  static FakeReader reader;
  return reader;
}

void FakeReader::clear() {
  types_.clear();
  // Has to go together with types_. A remembered index for "int" would otherwise name a type that
  // is gone, or a different one once the numbers are given out again.
  common_.clear();
  next_ = 0x1000;
  queries = 0;
}

std::uint32_t FakeReader::add(const FakeType& t) {
  // Indexes count up from 0x1000 and are not reused before the next clear().
  std::uint32_t index = next_++;
  types_[index] = t;
  return index;
}

const FakeType* FakeReader::find(std::uint32_t index) const {
  auto it = types_.find(index);
  return it == types_.end() ? nullptr : &it->second;
}

std::uint32_t FakeReader::int_type() {
  auto it = common_.find("int");
  // Common types are made once, so repeated calls give the same index.
  if (it != common_.end()) return it->second;
  FakeType t;
  t.kind = kKindInt;
  t.size = 4;
  t.decl = "int";
  return common_["int"] = add(t);
}

std::uint32_t FakeReader::char_type() {
  auto it = common_.find("char");
  if (it != common_.end()) return it->second;
  FakeType t;
  t.kind = kKindSignedChar;
  t.size = 1;
  t.decl = "char";
  return common_["char"] = add(t);
}

std::uint32_t FakeReader::void_type() {
  auto it = common_.find("void");
  if (it != common_.end()) return it->second;
  FakeType t;
  t.kind = kKindVoid;
  t.decl = "void";
  return common_["void"] = add(t);
}

std::uint32_t FakeReader::char_pointer() {
  auto it = common_.find("char *");
  if (it != common_.end()) return it->second;
  return common_["char *"] = pointer_to(char_type(), "char *");
}

std::uint32_t FakeReader::pointer_to(std::uint32_t to, const std::string& decl, int kind) {
  FakeType t;
  t.kind = kind;
  // A near pointer takes 2 bytes, the other pointer kinds 4.
  t.size = kind == kKindNearPointer ? 2 : 4;
  t.decl = decl;
  t.next = to;
  return add(t);
}

std::uint32_t FakeReader::class_type(const std::string& name, unsigned size) {
  // Not remembered by name: two calls with the same name give two indexes, which the equality test
  // relies on.
  FakeType t;
  t.kind = kKindClass;
  t.size = size;
  t.decl = name;
  t.classname = name;
  t.has_classname = true;
  return add(t);
}

namespace {
const FakeType* ask(std::uint32_t index) {
  FakeReader& r = FakeReader::get();
  // Counts each question, even one about an unknown index, so that tests can see whether a handle
  // used its cache.
  ++r.queries;
  return r.find(index);
}
}  // namespace

int cv_load(std::FILE*, std::uint32_t) { return 1; }
void cv_post_process() {}
void cv_types_print() {}
unsigned cv_type_size(std::uint32_t index) {
  const FakeType* t = ask(index);
  return t ? t->size : 0;
}
int cv_type_startbit(std::uint32_t index) {
  const FakeType* t = ask(index);
  return t ? t->startbit : -1;
}
int cv_type_numberbits(std::uint32_t index) {
  const FakeType* t = ask(index);
  return t ? t->numberbits : -1;
}
char* cv_type_decl(std::uint32_t index, char* buffer, std::size_t size) {
  // Cuts the text to fit and always terminates it for a size above zero. An unknown index gives an
  // empty text.
  const FakeType* t = ask(index);
  std::snprintf(buffer, size, "%s", t ? t->decl.c_str() : "");
  // Points at the terminating zero, so a caller can append there.
  return buffer + std::strlen(buffer);
}
std::uint32_t cv_type_next_type_index(std::uint32_t index) {
  const FakeType* t = ask(index);
  return t ? t->next : 0;
}
const char* cv_type_classname(std::uint32_t index) {
  const FakeType* t = ask(index);
  // Null for types without a class name, such as int. The text belongs to the table and is gone
  // after clear().
  return t && t->has_classname ? t->classname.c_str() : nullptr;
}
const char* cv_type_enum_name(std::uint32_t index, std::int32_t value) {
  const FakeType* t = ask(index);
  if (t == nullptr) return nullptr;
  auto it = t->enums.find(value);
  return it == t->enums.end() ? nullptr : it->second.c_str();
}
int cv_type_ptype(std::uint32_t index) {
  const FakeType* t = ask(index);
  return t ? t->kind : kKindNone;
}
// The stored names of the tests are "name@hex": the name is the part before
// the last '@'.
char* cv_unmangle_ident(const char* stored_name) {
  std::string text = stored_name;
  // Searching from the end keeps an earlier '@': "a@b@10" gives "a@b". A name without one is
  // returned whole.
  std::size_t at = text.rfind('@');
  if (at != std::string::npos) text.resize(at);
  // The caller owns the result and has to release it with free().
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
// The older-layout entry points come from monitor_reader_null_borland.


ReaderBuild& FakeReader::build() {
  // Handed out by reference, so a test can change it. clear() does not reset it, and a change
  // lasts until it is set back.
  static ReaderBuild build{false, 0xFFFFFFFBu};
  return build;
}

const ReaderBuild& reader_build() { return FakeReader::build(); }
