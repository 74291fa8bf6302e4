#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "monitor/model/reply.h"
#include "monitor/reader/reader.h"

namespace fs = std::filesystem;

// --- the fake reader ---------------------------------------------------------------

FakeReader& FakeReader::get() {
  static FakeReader reader;
  return reader;
}

void FakeReader::clear() {
  types_.clear();
  common_.clear();
  next_ = 0x1000;
  queries = 0;
}

std::uint32_t FakeReader::add(const FakeType& t) {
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
  t.size = kind == kKindNearPointer ? 2 : 4;
  t.decl = decl;
  t.next = to;
  return add(t);
}

std::uint32_t FakeReader::class_type(const std::string& name, unsigned size) {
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
  const FakeType* t = ask(index);
  std::snprintf(buffer, size, "%s", t ? t->decl.c_str() : "");
  return buffer + std::strlen(buffer);
}
std::uint32_t cv_type_next_type_index(std::uint32_t index) {
  const FakeType* t = ask(index);
  return t ? t->next : 0;
}
const char* cv_type_classname(std::uint32_t index) {
  const FakeType* t = ask(index);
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
  std::size_t at = text.rfind('@');
  if (at != std::string::npos) text.resize(at);
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
// The older-layout entry points come from monitor_reader_null_borland.

// --- fakes of the core ---------------------------------------------------------------

bool FakeUplink::confirm_removal(PatternList& broken) {
  ReplyBuffer reply;
  broken.list(reply.writer());
  questions.emplace_back(reply.str());
  return answer;
}

void FakeUplink::sourceline_event(SourceFile* file, LineEntry* entry) {
  events.push_back("sourceline:" + (file ? file->name : std::string("?")) + ":" +
                   std::to_string(entry ? entry->line : 0));
}

bool FakeScanner::new_statement_scan(const char* path, std::vector<NewStatement>& out) {
  scanned.emplace_back(path);
  auto it = statements.find(path);
  if (it != statements.end()) out = it->second;
  return true;
}

bool FakeScanner::classname_search(const char*, const char*, std::string&, int&) { return false; }

// --- files ----------------------------------------------------------------------------

namespace {

// Every test process works in a directory of its own: its fault log and the
// files it writes are its own.
class PrivateDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device random;
    std::ostringstream name;
    name << "model_test_" << std::hex << random() << random();
    dir_ = fs::temp_directory_path() / name.str();
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
  fs::path old_;
};

::testing::Environment* const private_directory = ::testing::AddGlobalTestEnvironment(new PrivateDirectory);

}  // namespace

std::string read_text_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");  // text mode: the same lines in both builds
  if (f == nullptr) return {};
  std::string out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

void write_text_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::string fault_log() { return read_text_file("error.lst"); }
void clear_fault_log() { std::remove("error.lst"); }

std::string golden_path(const std::string& name) { return std::string(MODEL_GOLDEN_DIR) + "/" + name; }

void expect_golden(const std::string& name, const std::string& text) {
  std::string path = golden_path(name);
  const char* update = std::getenv("MONITOR_UPDATE_GOLDEN");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), text) << "golden file " << name;
}

// --- the fixture ----------------------------------------------------------------------

void ModelTest::SetUp() {
  clear_fault_log();
  destroy_program_model();
  FakeReader::get().clear();
  model_settings() = ModelSettings{};
  model_settings().options = &options;
  model_services() = ModelServices{&uplink, &objects, &scanner};
  set_current_target(&target);
  ensure_program_model();
}

void ModelTest::TearDown() {
  end_run();
  destroy_program_model();
  set_current_target(nullptr);
  model_services() = ModelServices{};
  model_settings() = ModelSettings{};
}

Module* ModelTest::module(const char* name, bool codeview) {
  Module* m = new Module;
  m->name = name;
  m->compiler_kind = 1;
  if (codeview) m->flags |= kModCodeView;
  model().modules().insert(m);
  return m;
}

Function* ModelTest::function(Module* m, const char* name, std::uint32_t type_index, std::uint32_t offset,
                              std::uint16_t length, ClassDescriptor* cls, std::uint32_t flags) {
  Function* f = new Function;
  char stored[512];
  if (cls != nullptr && (flags & kFnDeclaredOnly))
    std::snprintf(stored, sizeof stored, "%s::%s@%x", cls->name.c_str(), name, type_index);
  else
    std::snprintf(stored, sizeof stored, "%s@%x", name, type_index);
  f->name = stored;
  f->offset = offset;
  f->length = length;
  f->section = 1;
  f->flags |= flags;
  if (cls != nullptr) {
    f->klass = cls;
    f->flags |= kFnMethod;
    cls->add_member_function(f);
  }
  if (!(flags & kFnDeclaredOnly)) {
    EXPECT_EQ(model().functions().insert(f), 0) << stored;
    f->set_module(m);
    if (m != nullptr) m->functions.append(f);
  }
  return f;
}

ClassDescriptor* ModelTest::klass(const char* name, std::uint32_t size, std::uint32_t type_index) {
  if (type_index == 0) type_index = types().class_type(name, size);
  auto* c = new ClassDescriptor(name, size, type_index);
  c->non_virtual_size = static_cast<std::int32_t>(size);
  c->base_size = 0;
  EXPECT_EQ(model().classes().insert(c), 0) << name;
  return c;
}

BaseClass* ModelTest::base(ClassDescriptor* derived, ClassDescriptor* b, std::int32_t offset, bool is_virtual) {
  auto* record = new BaseClass(b != nullptr ? b->name.c_str() : "Missing", is_virtual ? 1 : 0);
  record->offset = offset;
  record->cls = b;
  if (is_virtual && b != nullptr) {
    auto* v = new VirtualBaseClass(b);
    derived->add_virtual_base(v);
    record->virtual_base = v;
  }
  derived->add_base(record);
  return record;
}

MemberVariable* ModelTest::member(ClassDescriptor* c, const char* name, std::uint32_t type, std::uint32_t offset) {
  auto* m = new MemberVariable(name, offset, 0);
  m->type.set_index(type);
  c->add_member_variable(m);
  return m;
}

Auto* ModelTest::variable(const char* name, std::uint32_t type, std::int32_t frame_offset, bool hidden) {
  auto* a = new Auto;
  a->name = name;
  a->type.set_index(type);
  a->frame_offset = frame_offset;
  a->hidden = hidden ? 1 : 0;
  return a;
}

SourceFile* ModelTest::file(Module* m, const char* name, const char* recorded) {
  auto* f = new SourceFile(m, name, recorded);
  m->add_source_file(f);
  return f;
}

SegmentLines* ModelTest::lines(SourceFile* f, std::vector<std::pair<std::uint32_t, std::int32_t>> entries,
                               std::uint16_t segment_number, std::uint16_t section) {
  auto* s = new SegmentLines;
  s->segment_number = segment_number;
  s->section_index = section;
  for (auto& e : entries) s->add(e.first, e.second);
  f->lines.append_segment(s);
  return s;
}

BreakpointSet& ModelTest::start_run(std::int32_t buckets) {
  set = std::make_unique<BreakpointSet>(buckets);
  set_current_breakpoint_set(set.get());
  return *set;
}

void ModelTest::end_run() {
  set.reset();
  set_current_breakpoint_set(nullptr);
}
