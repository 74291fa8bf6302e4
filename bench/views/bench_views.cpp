// bench_views MONITOR ECHO PROGRAM [ROUNDS]: update_dataview of a range of
// the huge array of PROGRAM (dbg_globals) while its process stands still,
// poke to reply, against the echo server answering a reply of the same
// length, in one run. Prints both means and their ratio, the ratio also as
// the line "figure views.update_dataview RATIO".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/common/query_race.h"
#include "tests/wine/common/winetest.h"

namespace {

bool fail(const char* what) {
  std::fprintf(stderr, "bench_views: %s\n", what);
  return false;
}

// The view id in "0,id,0".
std::string query_id(const monclient::Message& m) { return m.text.substr(2, m.text.size() - 4); }

// Loads the program and waits where its process has started and stands
// still; then the view of the range of h_huge whose text is the longest
// that fits.
bool open_view(bench::QueryServer& monitor, const std::string& program) {
  monclient::Client& c = monitor.client;
  if (c.poke("load", program) != 0x8000) return fail("load was not taken");
  for (;;) {
    std::optional<monclient::Message> m = c.next_message(30000);
    if (!m) return fail("no notification");
    if (m->name == "information" && m->text == "running") break;
    if (c.poke("run", "") != 0x8000) return fail("run was not taken");
  }
  std::optional<monclient::Message> asked = c.query("expand", "5,1,h_huge,0");
  if (!asked || asked->name != "expand_query") return fail("h_huge asked for no range");
  const std::string id = query_id(*asked);
  std::optional<monclient::Message> all = c.query("expand_query_response", "0," + id + ",0,29999");
  if (!all || all->name != "expanded_data") return fail("no expansion of h_huge");
  // The index the room ran out at: the range ends before it.
  const size_t note = all->text.rfind("{long/h_huge[");
  if (note == std::string::npos) return fail("no last item");
  const int last = std::atoi(all->text.c_str() + note + 13) - 1;
  std::optional<monclient::Message> range =
      c.query("expand_query_response", "0," + id + ",0," + std::to_string(last));
  if (!range || range->text.find("Exceeded") != std::string::npos) return fail("the range does not fit");
  monitor.command = "update_dataview";
  monitor.text = id;
  monitor.length = range->text.size();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_views MONITOR ECHO PROGRAM [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 60;
  bench::QueryServer servers[2];
  servers[0].label = "monitor";
  servers[1].label = "echo";
  const std::string programs[2] = {winetest::windows_path(argv[1]), winetest::windows_path(argv[2])};
  for (int i = 0; i < 2; ++i)
    if (!bench::start_server(servers[i], "bench_views", programs[i])) return 1;
  if (!open_view(servers[0], winetest::windows_path(argv[3]))) return 1;
  const size_t length = servers[0].length;
  servers[1].command = "echo_text";
  servers[1].text = std::to_string(length);
  servers[1].length = length;
  if (!bench::race(servers, 2, rounds, "bench_views")) return 1;
  servers[0].client.poke("unload", "");
  servers[1].client.terminate();
  for (bench::QueryServer& server : servers) bench::finish_server(server);

  const double monitor_ms = 1e3 * servers[0].mean_seconds();
  const double echo_ms = 1e3 * servers[1].mean_seconds();
  std::printf("update_dataview of %zu bytes over %ld queries each\n", length, servers[0].queries);
  std::printf("  monitor: %8.3f ms\n", monitor_ms);
  std::printf("  echo:    %8.3f ms\n", echo_ms);
  std::printf("  ratio monitor/echo: %.3f\n", monitor_ms / echo_ms);
  std::printf("figure views.update_dataview %.3f\n", monitor_ms / echo_ms);
  return 0;
}
