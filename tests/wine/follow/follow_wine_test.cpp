// What monitor_cv tells of a followed run of the real debuggees: objects
// created, named and deleted, the deletion warnings, references through
// pointer members, base parts of the diamond, exceptions, and the calls of
// the main thread only.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;
using monclient::Event;
using Fields = std::vector<std::string>;

std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

Fields split(const std::string& text) {
  Fields out;
  size_t start = 0;
  for (size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1)
    out.push_back(text.substr(start, semi - start));
  out.push_back(text.substr(start));
  return out;
}

// Fields of the call records with two object groups.
enum CallField { kTargetClass = 5, kTargetInstance = 6, kTargetId = 8, kTargetName = 9, kFunction = 10,
                 kCreationType = 14 };

// Called while a batch waits: queries may be sent.
using AtBatch = std::function<void(monclient::Client&, const std::vector<Event>&)>;

struct Followed {
  std::vector<Event> records;  // of every batch of the run, in order
  std::string exception;       // the exception's text
  std::vector<std::string> after_exception;
  bool completed = false;
  std::optional<DWORD> exit_code;
};

// Loads program (after the configure text, when given), answers every
// notification with "run" until the first run has completed, then unloads.
Followed follow(MonitorRun& run, const std::string& program, const AtBatch& at_batch = nullptr,
                const std::string& configure = "") {
  monclient::Client& client = run.client();
  Followed f;
  if (!configure.empty()) {
    std::optional<monclient::Message> reply = client.query("configure", configure);
    EXPECT_TRUE(reply && reply->name == "configured");
  }
  EXPECT_EQ(client.poke("load", program), 0x8000);
  while (std::optional<monclient::Message> m = client.next_message(30000)) {
    if (!f.exception.empty()) f.after_exception.push_back(m->name);
    if (m->name == "completed") {
      f.completed = true;
      EXPECT_EQ(client.poke("unload", ""), 0x8000);
      break;
    }
    if (m->events) {
      EXPECT_EQ(m->batch_error, "");
      f.records.insert(f.records.end(), m->batch.events.begin(), m->batch.events.end());
      if (at_batch) at_batch(client, m->batch.events);
    }
    if (m->name == "exception") f.exception = m->text;
    if (client.poke("run", "") != 0x8000) break;
  }
  f.exit_code = client.wait_exit(20000);
  return f;
}

std::vector<Fields> records_named(const Followed& f, const std::string& name) {
  std::vector<Fields> out;
  for (const Event& e : f.records)
    if (e.name == name) out.push_back(split(e.fields));
  return out;
}

std::vector<Fields> creations_of(const Followed& f, const std::string& cls) {
  std::vector<Fields> out;
  for (const char* record : {"create", "copycreate"})
    for (const Fields& r : records_named(f, record))
      if (r[kTargetClass] == cls) out.push_back(r);
  return out;
}

size_t count_texts(const Followed& f, const std::string& name, const std::string& prefix) {
  size_t n = 0;
  for (const Event& e : f.records) n += e.name == name && e.fields.rfind(prefix, 0) == 0;
  return n;
}

// --- dbg_objects -------------------------------------------------------------------------

