// dos_kernel_bench HUNDREDS ROUNDS: breakpoint hits per second of the
// debugger kernel against a bare breakpoint loop on the same emulated PC,
// over hitloop.com with HUNDREDS × 256 passes; ROUNDS alternating rounds,
// the median ratio printed as "figure dos.kernel_hit_rate RATIO".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "dos/pexu.h"
#include "dos/pexu_gate.h"
#include "platform/dosvm/dos.h"
#include "platform/dosvm/pc.h"

namespace {

namespace fs = std::filesystem;
using dosvm::FarPtr;
using dosvm::Pc;
using dosvm::PcState;
using dosvm::Reg;
namespace ctl = pexu::control;

// Offset of the pass counter's instruction in hitloop.com's segment. DOS loads a .COM image at
// offset 0x100, so this is byte 0x10 of the file; if the program is reassembled with another
// layout, this and kPassByte must change with it.
constexpr uint16_t kPass = 0x0110;
constexpr uint8_t kPassByte = 0x40;  // INC AX

// The process id in the name keeps concurrent runs apart, and a leftover directory of the same
// name is cleared first. Both program directories land flat in one drive, so a file name found in
// both makes copy_file throw.
fs::path make_drive() {
  fs::path drive = fs::temp_directory_path() / ("dos_kernel_bench." + std::to_string(getpid()));
  fs::remove_all(drive);
  fs::create_directories(drive);
  for (const char* dir : {DOS_PROGRAMS, DOS_BENCH_PROGRAMS}) {
    for (const auto& e : fs::directory_iterator(dir)) fs::copy_file(e.path(), drive / e.path().filename());
  }
  return drive;
}

bool run(Pc& pc, const std::string& program, const std::string& tail = "") {
  if (pc.start(program, tail) != 0) return false;
  return pc.run() == PcState::kExited;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The kernel's client: load, plant, run; at each INT 64h the byte goes back.
double kernel_round(const fs::path& drive, uint8_t hundreds, long& hits) {
  Pc pc(dosvm::PcConfig{drive, UINT64_MAX});
  pexu::attach_gate(pc);
  if (!run(pc, "dorvpmdb.com")) return -1;
  // The control block, as a client finds it: from pexu.cfg.
  std::FILE* f = std::fopen((drive / "PEXU.CFG").string().c_str(), "rb");
  if (!f) return -1;
  char text[128] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::string cfg(text, n);
  size_t at = cfg.find("Pexudata = ");
  if (at == std::string::npos) return -1;
  // Eight hex digits follow the 11-character key, segment in the high half: 12340010 gives
  // 1234:0010.
  uint32_t data = uint32_t(std::stoul(cfg.substr(at + 11, 8), nullptr, 16));
  FarPtr control{uint16_t(data >> 16), uint16_t(data)};
  dosvm::Memory& mem = pc.memory();
  auto word = [&](uint16_t off) { return mem.word(control.seg, uint16_t(control.off + off)); };
  auto set_word = [&](uint16_t off, uint16_t v) { mem.set_word(control.seg, uint16_t(control.off + off), v); };
  int step = 0;
  // The client program calls INT 65h to ask what to do next. Each call advances step, fills in the
  // control block and returns its address in ES:BX, with AX zero once there is nothing more to
  // request.
  pc.set_vector(0x65, pc.add_host_entry([&] {
    uint16_t more = 1;
    if (step == 0) {
      set_word(ctl::kRequest, 1);
      // Twelve bytes take in the terminating zero of the name.
      mem.write(control.seg, uint16_t(control.off + ctl::kPath), "hitloop.com", 12);
      // DOS command tail layout: the length byte counts the space and the argument but not the
      // closing carriage return.
      uint8_t tail[] = {2, ' ', hundreds, '\r'};
      mem.write(control.seg, uint16_t(control.off + ctl::kTail), tail, sizeof tail);
    } else if (step == 1) {
      // The breakpoint has to wait for this second call, because the program's code segment is
      // read from the block after the load request.
      mem.set_byte(word(ctl::kCS), kPass, 0xCC);
      set_word(ctl::kRequest, 2);
    } else {
      more = 0;
      hits = pc.reg(Reg::kCX);
    }
    ++step;
    pc.set_reg(Reg::kES, control.seg);
    pc.set_reg(Reg::kBX, control.off);
    pc.set_reg(Reg::kAX, more);
    pc.interrupt_return(-1);
  }));
  auto start = std::chrono::steady_clock::now();
  if (!run(pc, "benchclient.com")) return -1;
  return seconds_since(start);
}

// The same loop under a breakpoint handler of the emulator's host: the byte
// back, one trap-flag step, the byte planted again.
double bare_round(const fs::path& drive, uint8_t hundreds, long& hits) {
  Pc pc(dosvm::PcConfig{drive, UINT64_MAX});
  FarPtr last;
  pc.set_vector(3, pc.add_host_entry([&] {
    ++hits;
    uint16_t ss = pc.reg(Reg::kSS), sp = pc.reg(Reg::kSP);
    // INT 3 pushes IP, CS and flags at SP, SP+2 and SP+4. The saved IP is already past the
    // one-byte breakpoint, so 0x0111 becomes 0x0110.
    uint16_t ip = uint16_t(pc.memory().word(ss, sp) - 1), cs = pc.memory().word(ss, uint16_t(sp + 2));
    pc.memory().set_byte(cs, ip, kPassByte);
    last = FarPtr{cs, ip};
    pc.memory().set_word(ss, sp, ip);
    // Set in the stacked flags, the trap flag takes effect on return: the restored instruction
    // runs once, then vector 1 is entered.
    pc.memory().set_word(ss, uint16_t(sp + 4), uint16_t(pc.memory().word(ss, uint16_t(sp + 4)) | dosvm::kTrapFlag));
    pc.interrupt_return(-1);
  }));
  pc.set_vector(1, pc.add_host_entry([&] {
    uint16_t ss = pc.reg(Reg::kSS), sp = pc.reg(Reg::kSP);
    // Without clearing the flag here, every later instruction would trap too.
    pc.memory().set_word(ss, uint16_t(sp + 4), uint16_t(pc.memory().word(ss, uint16_t(sp + 4)) & ~dosvm::kTrapFlag));
    pc.memory().set_byte(last.seg, last.off, 0xCC);
    pc.interrupt_return(-1);
  }));
  if (pc.start("hitloop.com", std::string(" ") + char(hundreds)) != 0) return -1;
  // A .COM program's code segment is its PSP segment, known only after start.
  pc.memory().set_byte(pc.dos().current_psp(), kPass, 0xCC);
  auto start = std::chrono::steady_clock::now();
  if (pc.run() != PcState::kExited) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int hundreds = argc > 1 ? std::atoi(argv[1]) : 40;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // The count travels as one byte, and 255 × 256 = 65280 hits still fit the 16-bit CX.
  if (hundreds < 1 || hundreds > 255 || rounds < 1) {
    std::fprintf(stderr, "usage: dos_kernel_bench HUNDREDS(1-255) ROUNDS\n");
    return 2;
  }
  fs::path drive = make_drive();
  std::vector<double> ratios;
  long expected = 256L * hundreds;
  for (int r = 0; r < rounds; ++r) {
    long kernel_hits = 0, bare_hits = 0;
    double kernel = kernel_round(drive, uint8_t(hundreds), kernel_hits);
    double bare = bare_round(drive, uint8_t(hundreds), bare_hits);
    // A missed breakpoint would make a side look faster, so both counts must match exactly.
    if (kernel < 0 || bare < 0 || kernel_hits != expected || bare_hits != expected) {
      std::fprintf(stderr, "round %d failed: kernel %ld hits, bare %ld hits of %ld\n", r, kernel_hits,
                   bare_hits, expected);
      fs::remove_all(drive);
      return 1;
    }
    // With equal hits this is bare time over kernel time: 1 s against 2 s gives 0.5.
    double ratio = (kernel_hits / kernel) / (bare_hits / bare);
    std::printf("round %d: kernel %.0f hits/s, bare %.0f hits/s, ratio %.3f\n", r, kernel_hits / kernel,
                bare_hits / bare, ratio);
    ratios.push_back(ratio);
  }
  std::sort(ratios.begin(), ratios.end());
  // For an even number of rounds this takes the higher of the two middle ratios.
  std::printf("figure dos.kernel_hit_rate %.3f\n", ratios[ratios.size() / 2]);
  fs::remove_all(drive);
  return 0;
}
