// dpmi_pc_server DRIVE [COMMAND...]: the emulated PC with DRIVE as C:, each
// COMMAND (a DOS command line) run to its end first, then served to one
// client of the remote real-mode backend on 127.0.0.1. Prints "port N" when
// it listens; exits 0 when the client closed the connection, 1 when none
// came within a minute, the connection broke or a message was no request.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dosvm/pc.h"
#include "platform/dpmi/remote_server.h"
#include "platform/dpmi/wire.h"
#include "platform/win16/pc_task.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dpmi_pc_server DRIVE [COMMAND...]\n");
    return 2;
  }
  // A served program may wait for its client as long as the client runs:
  // the client's slices are the only bound.
  dosvm::Pc pc(dosvm::PcConfig{argv[1], UINT64_MAX});
  for (int i = 2; i < argc; ++i) {
    if (win16::exec_on_pc(pc, argv[i]) < 32 || pc.run() != dosvm::PcState::kExited) {
      std::fprintf(stderr, "dpmi_pc_server: %s did not run to its end: %s\n", argv[i],
                   pc.error().c_str());
      return 1;
    }
  }
  uint16_t port = 0;
  int listener = dpmi::wire::listen_local(port);
  if (listener < 0) {
    std::perror("dpmi_pc_server: listen");
    return 1;
  }
  std::printf("port %u\n", unsigned(port));
  std::fflush(stdout);
  int fd = dpmi::wire::accept_one(listener, 60'000);
  dpmi::wire::Link listening(listener);
  if (fd < 0) {
    std::fprintf(stderr, "dpmi_pc_server: no client came\n");
    return 1;
  }
  dpmi::wire::Link link(fd);
  dpmi::RemoteServer server(pc, link);
  if (!server.serve()) {
    std::fprintf(stderr, "dpmi_pc_server: %s\n", server.why().c_str());
    return 1;
  }
  return 0;
}
