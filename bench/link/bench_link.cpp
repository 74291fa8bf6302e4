// bench_link MONITOR ECHO [ROUNDS]: the round trip of a query (poke, its
// acknowledgement and the reply) through the monitor, against the same
// round trip through a minimal DDE echo server, in one run. Prints both
// means and their ratio, the ratio also as the line "figure NAME RATIO"
// that scripts/bench collects.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/query_race.h"
#include "tests/wine/common/winetest.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_link MONITOR ECHO [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2000;
  bench::QueryServer servers[2];
  servers[0].label = "monitor";
  servers[1].label = "echo";
  const std::string programs[2] = {winetest::windows_path(argv[1]), winetest::windows_path(argv[2])};
  for (int i = 0; i < 2; ++i) {
    servers[i].command = "configure";
    servers[i].text = "[ExFC,on]";
    if (!bench::start_server(servers[i], "bench_link", programs[i])) return 1;
  }
  if (!bench::race(servers, 20, rounds, "bench_link")) return 1;
  for (bench::QueryServer& server : servers) {
    server.client.terminate();
    bench::finish_server(server);
  }

  double monitor_us = 1e6 * servers[0].mean_seconds();
  double echo_us = 1e6 * servers[1].mean_seconds();
  std::printf("query round trip over %ld queries each\n", servers[0].queries);
  std::printf("  monitor: %8.1f us\n", monitor_us);
  std::printf("  echo:    %8.1f us\n", echo_us);
  std::printf("  ratio monitor/echo: %.3f\n", monitor_us / echo_us);
  std::printf("figure link.round_trip %.3f\n", monitor_us / echo_us);
  return 0;
}
