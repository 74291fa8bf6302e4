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

// Runs the real monitor on dbg_objects and checks that the user's choices take effect: excluded
// classes, stops, saved filter databases and list replies. A run follows one protocol: poke
// "load", answer each message with "run", and after "completed" poke "unload" and wait for the
// exit. Choices are made at the "loaded" message, before the program is allowed to go on.
// follow_objects and stops_of carry a run to its end, while load_objects leaves it at that wait
// for tests that only ask questions. A poke is accepted when it returns 0x8000.
std::string debuggee(const std::string& name) {
  return winetest::join_path(winetest::windows_path(DEBUGGEES_DIR), name);
}

// The tenth field of a call record names its function.
std::string function_of(const std::string& fields) {
  size_t at = 0;
  // Steps past ten semicolons, so the text returned is what follows the tenth:
  // "a;b;c;d;e;f;g;h;i;j;Point::sum;x" gives "Point::sum". A record with fewer semicolons gives
  // "".
  for (int field = 0; field < 10; ++field) {
    at = fields.find(';', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  // Without a closing semicolon find returns npos, and substr then takes the rest of the string.
  return fields.substr(at, fields.find(';', at) - at);
}

// Sends a query and answers a question about broken patterns with "1" (the
// pattern goes); the query's reply name, "" when none came.
std::string ask(monclient::Client& client, const std::string& name, const std::string& text) {
  if (client.poke(name, text) != 0x8000) return "";
  // Loops because the question can come more than once before the real reply. A timeout or a
  // refused poke ends it with "", which no expected reply name equals.
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(20000);
    if (!m) return "";
    if (m->name != "broken_REs_are") return m->name;
    if (client.poke("continue", "1") != 0x8000) return "";
  }
}

// Counts from one run. all includes of_point, and completed stays false if the messages stopped
// before the program's end.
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
  // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
  EXPECT_EQ(client.poke("load", debuggee("dbg_objects.cv.exe")), 0x8000);
  while (std::optional<monclient::Message> m = client.next_message(30000)) {
    if (m->name == "completed") {
      calls.completed = true;
      EXPECT_EQ(client.poke("unload", ""), 0x8000);
      // Leaves before the "run" at the bottom of the loop, which has no place after "unload".
      break;
    }
    // Runs before the "run" poke below, so the choices are in force before the program continues.
    if (m->name == "loaded") at_loaded(client);
    if (m->events) {
      for (const monclient::Event& e : m->batch.events) {
        const std::string function = function_of(e.fields);
        // An event without a function name is not a call and is left out of both counts.
        if (function.empty()) continue;
        ++calls.all;
        // Tests for a prefix and adds 1 or 0, so "Point::sum" counts and "Polygon::sum" does not.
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
    // The block ends this monitor before the cases below start their own.
    MonitorRun run;
    ASSERT_TRUE(run.connect()) << run.client().last_error();
    whole = follow_objects(run, [](monclient::Client&) {});
  }
  ASSERT_TRUE(whole.completed);
  ASSERT_GT(whole.of_point, 0u);
  // Other classes must have calls too, or the test could not tell losing Point from losing
  // everything.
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
        // The file has to exist before the query names it. The text sent becomes "@" followed by
        // its path.
        run.put("names.lst", c.list);
        text += run.path("names.lst");
      }
      std::vector<std::string> replies;
      Calls calls = follow_objects(run, [&](monclient::Client& client) {
        replies.push_back(ask(client, "exclude_classes", text));
        // Sent at the same wait as the exclusion, so no call is made in between and the counts
        // must equal those of the whole run.
        if (included_again) replies.push_back(ask(client, "include_classes", text));
      });
      EXPECT_TRUE(calls.completed);
      std::vector<std::string> expected{"classes_excluded"};
      if (included_again) expected.push_back("classes_included");
      EXPECT_EQ(replies, expected);
      if (included_again) {
        // Exact equality relies on dbg_objects making the same calls in each run.
        EXPECT_EQ(calls.of_point, whole.of_point);
        EXPECT_EQ(calls.all, whole.all);
      } else {
        EXPECT_EQ(calls.of_point, 0u);
        // Guards against an exclusion that silences the whole program.
        EXPECT_GT(calls.all, 0u);
      }
    }
  }
}

}  // namespace

