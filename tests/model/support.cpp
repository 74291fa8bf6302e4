/*
 * Backs the model tests with fakes that record their calls, small file helpers and a fixture that
 * builds program models by hand. A global environment moves the process into a temporary directory
 * before the first test, so relative names such as error.lst stay inside it. SetUp then empties
 * the fault log and the fake reader, makes the fixture's fake memory the current target and
 * creates a model that uses the fixture's options word and fakes. The builder methods hang
 * modules, functions, classes and lines on that model. TearDown and make_model both end the run
 * first, so the breakpoint set is destroyed while the model still exists.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "monitor/model/reply.h"

namespace fs = std::filesystem;

// --- fakes of the core ---------------------------------------------------------------

bool FakeUplink::confirm_removal(PatternList& broken) {
  // The list is turned into text at the moment of the question, so tests can check it after the
  // list has changed.
  ReplyBuffer reply;
  broken.list(reply.writer());
  questions.emplace_back(reply.str());
  return answer;
}

void FakeUplink::sourceline_event(SourceFile* file, LineEntry* entry) {
  events.push_back("sourceline:" + (file ? file->name : std::string("?")) + ":" +
                   std::to_string(entry ? entry->line : 0));
}

// An unregistered path leaves out untouched but still reports success, like a scan that found
// nothing. Each call is recorded, which lets tests count scans.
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
    // Two random words keep test processes that run at the same time out of each other's
    // directories.
    std::random_device random;
    std::ostringstream name;
    name << "model_test_" << std::hex << random() << random();
    dir_ = fs::temp_directory_path() / name.str();
    fs::create_directories(dir_);
    // Saved before the change, because TearDown must step out of the directory before it can
    // remove it.
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
  fs::path old_;
};

::testing::Environment* const private_directory = ::testing::AddGlobalTestEnvironment(new PrivateDirectory);

}  // namespace

// A missing file reads as an empty string, so callers cannot tell it from an empty file.
std::string read_text_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");  // text mode: the same lines in both builds
  if (f == nullptr) return {};
  std::string out;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

void write_text_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // A failed ASSERT returns from this function only; the calling test runs on.
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::string fault_log() { return read_text_file("error.lst"); }
void clear_fault_log() { std::remove("error.lst"); }

std::string golden_path(const std::string& name) { return std::string(MODEL_GOLDEN_DIR) + "/" + name; }

// An update run writes the file and then falls through to the comparison, so it also proves that
// the file can be read back. Both directions are binary to keep line ends exact.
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
  FakeReader::get().clear();
  set_current_target(&target);
  make_model(ModelSettings{});
}

void ModelTest::TearDown() {
  end_run();
  model_.reset();
  set_current_target(nullptr);
}

// The old model is dropped before the new one is built. Any options pointer in the argument is
// replaced by the fixture's own.
void ModelTest::make_model(ModelSettings settings) {
  end_run();
  model_.reset();
  settings.options = &options;
  model_ = fresh_model(settings, ModelServices{&uplink, &objects, &scanner});
}

Module* ModelTest::module(const char* name, bool codeview) {
  Module* m = model().adopt(new Module);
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
  // A declared-only method carries its class in the name, as in "Shape::area@1003"; other
  // functions are stored as "area@1003".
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
  // A function that is only declared stays out of the function table and the module, and is
  // reached through its class alone.
  if (!(flags & kFnDeclaredOnly)) {
    EXPECT_EQ(model().functions().insert(f), 0) << stored;
    f->set_module(m);
    if (m != nullptr) m->functions.append(f);
  }
  return f;
}

ClassDescriptor* ModelTest::klass(const char* name, std::uint32_t size, std::uint32_t type_index) {
  // Index 0 asks for a class type made in the fake reader from the name and size.
  if (type_index == 0) type_index = types().class_type(name, size);
  auto* c = new ClassDescriptor(name, size, type_index);
  c->non_virtual_size = static_cast<std::int32_t>(size);
  c->base_size = 0;
  EXPECT_EQ(model().classes().insert(c), 0) << name;
  return c;
}

BaseClass* ModelTest::base(ClassDescriptor* derived, ClassDescriptor* b, std::int32_t offset, bool is_virtual) {
  // A null b gives a record named "Missing" without a class, for a base whose class is unknown.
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
  // Not attached to anything yet; the caller places it.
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

// Each call appends a new segment, even for a number the file already has. Entries are added in
// the order given, without sorting.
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
  // The fixture owns the set; the model gets only a plain pointer to it.
  set = std::make_unique<BreakpointSet>(buckets);
  model().set_breakpoint_set(set.get());
  return *set;
}

void ModelTest::end_run() { set.reset(); }
