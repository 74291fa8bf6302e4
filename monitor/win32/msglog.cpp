/*
 * Logs the commands and replies of a run to a text file, provided a marker file exists when
 * msglog_start runs. Until then both writers return at once. Each line opens the log for appending
 * and closes it again, so lines already written survive a sudden end of the process.
 */
#include "monitor/win32/msglog.h"

#include <cstdio>
#include <ctime>

#include "util/fault.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "mon";
constexpr FaultRecord kFaultAppend{96, "Unable to open %s"};
constexpr FaultRecord kFaultCreate{118, "Unable to open %s"};

bool log_on = false;
char log_name[16];

// On null the fault is already reported, and callers just drop the line.
std::FILE* open_for_line() {
  std::FILE* log = std::fopen(log_name, "a");
  if (log == nullptr) FAULT(kFaultAppend, log_name);
  return log;
}

}  // namespace

std::string time_of_day() {
  // The text lives in a buffer that ctime reuses, so the time is copied out.
  std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  // Characters 11 to 18 of "Wed Jun 30 21:49:08 1993\n".
  return text ? std::string(text + 11, 8) : std::string("00:00:00");
}

void msglog_start() {
  std::FILE* marker = std::fopen("monmsg.on", "r");
  if (marker == nullptr) return;
  std::fclose(marker);
  std::snprintf(log_name, sizeof log_name, "mon%x.msg", 9999u);
  // Mode "w" empties a log left by an earlier run; later lines append.
  std::FILE* log = std::fopen(log_name, "w");
  if (log == nullptr) {
    FAULT(kFaultCreate, log_name);
  } else {
    std::fclose(log);
  }
  // On even when the file could not be made: each line tries again.
  log_on = true;
}

bool msglog_on() { return log_on; }

void msglog_command(const char* name, const char* text) {
  if (!log_on) return;
  if (std::FILE* log = open_for_line()) {
    std::fprintf(log, "<- %s %-10s %s\n", time_of_day().c_str(), name, text);
    std::fclose(log);
  }
}

// The count is only printed; text is written up to its NUL.
void msglog_reply(unsigned long peer, const char* name, const char* text, size_t count) {
  if (!log_on) return;
  if (std::FILE* log = open_for_line()) {
    std::fprintf(log, "->[%lx]-> %s %-10s %s (%d)\n", peer, time_of_day().c_str(), name, text,
                 static_cast<int>(count));
    std::fclose(log);
  }
}