namespace {

// "id;name;" pairs of a list reply, then "0": the id of the first name that
// ends with the given text, "" when none does.
std::string id_named(const std::string& list, const std::string& ending) {
  // A field is kept only if a semicolon follows it, so the closing "0" drops out:
  // "3;a.cpp;7;src\\b.cpp;0" gives 3, a.cpp, 7 and src\\b.cpp, and the ending "b.cpp" returns "7".
  std::vector<std::string> fields;
  for (size_t at = 0, end; (end = list.find(';', at)) != std::string::npos; at = end + 1)
    fields.push_back(list.substr(at, end - at));
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& name = fields[i + 1];
    // Compares endings because the listed name may have something in front, such as a folder. The
    // size test keeps the subtraction from wrapping on short names.
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return fields[i];
  }
  return "";
}

// One entry for each break event of a run, in order. source holds the reply's name and text joined
// by ":", or "none" when no reply came.
struct Stop {
  std::string information;  // the batch's last information before its break
  std::string source;       // the reply to "source on"
};

// Loads dbg_objects, sets a stop at the "loaded" wait with the query that
// make_stop gives, and follows the run to its end: the stops, in order.
std::vector<Stop> stops_of(MonitorRun& run,
                           const std::function<std::pair<std::string, std::string>(monclient::Client&)>& make_stop,
                           std::string& stop_reply) {
  monclient::Client& client = run.client();
  std::vector<Stop> stops;
  EXPECT_EQ(client.poke("load", debuggee("dbg_objects.cv.exe")), 0x8000);
  while (std::optional<monclient::Message> m = client.next_message(30000)) {
    if (m->name == "completed") {
      EXPECT_EQ(client.poke("unload", ""), 0x8000);
      break;
    }
    if (m->name == "loaded") {
      // The source folder is set before the run goes on, so that the "source" queries made at
      // later stops can use it.
      EXPECT_TRUE(client.query("set_zspath", winetest::windows_path(DEBUGGEE_SOURCES)).has_value());
      const std::pair<std::string, std::string> stop = make_stop(client);
      std::optional<monclient::Message> reply = client.query(stop.first, stop.second);
      // Written only at "loaded". If that message never comes, the caller's string stays empty and
      // its comparison fails.
      stop_reply = reply ? reply->name : "none";
    }
    if (m->events) {
      // Starts empty for each batch, so a break without an information event before it in the same
      // batch shows up as an empty string.
      std::string information;
      for (const monclient::Event& e : m->batch.events) {
        if (e.name == "information") information = e.fields;
        if (e.name != "break") continue;
        // Asked while the program still stands at the break; the "run" below would move it on.
        std::optional<monclient::Message> source = client.query("source", "on");
        stops.push_back({information, source ? source->name + ":" + source->text : "none"});
      }
    }
    if (client.poke("run", "") != 0x8000) break;
  }
  EXPECT_TRUE(client.wait_exit(20000).has_value());
  return stops;
}

TEST(Stops, ASourceLineStopStopsTheRunAtItsLineOnce) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  std::string reply;
  std::vector<Stop> stops = stops_of(run, [](monclient::Client& client) {
    std::optional<monclient::Message> files = client.query("list_files");
    EXPECT_TRUE(files.has_value());
    // An empty id is reported here, and the query then goes out without one, so the reply check
    // fails as well.
    const std::string file = id_named(files ? files->text : "", "objects_main.cpp");
    EXPECT_FALSE(file.empty()) << (files ? files->text : "");
    // The first delete of the heap object.
    return std::make_pair(std::string("set_sl_bp"), file + ";45;1;");
  }, reply);
  EXPECT_EQ(reply, "sl_bp_set");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].information, "stopping on file objects_main.cpp line 45");
}

