// The DDE message log "mon270f.msg": one line per command received and per
// reply posted, switched on by the file "monmsg.on" in the working directory.
#pragma once

#include <cstddef>
#include <string>

// "hh:mm:ss" of the local time.
std::string time_of_day();

// Decides the log at start-up (empties the log file when it is on).
void msglog_start();
bool msglog_on();
void msglog_command(const char* name, const char* text);
void msglog_reply(unsigned long peer, const char* name, const char* text, size_t count);
