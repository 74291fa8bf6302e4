// The scanner over the test debuggees' own sources, checked against the
// fixture writer's models of the programs built from them: every method is
// found where its code starts, every class where it is declared, and every
// new-statement lies on a line that has code. What the rules do not match is
// listed. Skipped when the win32 build has not made the fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "srcscan/srcscan.h"
#include "tests/util/support.h"
#include "util/futil.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

#ifndef SRCSCAN_FIXTURE_DIR
#define SRCSCAN_FIXTURE_DIR ""
#endif
#ifndef SRCSCAN_DEBUGGEE_SOURCES
#define SRCSCAN_DEBUGGEE_SOURCES ""
#endif

// A method's code may start a line or two below where its definition
// begins (a return type, a declarator over several lines).
constexpr int kLinesAbove = 2;
constexpr unsigned kForwardReference = 0x80;

// The searches that the rules do not match: methods declared const, classes
// with a macro between the keyword and the name, names with a namespace or
// an enclosing class.
const std::set<std::string> kMissedMethods = {
    "dbg_long Ticker::count",
    "dbg_loop Counter::total",
    "dbg_objects Animal::legs",
    "dbg_objects Animal::name",
    "dbg_objects Device::id",
    "dbg_objects Dog::legs",
    "dbg_objects Dog::tricks",
    "dbg_objects Drive::throughput",
    "dbg_objects Child::age",
    "dbg_objects Node::next",
    "dbg_objects Node::value",
    "dbg_objects Point::sum",
    "dbg_objects Polygon::perimeter",
    "dbg_objects Reader::read_rate",
    "dbg_objects Segment::length2",
    "dbg_objects Writer::write_speed",
    "dbg_objects zoo::Keeper::Badge::Badge",
    "dbg_objects zoo::Keeper::Badge::number",
    "dbg_objects zoo::Keeper::Keeper",
    "dbg_objects zoo::Keeper::feed",
    "dbg_objects zoo::Keeper::~Keeper",
    "dbg_shapes Shape::area",
    "dbg_shapes Shape::width",
    "dbg_shapes Square::area",
    "dbg_threads Tally::value",
};
// Searches that end at another shape: Owner::total is const, and the member
// initialiser "to(x2, y2)" of Segment's constructor, at depth 0 and followed
// by a brace, is a function whose name matches "total" over its own length.
const std::map<std::string, std::string> kFoundElsewhere = {
    {"dbg_objects Owner::total", "objects.cpp:141"},
};
const std::set<std::string> kMissedClasses = {
    "dbg_objects zoo::Keeper",
    "dbg_objects zoo::Keeper::Badge",
    "dbg_shapes Shape",
    "dbg_shapes Square",
};

const Json& member(const Json& v, const char* key) {
  static const Json none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}
const Json::array_t& items(const Json& v, const char* key) {
  static const Json::array_t none;
  const Json& m = member(v, key);
  return m.is_array() ? m.get_ref<const Json::array_t&>() : none;
}
std::string text(const Json& v, const char* key) {
  const Json& m = member(v, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}
std::int64_t integer(const Json& v, const char* key) {
  const Json& m = member(v, key);
  return m.is_number() ? m.get<std::int64_t>() : 0;
}

// The writer names files as the compiler saw them, with either separator.
std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Program {
  std::string name;
  Json model;
};

// The programs built from the debuggee sources. A model is parsed only when
// its text names one of them: the generated large program's model is big
// and names none.
std::vector<Program> programs(const std::set<std::string>& sources) {
  std::vector<Program> out;
  std::error_code error;
  const std::string suffix = ".model.json";
  for (const auto& entry : fs::directory_iterator(SRCSCAN_FIXTURE_DIR, error)) {
    std::string file = entry.path().filename().string();
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string bytes = testutil::read_file(entry.path().string());
    bool names_a_source = std::any_of(sources.begin(), sources.end(), [&](const std::string& source) {
      return bytes.find("\\\\" + source + "\"") != std::string::npos ||
             bytes.find("/" + source + "\"") != std::string::npos;
    });
    if (!names_a_source) continue;
    Json model = Json::parse(bytes, nullptr, false);
    if (!model.is_discarded()) out.push_back({file.substr(0, file.size() - suffix.size()), std::move(model)});
  }
  std::sort(out.begin(), out.end(), [](const Program& a, const Program& b) { return a.name < b.name; });
  return out;
}

struct Method {
  std::string file;  // base name
  std::string name;
  int first_line;
  bool operator<(const Method& o) const { return std::tie(file, name) < std::tie(o.file, o.name); }
};

// A method's file is the one whose line entries cover its code; its first
// line is the entry at its lowest address.
bool locate(const Json& module, const Json& function, Method& out) {
  std::int64_t start = integer(function, "offset");
  std::int64_t end = start + integer(function, "length");
  std::int64_t best = end;
  for (const Json& file : items(module, "files")) {
    for (const Json& segment : items(file, "segments")) {
      for (const Json& entry : items(segment, "lines")) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number() || !entry[1].is_number()) continue;
        std::int64_t at = entry[0].get<std::int64_t>();
        if (at >= start && at < best) {
          best = at;
          out.file = base_name(text(file, "name"));
          out.first_line = entry[1].get<int>();
        }
      }
    }
  }
  return best < end;
}