// The second field chooses the entry (1) or the return (0).
TEST(Stops, AFunctionStopStopsTheRunAtEachCallOrReturn) {
  const struct {
    const char* fields;
    const char* information;  // the start of each stop's
    const char* where;        // in the position shown there
  } cases[] = {
      {";1;1;", "stopping on call [[Global] -> ", "\\objects.cpp;24;Point;"},
      // After the return the program stands in its caller.
      {";0;1;", "stopping on return [[Global] <- ", "source_on:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    MonitorRun run;
    ASSERT_TRUE(run.connect()) << run.client().last_error();
    std::string reply;
    std::vector<Stop> stops = stops_of(run, [&](monclient::Client& client) {
      std::optional<monclient::Message> functions = client.query("list_functions_matching_RE", "Point::sum");
      EXPECT_TRUE(functions.has_value());
      const std::string function = id_named(functions ? functions->text : "", "Point::sum");
      EXPECT_FALSE(function.empty()) << (functions ? functions->text : "");
      // fields begins with a semicolon, so an id of 12 gives "12;1;1;" for the entry and "12;0;1;"
      // for the return.
      return std::make_pair(std::string("set_function_bp"), function + c.fields);
    }, reply);
    // stop_reply is filled in during the run, so it can be checked only after stops_of has
    // returned.
    EXPECT_EQ(reply, "function_bp_set");
    // Point::sum is called fifteen times, on eleven objects.
    EXPECT_EQ(stops.size(), 15u);
    for (const Stop& s : stops) {
      EXPECT_EQ(s.information.rfind(c.information, 0), 0u) << s.information;
      // " Point::sum]" is 12 characters long, from the space to the bracket, so this compares the
      // end of the text and leaves the part before it open.
      EXPECT_EQ(s.information.substr(s.information.size() - 12), " Point::sum]") << s.information;
      EXPECT_NE(s.source.find(c.where), std::string::npos) << s.source;
    }
  }
}

// Loads dbg_objects and answers its notifications until the "loaded" wait.
void load_objects(monclient::Client& client) {
  // The fatal checks return from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_EQ(client.poke("load", debuggee("dbg_objects.cv.exe")), 0x8000);
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(60000);
    ASSERT_TRUE(m.has_value()) << "no \"loaded\"";
    // An "error" message ends the wait at once and shows its text, instead of being answered with
    // "run".
    ASSERT_NE(m->name, "error") << m->text;
    if (m->name == "loaded") return;
    ASSERT_EQ(client.poke("run", ""), 0x8000);
  }
}