TEST(Objects, HeapObjectsAreCreatedNamedAndDeletedAndAReusedAddressIsANewObject) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  std::string p_created_in;
  Followed f = follow(run, debuggee("dbg_objects.cv.exe"), [&](monclient::Client& client, const std::vector<Event>& batch) {
    for (const Event& e : batch) {
      Fields r = split(e.fields);
      if (e.name != "create" || r[kTargetName] != "p") continue;
      std::optional<monclient::Message> reply = client.query("created_where", r[kTargetId]);
      if (reply) p_created_in = reply->name + ":" + reply->text;
    }
  });
  EXPECT_TRUE(f.completed);
  std::vector<Fields> points = creations_of(f, "Point");
  std::vector<Fields> p, q;
  for (const Fields& r : points) {
    if (r[kTargetName] == "p") p.push_back(r);
    if (r[kTargetName] == "q") q.push_back(r);
  }
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(q.size(), 1u);
  // A heap object, made by the global function's call.
  EXPECT_EQ(p[0][0], "[Global]");
  EXPECT_EQ(p[0][kFunction], "Point::Point");
  EXPECT_EQ(p[0][kCreationType], "1");
  EXPECT_NE(p[0][kTargetInstance], q[0][kTargetInstance]) << "q at p's address is another object";
  const std::string where = "\\objects_main.cpp;43;0";
  EXPECT_EQ(p_created_in.substr(0, p_created_in.find(':')), "created_in");
  ASSERT_GE(p_created_in.size(), where.size());
  EXPECT_EQ(p_created_in.substr(p_created_in.size() - where.size()), where) << p_created_in;
  // Both end in their destructors' returns.
  size_t p_deleted = 0, q_deleted = 0;
  for (const Fields& r : records_named(f, "mRet_delete")) {
    p_deleted += r[1] == "Point" && r[2] == p[0][kTargetInstance];
    q_deleted += r[1] == "Point" && r[2] == q[0][kTargetInstance];
  }
  EXPECT_EQ(p_deleted, 1u);
  EXPECT_EQ(q_deleted, 1u);
  // Automatic, static and copied objects are named by their variables.
  std::vector<std::string> named;
  for (const Fields& r : points) named.push_back(r[kTargetName] + "/" + r[kCreationType]);
  for (const char* expected : {"static_point/3", "outer/2", "inner/2", "innermost/2"})
    EXPECT_NE(std::find(named.begin(), named.end(), expected), named.end()) << expected;
  EXPECT_EQ(run.error_log().find("Failed to find breakpoint"), std::string::npos) << run.error_log();
}

TEST(Objects, DeletionsThatLeaveChildrenOrActiveMethodsAreTold) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  Followed f = follow(run, debuggee("dbg_objects.cv.exe"));
  EXPECT_TRUE(f.completed);
  // The parent goes before its heap child: kept as a zombie, and said so.
  EXPECT_EQ(count_texts(f, "dorvout", "object parent deleted with creation children : kid"), 1u);
  // Node::release deletes its own object, once per node of the list.
  EXPECT_EQ(count_texts(f, "dorvout", "Object node deleted whilst member function Node::release still on the stack"),
            4u);
  // The child outlives its parent and is deleted in its turn.
  size_t child_deleted = 0;
  for (const Fields& r : records_named(f, "mRet_delete")) child_deleted += r[1] == "Child";
  EXPECT_EQ(child_deleted, 1u);
  // The dog goes through its base pointer as one object.
  std::vector<Fields> dogs = creations_of(f, "Dog");
  ASSERT_EQ(dogs.size(), 1u);
  EXPECT_EQ(dogs[0][kTargetName], "pet");
  size_t dog_deleted = 0;
  for (const Fields& r : records_named(f, "mRet_delete")) dog_deleted += r[1] == "Dog";
  EXPECT_EQ(dog_deleted, 1u);
  EXPECT_EQ(count_texts(f, "dorvout", "Unrecognised this pointer value"), 0u);
}

TEST(Objects, PointerMembersAreReferencesToAndFromObjects) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  std::string to, from;
  Followed f = follow(run, debuggee("dbg_objects.cv.exe"), [&](monclient::Client& client, const std::vector<Event>& batch) {
    for (const Event& e : batch) {
      Fields r = split(e.fields);
      // While the owner's total is counted, four nodes hang off it.
      if (e.name != "mInfo" || r[kFunction] != "Owner::total" || !to.empty()) continue;
      std::optional<monclient::Message> reply = client.query("object_refs_to", r[kTargetId]);
      if (reply) to = reply->name + ":" + reply->text;
      reply = client.query("object_refs_from", r[kTargetId]);
      if (reply) from = reply->name + ":" + reply->text;
    }
  });
  EXPECT_TRUE(f.completed);
  size_t nodes = 0;
  for (size_t at = 0; (at = to.find(";Node;", at)) != std::string::npos; ++at) ++nodes;
  EXPECT_EQ(to.substr(0, to.find(':')), "object_refs_to_are") << to;
  EXPECT_EQ(nodes, 4u) << to;
  // The owner's first node is the last one added.
  EXPECT_EQ(from.substr(0, from.find(':')), "object_refs_from_are") << from;
  EXPECT_NE(from.find(";Node;4;"), std::string::npos) << from;
}

