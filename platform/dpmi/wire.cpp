/*
 * Frames messages over a loopback TCP socket, and builds and parses their bodies field by field.
 * The put functions append fields to a body, Link::send places a five-byte head before it, and
 * Link::receive checks such a head before it fills a Message, whose bytes a Reader then yields in
 * the order they were put. A Link owns its socket and closes it when destroyed. Its first failed
 * transfer marks it broken for good, because a stream cut inside a message has no known place to
 * resume.
 */
#include "platform/dpmi/wire.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace dpmi::wire {

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr int kSendFlags = 0;
void close_socket(int fd) { ::closesocket(Socket(fd)); }
// Winsock does not report through errno, so no call is retried here.
bool interrupted() { return false; }
// Winsock wants its start once per process; it is never ended, as the
// process's end does that.
bool sockets_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
#else
using Socket = int;
// Without this flag, sending to a connection the peer has closed would raise SIGPIPE and end the
// process; with it, send just returns an error.
constexpr int kSendFlags = MSG_NOSIGNAL;
void close_socket(int fd) { ::close(fd); }
bool interrupted() { return errno == EINTR; }
bool sockets_ready() { return true; }
#endif

// 1 when fd can be read, 0 when timeout_ms passed first (-1: no limit),
// -1 on an error.
int wait_readable(int fd, int timeout_ms) {
  for (;;) {
    // select overwrites the set and may change the time, so both are built anew for each try.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Socket(fd), &set);
    // 1500 ms becomes 1 s and 500000 us.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = ::select(fd + 1, &set, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (ready < 0 && interrupted()) continue;
    return ready;
  }
}

}  // namespace

uint8_t Reader::u8() {
  // A failed read gives 0 and failed_ stays set, so a caller can read all fields first and check
  // once.
  if (at_ + 1 > b_.size()) {
    failed_ = true;
    return 0;
  }
  return b_[at_++];
}

uint16_t Reader::u16() {
  // The low byte is read in a statement of its own, as C++ does not fix which operand of | runs
  // first. Bytes 34 12 give 0x1234.
  uint16_t lo = u8();
  return uint16_t(lo | u8() << 8);
}

uint32_t Reader::u32() {
  uint32_t lo = u16();
  // The cast comes before the shift, since a uint16_t would be promoted to a signed int.
  return lo | uint32_t(u16()) << 16;
}

RealModeCall Reader::regs() {
  uint8_t raw[kRealModeCallSize] = {};
  for (uint8_t& byte : raw) byte = u8();
  return load(raw);
}

std::vector<uint8_t> Reader::rest() {
  std::vector<uint8_t> out(b_.begin() + long(std::min(at_, b_.size())), b_.end());
  at_ = b_.size();
  return out;
}

void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
  put8(out, uint8_t(v));
  put8(out, uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, uint16_t(v));
  put16(out, uint16_t(v >> 16));
}
void put_regs(std::vector<uint8_t>& out, const RealModeCall& regs) {
  uint8_t raw[kRealModeCallSize];
  store(regs, raw);
  out.insert(out.end(), raw, raw + sizeof raw);
}

Link::~Link() {
  if (fd_ >= 0) close_socket(fd_);
}

bool Link::send(uint8_t kind, const std::vector<uint8_t>& bytes) {
  if (broken_) return false;
  std::vector<uint8_t> out;
  put8(out, kind);
  put32(out, uint32_t(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  for (size_t done = 0; done < out.size();) {
    int n = int(::send(Socket(fd_), reinterpret_cast<const char*>(out.data() + done),
                       int(out.size() - done), kSendFlags));
    if (n < 0 && interrupted()) continue;
    if (n <= 0) return !(broken_ = true);
    done += size_t(n);
  }
  return true;
}

bool Link::read_all(uint8_t* p, size_t size, int timeout_ms) {
  for (size_t done = 0; done < size;) {
    // The timeout bounds each wait for more bytes, not the whole transfer.
    if (wait_readable(fd_, timeout_ms) <= 0) return false;
    int n = int(::recv(Socket(fd_), reinterpret_cast<char*>(p + done), int(size - done), 0));
    if (n < 0 && interrupted()) continue;
    // Zero means that the peer closed the connection.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool Link::receive(Message& m, int timeout_ms) {
  if (broken_) return false;
  uint8_t head[5];
  if (!read_all(head, sizeof head, timeout_ms)) return !(broken_ = true);
  uint32_t size = uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16 |
                  uint32_t(head[4]) << 24;
  // The length is checked before the buffer is allocated, so a bad head cannot ask for gigabytes.
  if (size > kMaxMessage) return !(broken_ = true);
  m.kind = head[0];
  m.bytes.assign(size, 0);
  if (size && !read_all(m.bytes.data(), size, timeout_ms)) return !(broken_ = true);
  return true;
}

namespace {

sockaddr_in local(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A new stream socket, or -1.
int new_socket() {
  if (!sockets_ready()) return -1;
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
  return s == INVALID_SOCKET ? -1 : int(s);
#else
  return s;
#endif
}

}  // namespace

int connect_local(uint16_t port) {
  int fd = new_socket();
  if (fd < 0) return -1;
  sockaddr_in a = local(port);
  if (::connect(Socket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close_socket(fd);
    return -1;
  }
  return fd;
}

int listen_local(uint16_t& port) {
  int fd = new_socket();
  if (fd < 0) return -1;
  // Port 0 lets the system choose; getsockname then reads back the choice.
  sockaddr_in a = local(0);
  socklen_t len = sizeof a;
  if (::bind(Socket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(Socket(fd), 1) != 0 ||
      ::getsockname(Socket(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close_socket(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int accept_one(int listener, int timeout_ms) {
  if (wait_readable(listener, timeout_ms) <= 0) return -1;
  Socket s = ::accept(Socket(listener), nullptr, nullptr);
#if defined(_WIN32)
  return s == INVALID_SOCKET ? -1 : int(s);
#else
  return s;
#endif
}

}  // namespace dpmi::wire
