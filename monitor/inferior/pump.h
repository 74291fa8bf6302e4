// One step of service for the user interface's DDE messages while the
// debugged program runs. The DDE link implements MessagePump; the debug-event
// loop calls pump_dde_messages between its waits.
#pragma once

#include <cstdint>

class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Serves the message at the head of the thread's queue when it is one that
  // is_pumped_dde_message takes; returns whether a message was waiting.
  virtual bool pump_dde_messages() = 0;
};

// The pump that pump_dde_messages uses (null: none; nothing is served).
void set_message_pump(MessagePump* pump);
MessagePump* message_pump();

// One step through the installed pump; false when none is installed.
bool pump_dde_messages();

// DDE message numbers (WM_DDE_FIRST and on).
enum DdeMessage : std::uint32_t {
  kWmDdeInitiate = 0x3E0,
  kWmDdeTerminate = 0x3E1,
  kWmDdeAdvise = 0x3E2,
  kWmDdeUnadvise = 0x3E3,
  kWmDdeAck = 0x3E4,
  kWmDdeData = 0x3E5,
  kWmDdeRequest = 0x3E6,
  kWmDdePoke = 0x3E7,
  kWmDdeExecute = 0x3E8,
};

// True for the messages that the pump hands to the window procedure while the
// program runs (terminate, request, poke); every other message is left queued.
bool is_pumped_dde_message(std::uint32_t message);