// The lines with code of each file of a program, by base name.
std::map<std::string, std::set<int>> code_lines(const Json& model) {
  std::map<std::string, std::set<int>> out;
  for (const Json& module : items(model, "modules"))
    for (const Json& file : items(module, "files"))
      for (const Json& segment : items(file, "segments"))
        for (const Json& entry : items(segment, "lines"))
          if (entry.is_array() && entry.size() == 2 && entry[1].is_number())
            out[base_name(text(file, "name"))].insert(entry[1].get<int>());
  return out;
}

struct Found {
  int result;
  std::string file;
  int line;
};

class DebuggeeSources : public testutil::TempDirTest {
 protected:
  // The sources are searched in a copy, so that the fault log lands here.
  void SetUp() override {
    TempDirTest::SetUp();
    clear_search_paths();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SRCSCAN_DEBUGGEE_SOURCES, error)) {
      std::string ext = entry.path().extension().string();
      if (ext == ".cpp" || ext == ".h") {
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
        sources_.insert(entry.path().filename().string());
      }
    }
    ASSERT_FALSE(sources_.empty()) << "no debuggee sources in " << SRCSCAN_DEBUGGEE_SOURCES;
  }
  void TearDown() override {
    clear_search_paths();
    TempDirTest::TearDown();
  }

  bool is_source(const std::string& file) const { return sources_.count(file) != 0; }

  // The module sources of a program that are debuggee sources.
  std::vector<std::string> module_sources(const Json& model) const {
    std::vector<std::string> out;
    for (const Json& module : items(model, "modules")) {
      std::string file = base_name(text(module, "source"));
      if (is_source(file)) out.push_back(file);
    }
    return out;
  }

  // Where a class of this last name is declared: "class" or "struct", any
  // one word, the name, then a base list, a body or the end of the line.
  bool declaration(const std::string& name, std::string& file, int& line) const {
    std::string last = name.substr(name.rfind(':') == std::string::npos ? 0 : name.rfind(':') + 1);
    std::regex shape("^\\s*(class|struct)\\s+(\\w+\\s+)?" + last + "\\s*(:[^:]|\\{|$)");
    for (const std::string& source : sources_) {
      std::ifstream in(source);
      std::string text;
      for (int n = 1; std::getline(in, text); ++n) {
        if (std::regex_search(text, shape)) {
          file = source;
          line = n;
          return true;
        }
      }
    }
    return false;
  }

  using Search = int (*)(const char*, const char*, const char**, std::uint16_t*);
  static Found ask(Search search, const std::string& file, const std::string& wanted) {
    const char* out = "";
    std::uint16_t line = 0;
    int result = search(file.c_str(), wanted.c_str(), &out, &line);
    return {result, out, line};
  }

  std::set<std::string> sources_;
};

