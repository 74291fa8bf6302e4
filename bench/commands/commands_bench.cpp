// commands_bench MONITOR PROGRAM [ROUNDS]: the list of all functions that
// "list_functions" writes into the transfer file at the "loaded" wait, from
// the poke to the reply that names the file, against writing the same bytes
// to a new file beside it with one open, write and close. The two alternate
// over the rounds; prints the medians and their ratio, the ratio also as the
// line "figure NAME RATIO" that scripts/bench collects.
//
// It also checks that list_functions_matching_RE "*" arrives within the
// reply text's 100000 bytes and holds whole records only.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/monclient.h"
#include "tests/wine/common/winetest.h"

namespace {

double now(LARGE_INTEGER frequency) {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool write_whole(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return CloseHandle(file) && ok;
}

// "%lx;%s;" records, then "0".
bool whole_records(const std::string& text, size_t& records) {
  records = 0;
  if (text.empty() || text.back() != '0') return false;
  size_t at = 0;
  const size_t end = text.size() - 1;
  while (at < end) {
    const size_t id_end = text.find(';', at);
    if (id_end == std::string::npos || id_end == at || id_end >= end) return false;
    if (text.find_first_not_of("0123456789abcdef", at) != id_end) return false;
    const size_t name_end = text.find(';', id_end + 1);
    if (name_end == std::string::npos || name_end >= end) return false;
    at = name_end + 1;
    ++records;
  }
  return at == end;
}

int fail(monclient::Client& client, const char* what) {
  std::fprintf(stderr, "commands_bench: %s (%s)\n", what, client.last_error().c_str());
  client.kill();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: commands_bench MONITOR PROGRAM [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  const std::string dir = winetest::make_work_dir("commands");
  monclient::Client client;
  monclient::StartOptions options;
  options.program = winetest::windows_path(argv[1]);
  options.directory = dir;
  if (!client.connect(options)) return fail(client, "the monitor did not start");
  if (client.poke("load", winetest::windows_path(argv[2])) != 0x8000) return fail(client, "load was refused");
  // The informations of the load each wait for a go command; "loaded"
  // stays, and the queries are answered in its wait.
  for (;;) {
    std::optional<monclient::Message> m = client.next_message(120000);
    if (!m) return fail(client, "no \"loaded\"");
    if (m->name == "loaded") break;
    if (m->name == "error") return fail(client, m->text.c_str());
    if (client.poke("run", "") != 0x8000) return fail(client, "a go command was refused");
  }

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> monitor, floor;
  std::string bytes;
  std::string transfer;
  for (int r = 0; r <= rounds; ++r) {
    const double start = now(frequency);
    std::optional<monclient::Message> reply = client.query("list_functions", "*", 120000);
    const double answered = now(frequency);
    if (!reply || reply->name != "functions_list" || reply->text.size() < 2 || reply->text[0] != '@')
      return fail(client, "list_functions did not name its file");
    if (bytes.empty()) {
      // A path of the monitor's own: its working directory's.
      transfer = reply->text.substr(1);
      if (transfer.find(':') == std::string::npos) transfer = winetest::join_path(dir, transfer);
      std::optional<std::string> written = winetest::read_file(transfer);
      if (!written || written->empty()) return fail(client, ("the transfer file is empty: " + transfer).c_str());
      bytes = *written;
    }
    const double floor_start = now(frequency);
    if (!write_whole(transfer + ".floor", bytes)) return fail(client, "the floor's file was not written");
    const double floor_end = now(frequency);
    // The first round warms both up.
    if (r == 0) continue;
    monitor.push_back(answered - start);
    floor.push_back(floor_end - floor_start);
  }
  const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));

  std::optional<monclient::Message> matching = client.query("list_functions_matching_RE", "*", 120000);
  if (!matching || matching->name != "functions_matching_RE_list") return fail(client, "no matching list");
  size_t records = 0;
  const bool whole = whole_records(matching->text, records);
  if (client.poke("unload", "") != 0x8000) return fail(client, "unload was refused");
  std::optional<DWORD> code = client.wait_exit(20000);
  DeleteFileA((transfer + ".floor").c_str());
  winetest::remove_work_dir(dir);

  const double monitor_ms = 1000 * median(monitor), floor_ms = 1000 * median(floor);
  std::printf("list_functions: %zu lines, %zu bytes, medians of %d rounds\n", lines, bytes.size(), rounds);
  std::printf("  monitor (poke to reply): %9.3f ms\n", monitor_ms);
  std::printf("  floor (open, write, close): %9.3f ms\n", floor_ms);
  std::printf("  ratio monitor/floor: %.3f\n", monitor_ms / floor_ms);
  std::printf("list_functions_matching_RE \"*\": %zu bytes, %zu records, %s\n", matching->text.size(), records,
              whole ? "whole records" : "NOT whole records");
  std::printf("figure commands.list_functions %.3f\n", monitor_ms / floor_ms);
  if (!whole || matching->text.size() >= 100000) return 1;
  if (!code || *code != 0) {
    std::fprintf(stderr, "commands_bench: the monitor did not exit with 0\n");
    return 1;
  }
  return 0;
}
