// The program side of the remote real-mode backend: the emulated PC served
// to one client over the connection of wire.h. A callback the PC reaches
// goes to the client, the PC waiting (at most callback_wait_ms) for its
// structure while it serves the client's requests made meanwhile.
#pragma once

#include <string>

#include "platform/dosvm/pc.h"
#include "platform/dpmi/pc_real_mode.h"
#include "platform/dpmi/wire.h"

namespace dpmi {

class RemoteServer {
 public:
  RemoteServer(dosvm::Pc& pc, wire::Link& link, int callback_wait_ms = 10'000);

  // Serves until the client closes the connection (true) or it breaks or
  // gives a message that is no request (false, why() says which). Either
  // way vector 60h is then as it was when the client came.
  bool serve();
  const std::string& why() const { return why_; }

 private:
  bool answer(const wire::Message& m);
  // Inside a callback: the client's structure, serving its requests.
  bool wait_done(RealModeCall& regs);
  bool broken(std::string why);

  dosvm::Pc& pc_;
  PcRealMode real_;
  wire::Link& link_;
  int wait_ms_;
  std::string why_;
  bool failed_ = false;
};

}  // namespace dpmi
