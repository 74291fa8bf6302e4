// The messages between the remote real-mode backend and the program that
// runs the emulated PC for it, over one TCP connection on 127.0.0.1. Each
// message is a kind byte, a 32-bit little-endian length and that many bytes.
// Every request gets one answer of the same kind; while the server works on
// one it may send kCallback (the PC reached a callback address), which the
// client answers with kCallbackDone after any requests of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dpmi/real_mode.h"

namespace dpmi::wire {

enum Kind : uint8_t {
  kRead = 1,        // u32 linear, u32 size -> u8 ok, bytes
  kWrite = 2,       // u32 linear, bytes -> u8 ok
  kVector = 3,      // u8 n -> u16 seg, u16 off
  kSetVector = 4,   // u8 n, u16 seg, u16 off -> nothing
  kInterrupt = 5,   // u8 n, structure -> u8 ok, structure
  kFarCall = 6,     // structure -> u8 ok, structure
  kReserve = 7,     // -> u8 ok, u16 seg, u16 off
  kRelease = 8,     // u16 seg, u16 off -> nothing
  kExec = 9,        // command line -> u16 WinExec's result
  kRun = 10,        // u32 instructions -> u8 1 while a program runs
  kCallback = 11,   // u16 seg, u16 off, structure (from the server)
  kCallbackDone = 12,  // structure
};

// The largest message either side accepts.
constexpr uint32_t kMaxMessage = 0x110000;

struct Message {
  uint8_t kind = 0;
  std::vector<uint8_t> bytes;
};

// Reads and writes of a message's fields; a read past the end sets failed.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  RealModeCall regs();
  std::vector<uint8_t> rest();
  bool failed() const { return failed_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
  bool failed_ = false;
};

void put8(std::vector<uint8_t>& out, uint8_t v);
void put16(std::vector<uint8_t>& out, uint16_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
void put_regs(std::vector<uint8_t>& out, const RealModeCall& regs);

// One end of the connection.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool send(uint8_t kind, const std::vector<uint8_t>& bytes);
  // False when the connection ended, gave a message too long, or nothing
  // came within timeout_ms (-1: no limit).
  bool receive(Message& m, int timeout_ms);
  bool broken() const { return broken_; }

 private:
  bool read_all(uint8_t* p, size_t n, int timeout_ms);
  int fd_;
  bool broken_ = false;
};

// A connection to 127.0.0.1:port, or -1.
int connect_local(uint16_t port);
// A socket listening on 127.0.0.1 at a port of the system's choice.
int listen_local(uint16_t& port);
int accept_one(int listener, int timeout_ms);

}  // namespace dpmi::wire