// Under full referencing an object a call's argument names, and that the
// call's object then holds through a pointer member, moves under its holder:
// each node linked after the one before it. Never its own ancestor (the owner
// that made the node).
TEST(Objects, UnderFullReferencingAHeldObjectMovesUnderItsHolder) {
  const struct {
    const char* configure;
    std::vector<std::string> moves;
  } cases[] = {{"", {}},
               {"[FRef,on]", {"Node;1;3;Node;2;2;0", "Node;2;3;Node;3;2;0", "Node;3;3;Node;4;2;0"}}};
  for (const auto& c : cases) {
    MonitorRun run;
    ASSERT_TRUE(run.connect()) << run.client().last_error();
    Followed f = follow(run, debuggee("dbg_objects.cv.exe"), nullptr, c.configure);
    EXPECT_TRUE(f.completed) << c.configure;
    std::vector<std::string> moves;
    for (const Event& e : f.records)
      if (e.name == "reparent") moves.push_back(e.fields);
    EXPECT_EQ(moves, c.moves) << c.configure;
  }
}

TEST(Objects, TheDiamondsBasePartsAreObjectsOfTheirOwnOnlyWhenAsked) {
  const struct {
    const char* what;
    const char* configure;
    size_t parts;
  } cases[] = {{"base parts in their object", "", 0}, {"base parts of their own", "[HiddenArguments,off]", 1}};
  for (const auto& c : cases) {
    MonitorRun run;
    ASSERT_TRUE(run.connect()) << run.client().last_error();
    Followed f = follow(run, debuggee("dbg_objects.cv.exe"), nullptr, c.configure);
    EXPECT_TRUE(f.completed) << c.what;
    EXPECT_EQ(creations_of(f, "Drive").size(), 1u) << c.what;
    for (const char* part : {"Device", "Reader", "Writer"}) {
      std::vector<Fields> made = creations_of(f, part);
      EXPECT_EQ(made.size(), c.parts) << c.what << " " << part;
      for (const Fields& r : made) EXPECT_EQ(r[kCreationType], "6") << part;
    }
  }
}

// The heap objects of dbg_objects under each monitor (monitor_pdb reads the
// image and its database staged side by side): each is named after the
// variable its new-statement assigns, and find_class, given the function of
// its creation, answers the class's declaration in the source.
class HeapObjects : public ::testing::TestWithParam<const char*> {};

// The line of "class NAME" in the header at path.
int declaration_line(const std::string& path, const std::string& name) {
  std::string header = winetest::read_file(path).value_or("");
  int line = 1;
  for (size_t at = 0; at < header.size(); ++line) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    const std::string text = header.substr(at, end - at);
    if (text.rfind("class " + name, 0) == 0 && text.find_first_of(" {:") == 5 &&
        text.find_first_of(" {:", 6) == 6 + name.size())
      return line;
    at = end + 1;
  }
  return 0;
}