void unload(monclient::Client& client) {
  ASSERT_EQ(client.poke("unload", ""), 0x8000);
  std::optional<DWORD> code = client.wait_exit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

// Every list of the user's choices, one reply a line.
std::string choice_lists(monclient::Client& client) {
  // The order is fixed and each line carries its query, so two calls can be compared as whole
  // strings. Lists asked with "0" and with "1" stay apart that way.
  const std::pair<const char*, const char*> lists[] = {
      {"list_excluded_classes", ""}, {"list_excluded_functions", "0"}, {"list_excluded_functions", "1"},
      {"list_excluded_modules", "0"}, {"list_excluded_modules", "1"}, {"list_class_REs", ""},
      {"list_function_REs", ""},     {"list_module_REs", ""},         {"list_function_bps", ""},
      {"list_sl_bps", ""},
  };
  std::string text;
  for (const auto& [name, argument] : lists) {
    std::optional<monclient::Message> reply = client.query(name, argument);
    text += std::string(name) + " " + argument + " -> " + (reply ? reply->name + ":" + reply->text : "none") + "\n";
  }
  return text;
}

TEST(FilterDatabase, ASavedDatabaseOpensInAFreshMonitorWithTheSameLists) {
  MonitorRun first;
  ASSERT_TRUE(first.connect()) << first.client().last_error();
  monclient::Client& client = first.client();
  ASSERT_NO_FATAL_FAILURE(load_objects(client));
  // Taken before any choice is made, to prove later that the choices changed the lists.
  const std::string fresh = choice_lists(client);
  std::optional<monclient::Message> files = client.query("list_files");
  ASSERT_TRUE(files.has_value());
  const std::string file = id_named(files->text, "objects_main.cpp");
  std::optional<monclient::Message> functions = client.query("list_functions_matching_RE", "Point::sum");
  ASSERT_TRUE(functions.has_value());
  const std::string function = id_named(functions->text, "Point::sum");
  // Mixes plain names, "$" patterns and both kinds of stop, so that the lists of classes,
  // functions, modules and stops have something to save.
  const std::pair<std::string, std::string> choices[] = {
      {"exclude_classes", "Point;"},         {"exclude_classes", "$Seg*"},
      {"exclude_functions", "$Owner::*"},    {"exclude_modules", "$*CALLS*"},
      {"set_function_bp", function + ";1;1;"}, {"set_sl_bp", file + ";45;1;"},
  };
  for (const auto& [name, text] : choices) {
    std::optional<monclient::Message> reply = client.query(name, text);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_NE(reply->name, "error") << name << " " << text << ": " << reply->text;
  }
  const std::string saved_as = first.path("choices.fdb");
  std::optional<monclient::Message> saved = client.query("fdb_save_as", saved_as);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->name, "fdb_saved_as");
  const std::string chosen = choice_lists(client);
  // Without this the comparison in the second monitor would also pass if no choice had been
  // recorded at all.
  EXPECT_NE(chosen, fresh);
  // A missing reply becomes an empty message, so the comparison fails instead of reading an
  // optional that holds nothing.
  EXPECT_EQ(client.query("fdb_name").value_or(monclient::Message{}).text, saved_as);
  // The saved file's contents are kept, to be compared after the failed save below.
  const std::string database = first.file("choices.fdb");
  ASSERT_FALSE(database.empty());

  // A save that cannot open its file loses neither the choices nor the
  // database saved before.
  std::optional<monclient::Message> failed =
      client.query("fdb_save_as", winetest::join_path(first.path("no-such-dir"), "x.fdb"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->name, "error");
  EXPECT_EQ(choice_lists(client), chosen);
  EXPECT_EQ(first.file("choices.fdb"), database);
  ASSERT_NO_FATAL_FAILURE(unload(client));

  // first stays in scope although its monitor has been unloaded, because choices.fdb lies in its
  // folder and is opened from here.
  MonitorRun second;
  ASSERT_TRUE(second.connect()) << second.client().last_error();
  ASSERT_NO_FATAL_FAILURE(load_objects(second.client()));
  std::optional<monclient::Message> opened = second.client().query("fdb_open", saved_as);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->name, "fdb_opened") << opened->text;
  // The whole text must match, including the stops, which were set through ids looked up in the
  // first monitor.
  EXPECT_EQ(choice_lists(second.client()), chosen);
  EXPECT_EQ(second.client().query("fdb_name").value_or(monclient::Message{}).text, saved_as);
  ASSERT_NO_FATAL_FAILURE(unload(second.client()));
}

// The list and lookup commands at the "loaded" wait, against a transcript
// with the program's folders as "<dir>".
TEST(Transcripts, TheListsAtTheLoadedWaitAreTheGoldenOnes) {
  MonitorRun run;
  ASSERT_TRUE(run.connect()) << run.client().last_error();
  monclient::Client& client = run.client();
  ASSERT_NO_FATAL_FAILURE(load_objects(client));
  const std::pair<const char*, const char*> queries[] = {
      {"list_modules", ""},           {"list_files", ""},
      {"list_classes", ""},           {"list_classes_matching_RE", "P*"},
      {"list_functions_matching_RE", "Point::*"}, {"list_modules_matching_RE", "*"},
      {"functions_count", "*"},       {"list_class_REs", ""},
      {"list_excluded_classes", ""},  {"fdb_name", ""},
  };
  std::string transcript;
  for (const auto& [name, argument] : queries) {
    std::optional<monclient::Message> reply = client.query(name, argument);
    ASSERT_TRUE(reply.has_value()) << name;
    // Each query is written with its argument above the reply, so a difference in the transcript
    // can be traced to the command that caused it.
    transcript += std::string(name) + " " + argument + "\n" +
                  linktest::seen(*reply, winetest::windows_path(DEBUGGEES_DIR)) + "\n";
  }
  const std::optional<std::string> golden = winetest::read_file(GOLDEN_LOADED);
  ASSERT_TRUE(golden.has_value()) << GOLDEN_LOADED;
  // Not fatal, so on a mismatch the lines below still write the transcript out for comparison and
  // unload the program.
  EXPECT_EQ(transcript, *golden);
  if (transcript != *golden) winetest::write_file(run.path("loaded.transcript"), transcript);
  ASSERT_NO_FATAL_FAILURE(unload(client));
}

}  // namespace