TEST_F(DebuggeeSources, MethodsAreFoundWhereTheirCodeStarts) {
  std::vector<Program> all = programs(sources_);
  if (all.empty()) GTEST_SKIP() << "no fixtures in " << SRCSCAN_FIXTURE_DIR << " (build the win32 preset)";
  std::set<std::string> missed;
  std::map<std::string, std::string> elsewhere;
  int searched = 0;
  for (const Program& program : all) {
    std::set<Method> methods;
    for (const Json& module : items(program.model, "modules")) {
      for (const Json& function : items(module, "functions")) {
        Method m{"", text(function, "name"), 0};
        if (text(function, "class").empty() || !locate(module, function, m) || !is_source(m.file)) continue;
        methods.insert(m);
      }
    }
    for (const Method& m : methods) {
      ++searched;
      Found f = ask(srcscan::methodname_search, m.file, m.name);
      if (f.result == 0) {
        missed.insert(program.name + " " + m.name);
        continue;
      }
      if (f.file != m.file || f.line > m.first_line || f.line < m.first_line - kLinesAbove)
        elsewhere[program.name + " " + m.name] = f.file + ":" + std::to_string(f.line);
    }
  }
  EXPECT_GT(searched, 50);
  EXPECT_EQ(missed, kMissedMethods);
  EXPECT_EQ(elsewhere, kFoundElsewhere);
}

TEST_F(DebuggeeSources, ClassesAreFoundOnTheirDeclarationLine) {
  std::vector<Program> all = programs(sources_);
  if (all.empty()) GTEST_SKIP() << "no fixtures in " << SRCSCAN_FIXTURE_DIR << " (build the win32 preset)";
  std::set<std::string> missed;
  int searched = 0;
  for (const Program& program : all) {
    std::set<std::string> classes;
    for (const Json& type : items(program.model, "types")) {
      std::string leaf = text(type, "leaf");
      if ((leaf == "LF_CLASS" || leaf == "LF_STRUCTURE") && (integer(type, "property") & kForwardReference) == 0)
        classes.insert(text(type, "name"));
    }
    std::vector<std::string> starts = module_sources(program.model);
    for (const std::string& name : classes) {
      std::string file;
      int line = 0;
      // Classes of the system's headers are not the debuggees' to find.
      if (!declaration(name, file, line)) continue;
      SCOPED_TRACE(program.name + " " + name + " declared in " + file + ":" + std::to_string(line));
      ++searched;
      Found f{0, "", 0};
      for (const std::string& start : starts) {
        f = ask(srcscan::classname_search, start, name);
        if (f.result == 1) break;
      }
      if (f.result == 0) {
        missed.insert(program.name + " " + name);
        continue;
      }
      EXPECT_EQ(f.file, file);
      EXPECT_EQ(f.line, line);
    }
  }
  EXPECT_GT(searched, 15);
  EXPECT_EQ(missed, kMissedClasses);
}

TEST_F(DebuggeeSources, NewStatementsOfTheObjectsProgramLieOnCodeLines) {
  std::map<std::string, std::vector<std::pair<int, std::string>>> found;
  std::multiset<std::string> names;
  DllItem* head = dll_mkinit_head();
  for (const std::string& source : sources_) {
    if (source.rfind("objects", 0) != 0 || fs::path(source).extension() != ".cpp") continue;
    EXPECT_EQ(srcscan::new_statement_scan(source.c_str(), head), 1) << source;
    for (DllItem* item = dll_first(head); item != head; item = dll_next(item)) {
      auto* s = static_cast<srcscan::NewStatement*>(DLL_DATA(item));
      found[source].push_back({s->line, s->name});
      names.insert(s->name);
    }
    srcscan::free_new_statements(head);
  }
  dll_free(head);
  EXPECT_EQ(names, (std::multiset<std::string>{"kid", "node", "p", "parent", "pet", "q"}));

  std::vector<Program> all = programs(sources_);
  auto objects = std::find_if(all.begin(), all.end(), [](const Program& p) { return p.name == "dbg_objects"; });
  if (objects == all.end()) GTEST_SKIP() << "no fixtures in " << SRCSCAN_FIXTURE_DIR << " (build the win32 preset)";
  std::map<std::string, std::set<int>> lines = code_lines(objects->model);
  for (const auto& [file, statements] : found)
    for (const auto& [line, name] : statements) EXPECT_EQ(lines[file].count(line), 1u) << name << " at " << file << ":" << line;
}

}  // namespace