TEST_P(HeapObjects, AreNamedAfterTheirVariablesAndTheirClassesFoundInTheSource) {
  const std::string monitor = GetParam();
  MonitorRun run(monitor == "monitor_cv" ? linktest::monitor_cv() : linktest::monitor_pdb());
  std::string program = debuggee("dbg_objects.cv.exe");
  if (monitor == "monitor_pdb") {
    for (const char* file : {"dbg_objects.pdb.exe", "dbg_objects.pdb"})
      ASSERT_TRUE(CopyFileA(debuggee(file).c_str(), run.path(file).c_str(), FALSE)) << file;
    program = run.path("dbg_objects.pdb.exe");
  }
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  // The class look-up follows objects.cpp's #include along the source path.
  std::optional<monclient::Message> path_set =
      run.client().query("set_zspath", winetest::windows_path(DEBUGGEE_SOURCES));
  ASSERT_TRUE(path_set.has_value());
  std::vector<std::string> heap;                // class/name of each, in order
  std::vector<std::pair<std::string, std::string>> classes;  // class, find_class's answer
  Followed f = follow(run, program, [&](monclient::Client& client, const std::vector<Event>& batch) {
    for (const Event& e : batch) {
      Fields r = split(e.fields);
      if (e.name != "create" || r[kCreationType] != "1") continue;
      heap.push_back(r[kTargetClass] + "/" + r[kTargetName]);
      const bool asked = std::any_of(classes.begin(), classes.end(),
                                     [&](const auto& c) { return c.first == r[kTargetClass]; });
      if (asked) continue;
      // The creating function's id is the fourth field from the right.
      std::optional<monclient::Message> reply = client.query("find_class", r[r.size() - 4]);
      classes.emplace_back(r[kTargetClass], reply ? reply->name + ":" + reply->text : "(no reply)");
    }
  });
  EXPECT_TRUE(f.completed);
  const std::vector<std::string> expected = {"Point/p",     "Point/q",     "Dog/pet",       "Node/node", "Node/node",
                                             "Node/node",   "Node/node",   "Parent/parent", "Child/kid"};
  EXPECT_EQ(heap, expected);
  ASSERT_EQ(classes.size(), 5u);
  const std::string header = winetest::join_path(winetest::windows_path(DEBUGGEE_SOURCES), "objects.h");
  for (const auto& [name, answer] : classes) {
    const int line = declaration_line(header, name);
    ASSERT_NE(line, 0) << name;
    EXPECT_EQ(answer, "found_class:0;" + header + ";" + std::to_string(line) + ";0") << name;
  }
  EXPECT_EQ(run.error_log().find("Failed to find breakpoint"), std::string::npos) << run.error_log();
}

INSTANTIATE_TEST_SUITE_P(Monitors, HeapObjects, ::testing::Values("monitor_cv", "monitor_pdb"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// --- faults ----------------------------------------------------------------------------------

TEST(Faults, AnExceptionNamesItsFunctionModuleAndLineAndTheRunCompletes) {
  const struct {
    const char* program;
    const char* function;
    const char* text;
  } cases[] = {
      {"dbg_access.cv.exe", "poke", "Program exception \nin function: poke\nmodule: access.obj line: 12"},
      {"dbg_divzero.cv.exe", "divide", "Program exception \nin function: divide\nmodule: divzero.obj line: 7"},
  };
  for (const auto& c : cases) {
    MonitorRun run;
    ASSERT_TRUE(run.connect()) << run.client().last_error();
    Followed f = follow(run, debuggee(c.program));
    const size_t second_comma = f.exception.find(',', f.exception.find(',') + 1);
    ASSERT_NE(second_comma, std::string::npos) << c.program << ": " << f.exception;
    EXPECT_NE(f.exception.substr(0, f.exception.find(',')), "0") << "the crashed call's message";
    EXPECT_EQ(f.exception.substr(f.exception.find(',') + 1, second_comma - f.exception.find(',') - 1), c.function);
    EXPECT_EQ(f.exception.substr(second_comma + 1), c.text) << c.program;
    EXPECT_EQ(f.after_exception, std::vector<std::string>{"completed"}) << c.program;
    ASSERT_TRUE(f.exit_code.has_value());
    EXPECT_EQ(*f.exit_code, 0u);
  }
}

// --- threads ---------------------------------------------------------------------------------

TEST(Threads, OnlyTheMainThreadsCallsAreFollowed) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  Followed f = follow(run, debuggee("dbg_threads.cv.exe"));
  EXPECT_TRUE(f.completed);
  size_t bumps = 0;
  for (const Fields& r : records_named(f, "mInfo")) {
    if (r[kFunction] != "Tally::bump") continue;
    ++bumps;
    EXPECT_EQ(r[r.size() - 2], "0") << "the main thread's";
    EXPECT_NE(r[11].find("{long/amount/1/}"), std::string::npos) << "the worker bumps by 2";
  }
  EXPECT_EQ(bumps, 20u);
  // The worker's hits were stepped over: the program's total is whole.
  std::vector<Fields> returns = records_named(f, "mRet");
  bool sixty = false;
  for (const Fields& r : returns) sixty = sixty || r[0] == "${long//60/}#";
  EXPECT_TRUE(sixty) << "Tally::value returns 60";
}

}  // namespace
