#include "monitor/inferior/pump.h"

namespace {
MessagePump* installed = nullptr;

// Which of the nine DDE messages the pump serves while the program runs: the
// ones that carry a command or end the conversation. The rest belong to the
// conversation's set-up and to replies, which the core's own loop handles.
constexpr bool kTaken[] = {
    false,  // WM_DDE_INITIATE
    true,   // WM_DDE_TERMINATE
    false,  // WM_DDE_ADVISE
    false,  // WM_DDE_UNADVISE
    false,  // WM_DDE_ACK
    false,  // WM_DDE_DATA
    true,   // WM_DDE_REQUEST
    true,   // WM_DDE_POKE
    false,  // WM_DDE_EXECUTE
};
}  // namespace

void set_message_pump(MessagePump* pump) { installed = pump; }
MessagePump* message_pump() { return installed; }

bool pump_dde_messages() { return installed != nullptr && installed->pump_dde_messages(); }

bool is_pumped_dde_message(std::uint32_t message) {
  if (message < kWmDdeInitiate || message > kWmDdeExecute) return false;
  return kTaken[message - kWmDdeInitiate];
}
