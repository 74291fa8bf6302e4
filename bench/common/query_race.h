// A query's cost through the monitor against the same exchange with the
// test client's echo server, in one run: each started in a working folder
// of its own, warmed up, then timed in interleaved blocks so that a slow
// stretch of the machine falls on both.
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/client/monclient.h"
#include "tests/wine/common/winetest.h"

namespace bench {

struct QueryServer {
  const char* label = "";
  monclient::Client client;
  std::string dir;
  // The query timed, and the length its reply text must have (npos: any).
  std::string command;
  std::string text;
  std::size_t length = std::string::npos;
  double seconds = 0;
  long queries = 0;

  double mean_seconds() const { return queries > 0 ? seconds / queries : 0; }
};

// Starts program (a monitor, or the echo server) and connects to it.
inline bool start_server(QueryServer& server, const char* bench, const std::string& program) {
  monclient::StartOptions options;
  options.program = program;
  server.dir = winetest::make_work_dir("bench");
  options.directory = server.dir;
  if (server.client.connect(options)) return true;
  std::fprintf(stderr, "%s: %s: %s\n", bench, server.label, server.client.last_error().c_str());
  return false;
}

inline bool timed_queries(QueryServer& server, int count, const char* bench) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    std::optional<monclient::Message> reply = server.client.query(server.command, server.text, 60000);
    if (!reply || (server.length != std::string::npos && reply->text.size() != server.length)) {
      std::fprintf(stderr, "%s: %s gave no reply or another one\n", bench, server.label);
      return false;
    }
  }
  QueryPerformanceCounter(&end);
  server.seconds += static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  server.queries += count;
  return true;
}

// warm_up queries each, not counted; then rounds each, in ten blocks.
inline bool race(QueryServer (&servers)[2], int warm_up, int rounds, const char* bench) {
  for (QueryServer& server : servers) {
    if (!timed_queries(server, warm_up, bench)) return false;
    server.seconds = 0;
    server.queries = 0;
  }
  const int blocks = rounds >= 10 ? 10 : 1;
  for (int b = 0; b < blocks; ++b) {
    for (QueryServer& server : servers) {
      if (!timed_queries(server, rounds / blocks > 0 ? rounds / blocks : 1, bench)) return false;
    }
  }
  return true;
}

// After the server was told to end: its exit, and its folder goes.
inline void finish_server(QueryServer& server) {
  server.client.wait_exit(20000);
  winetest::remove_work_dir(server.dir);
}

}  // namespace bench
