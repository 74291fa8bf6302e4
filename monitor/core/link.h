// What the monitor core needs of the link to the user interface and of the
// process it runs in. The Win32 DDE link implements it; the unit tests use a
// scripted fake.
#pragma once

#include <cstddef>

class Link {
 public:
  virtual ~Link() = default;

  // Copies the exchange's current reply into the shared view and posts it;
  // returns once it is posted (or lost).
  virtual void send_reply_now() = 0;

  // Serves window messages until one command has reached the exchange.
  // false when the message queue asked the program to quit instead, or when
  // the user interface's window has gone (peer_alive tells which).
  virtual bool pump_messages() = 0;

  // False once the window of the user interface that connected no longer
  // exists: nothing can end a wait then. True before any connected.
  virtual bool peer_alive() const = 0;

  // How many bytes of reply text the shared view holds after its name
  // field; 0 while no view is mapped (the exchange's own room then rules).
  virtual size_t view_text_room() const = 0;

  // Whether a conversation with a shared view is up, so that a reply can
  // reach the user interface at all.
  virtual bool connected() const = 0;

  // Registers the process's exit handler and out-of-memory handler.
  virtual void install_process_handlers() = 0;

  // Ends the process (the exit handler runs once).
  [[noreturn]] virtual void exit_process(int code) = 0;
};
