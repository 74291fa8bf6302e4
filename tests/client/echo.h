// A minimal DDE server in the monitor's place, for measuring what the link
// itself costs: it accepts its topic, maps the view, acknowledges every poke
// and answers it with the command's own name, as a name-only reply (the
// command "echo_text" with the text N: a reply of N characters of text).
#pragma once

namespace monclient {

// Serves one conversation on topic; returns 0 once it has been terminated.
int run_echo_server(const char* topic);

}  // namespace monclient
