// The user's choices on real runs of dbg_objects: classes excluded by name,
// by pattern and through a name-list file lose their calls in the run that
// follows, and including them again brings every call back.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/link/harness.h"

namespace {

using linktest::MonitorRun;

std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

// The tenth field of a call record names its function.
std::string function_of(const std::string& fields) {
  size_t at = 0;
  for (int field = 0; field < 10; ++field) {
    at = fields.find(';', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return fields.substr(at, fields.find(';', at) - at);
}

// Sends a query and answers a question about broken patterns with "1" (the
// pattern goes); the query's reply name, "" when none came.
std::string ask(monclient::Client& client, const std::string& name, const std::string& text) {
  if (client.poke(name, text) != 0x8000) return "";
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(20000);
    if (!m) return "";
    if (m->name != "broken_REs_are") return m->name;
    if (client.poke("continue", "1") != 0x8000) return "";
  }
}

struct Calls {
  size_t all = 0;
  size_t of_point = 0;  // of Point's member functions
  bool completed = false;
};

// Loads dbg_objects, calls at_loaded in the "loaded" wait, follows the run
// to its end and unloads.
Calls follow_objects(MonitorRun& run, const std::function<void(monclient::Client&)>& at_loaded) {
  monclient::Client& client = run.client();
  Calls calls;
  EXPECT_EQ(client.poke("load", debuggee("dbg_objects.cv.exe")), 0x8000);
  while (std::optional<monclient::Message> m = client.next_message(30000)) {
    if (m->name == "completed") {
      calls.completed = true;
      EXPECT_EQ(client.poke("unload", ""), 0x8000);
      break;
    }
    if (m->name == "loaded") at_loaded(client);
    if (m->events) {
      for (const monclient::Event& e : m->batch.events) {
        const std::string function = function_of(e.fields);
        if (function.empty()) continue;
        ++calls.all;
        calls.of_point += function.rfind("Point::", 0) == 0;
      }
    }
    if (client.poke("run", "") != 0x8000) break;
  }
  std::optional<DWORD> code = client.wait_exit(20000);
  EXPECT_TRUE(code.has_value());
  return calls;
}

TEST(Exclusions, ExcludedClassesLoseTheirCallsAndIncludingThemBringsThemBack) {
  Calls whole;
  {
    MonitorRun run;
    ASSERT_TRUE(run.connect()) << run.client().last_error();
    whole = follow_objects(run, [](monclient::Client&) {});
  }
  ASSERT_TRUE(whole.completed);
  ASSERT_GT(whole.of_point, 0u);
  ASSERT_GT(whole.all, whole.of_point);

  const struct {
    const char* what;
    const char* text;  // "@" stands for the name-list file
    const char* list;
  } cases[] = {
      {"by name", "Point;", ""},
      {"by pattern", "$Poi*", ""},
      {"from a file", "@", "Polygon;Point;Segment"},
  };
  for (const auto& c : cases) {
    for (bool included_again : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (included_again ? ", included again" : ", excluded"));
      MonitorRun run;
      ASSERT_TRUE(run.connect()) << run.client().last_error();
      std::string text = c.text;
      if (text == "@") {
        run.put("names.lst", c.list);
        text += run.path("names.lst");
      }
      std::vector<std::string> replies;
      Calls calls = follow_objects(run, [&](monclient::Client& client) {
        replies.push_back(ask(client, "exclude_classes", text));
        if (included_again) replies.push_back(ask(client, "include_classes", text));
      });
      EXPECT_TRUE(calls.completed);
      std::vector<std::string> expected{"classes_excluded"};
      if (included_again) expected.push_back("classes_included");
      EXPECT_EQ(replies, expected);
      if (included_again) {
        EXPECT_EQ(calls.of_point, whole.of_point);
        EXPECT_EQ(calls.all, whole.all);
      } else {
        EXPECT_EQ(calls.of_point, 0u);
        EXPECT_GT(calls.all, 0u);
      }
    }
  }
}

}  // namespace
