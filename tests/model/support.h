// What the model's tests share: a fake type reader (fake_reader.cpp, linked
// only where no real reader is), fakes of the core's services, a fake
// debuggee memory and a small model builder over the creation operations
// that the readers use.
#pragma once

#include "monitor/reader/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/model.h"
#include "monitor/model/services.h"
#include "tests/inferior/fake_memory.h"
#include "tests/model/fresh_model.h"
#include "monitor/inferior/target_access.h"

// --- the fake reader ---------------------------------------------------------------

struct FakeType {
  int kind = kKindNone;
  unsigned size = 0;
  std::string decl;
  std::uint32_t next = 0;
  std::string classname;
  bool has_classname = false;
  int startbit = -1;
  int numberbits = -1;
  std::map<std::int32_t, std::string> enums;
};

class FakeReader {
 public:
  static FakeReader& get();
  // What reader_build answers: the tests may switch the build.
  static ReaderBuild& build();
  void clear();
  // A new type record from 0x1000 on.
  std::uint32_t add(const FakeType& t);
  const FakeType* find(std::uint32_t index) const;
  FakeType& at(std::uint32_t index) { return types_[index]; }

  // Common types, made on first use.
  std::uint32_t int_type();
  std::uint32_t char_type();
  std::uint32_t char_pointer();
  std::uint32_t void_type();
  std::uint32_t pointer_to(std::uint32_t to, const std::string& decl, int kind = kKindFarPointer);
  std::uint32_t class_type(const std::string& name, unsigned size = 0);

  int queries = 0;

 private:
  std::map<std::uint32_t, FakeType> types_;
  std::uint32_t next_ = 0x1000;
  std::map<std::string, std::uint32_t> common_;
};

// --- fakes of the core ---------------------------------------------------------------

class FakeUplink : public ModelUplink {
 public:
  void error(const char* text) override { errors.emplace_back(text); }
  bool confirm_removal(PatternList& broken) override;
  void sourceline_event(SourceFile* file, LineEntry* entry) override;
  void information_event(const char* text) override { events.push_back(std::string("information:") + text); }
  void break_event() override { events.emplace_back("break"); }
  void warning_event(int number, const char* text) override {
    events.push_back("warning " + std::to_string(number) + ":" + text);
  }

  std::vector<std::string> errors;
  std::vector<std::string> events;
  std::vector<std::string> questions;  // the "broken_REs_are" texts asked
  bool answer = true;
};

class FakeObjects : public ObjectIndex {
 public:
  bool is_object_of_class(std::uint32_t address, const ClassDescriptor* cls) override {
    auto it = objects.find(address);
    return it != objects.end() && it->second == cls;
  }
  std::map<std::uint32_t, const ClassDescriptor*> objects;
};

class FakeScanner : public SourceScanner {
 public:
  bool new_statement_scan(const char* path, std::vector<NewStatement>& out) override;
  bool classname_search(const char* path, const char* class_name, std::string& file, int& line) override;
  std::map<std::string, std::vector<NewStatement>> statements;  // by path
  std::vector<std::string> scanned;
};

// --- files ----------------------------------------------------------------------------

// The "error.lst" of this test process (each test runs in a directory of
// its own); empty when there is none.
std::string fault_log();
void clear_fault_log();
std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);
// The directory of the golden files.
std::string golden_path(const std::string& name);
// Compares text with a golden file (MONITOR_UPDATE_GOLDEN=1 rewrites it).
void expect_golden(const std::string& name, const std::string& text);

// --- the fixture ----------------------------------------------------------------------

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fixture's model again, made afresh with these settings (the options
  // word and the fakes of the core are the fixture's).
  void make_model(ModelSettings settings);

  // Builder over the readers' creation operations.
  Module* module(const char* name, bool codeview = true);
  // A function "name@hex" of m at offset with length; with a class, a method.
  Function* function(Module* m, const char* name, std::uint32_t type_index, std::uint32_t offset,
                     std::uint16_t length, ClassDescriptor* cls = nullptr, std::uint32_t flags = 0);
  ClassDescriptor* klass(const char* name, std::uint32_t size, std::uint32_t type_index = 0);
  BaseClass* base(ClassDescriptor* derived, ClassDescriptor* b, std::int32_t offset, bool is_virtual = false);
  MemberVariable* member(ClassDescriptor* c, const char* name, std::uint32_t type, std::uint32_t offset);
  Auto* variable(const char* name, std::uint32_t type, std::int32_t frame_offset, bool hidden = false);
  SourceFile* file(Module* m, const char* name, const char* recorded = nullptr);
  SegmentLines* lines(SourceFile* f, std::vector<std::pair<std::uint32_t, std::int32_t>> entries,
                      std::uint16_t segment_number = 0, std::uint16_t section = 1);
  BreakpointSet& start_run(std::int32_t buckets = 64);
  void end_run();

  ProgramModel& model() { return *model_; }
  FakeReader& types() { return FakeReader::get(); }

  FakeTargetMemory memory;
  TargetAccess target{&memory};
  FakeUplink uplink;
  FakeObjects objects;
  FakeScanner scanner;
  std::uint32_t options = 0;
  std::unique_ptr<BreakpointSet> set;

 private:
  std::unique_ptr<ProgramModel> model_;
};
