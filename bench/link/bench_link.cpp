// bench_link MONITOR ECHO [ROUNDS]: the round trip of a query (poke, its
// acknowledgement and the reply) through the monitor, against the same
// round trip through a minimal DDE echo server, in one run. Prints both
// means and their ratio, the ratio also as the line "figure NAME RATIO"
// that scripts/bench collects.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/client/monclient.h"
#include "tests/wine/common/winetest.h"

namespace {

struct Server {
  const char* label = "";
  std::string program;
  monclient::Client client;
  std::string dir;
  double seconds = 0;
  long queries = 0;
};

bool round_trips(Server& server, int count, LARGE_INTEGER frequency) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    std::optional<monclient::Message> reply = server.client.query("configure", "[ExFC,on]");
    if (!reply) {
      std::fprintf(stderr, "bench_link: %s gave no reply\n", server.label);
      return false;
    }
  }
  QueryPerformanceCounter(&end);
  server.seconds += static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  server.queries += count;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_link MONITOR ECHO [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2000;
  Server servers[2];
  servers[0].label = "monitor";
  servers[0].program = winetest::windows_path(argv[1]);
  servers[1].label = "echo";
  servers[1].program = winetest::windows_path(argv[2]);
  for (Server& server : servers) {
    monclient::StartOptions options;
    options.program = server.program;
    server.dir = winetest::make_work_dir("bench");
    options.directory = server.dir;
    if (!server.client.connect(options)) {
      std::fprintf(stderr, "bench_link: %s: %s\n", server.label,
                   server.client.last_error().c_str());
      return 1;
    }
    if (!round_trips(server, 20, {})) return 1;  // warm-up, not counted
    server.seconds = 0;
    server.queries = 0;
  }

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Interleaved blocks, so that a slow stretch of the machine falls on both.
  const int blocks = 10;
  for (int b = 0; b < blocks; ++b) {
    for (Server& server : servers) {
      if (!round_trips(server, rounds / blocks > 0 ? rounds / blocks : 1, frequency)) return 1;
    }
  }
  for (Server& server : servers) {
    server.client.terminate();
    server.client.wait_exit(10000);
    winetest::remove_work_dir(server.dir);
  }

  double monitor_us = 1e6 * servers[0].seconds / servers[0].queries;
  double echo_us = 1e6 * servers[1].seconds / servers[1].queries;
  std::printf("query round trip over %ld queries each\n", servers[0].queries);
  std::printf("  monitor: %8.1f us\n", monitor_us);
  std::printf("  echo:    %8.1f us\n", echo_us);
  std::printf("  ratio monitor/echo: %.3f\n", monitor_us / echo_us);
  std::printf("figure link.round_trip %.3f\n", monitor_us / echo_us);
  return 0;
}
