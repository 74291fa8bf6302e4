/*
 * Drives the processor in runs and acts on whatever ended each one. run reports memory changed by
 * host code, lets the processor execute, charges the instructions and hands the exit to on_exit.
 * That either calls a host entry, sends an interrupt through the vector table with deliver, or
 * stops the PC with a reason; a spent limit is left to run. While executing, the processor asks
 * allows where code may lie, and the answer depends on the entries registered here and on the
 * blocks of the DOS arena.
 */
#include "platform/dosvm/pc.h"

#include <algorithm>

#include "platform/dosvm/dos.h"
#include "util/format.h"

namespace dosvm {

using namespace layout;

Pc::Pc(PcConfig config) : config_(std::move(config)) {
  // The processor maps these bytes directly, so the buffer must never move while it exists.
  cpu_ = make_unicorn_cpu(memory_.data(), Memory::kSize, *this);
  memory_.set_byte(kRom, 0, 0xCF);  // IRET
  for (int n = 0; n < 256; ++n) set_vector(uint8_t(n), FarPtr{kRom, 0});
  // The vectors DOS keeps for user programs are 0:0 until one claims them:
  // that is how a program tells whether another has.
  for (int n = kFirstUserVector; n <= kLastUserVector; ++n) set_vector(uint8_t(n), FarPtr{});
  // Comes after the loops, which would overwrite any vector it sets.
  dos_ = std::make_unique<Dos>(*this, config_.drive_c, config_.environment);
}

Pc::~Pc() = default;

int Pc::start(const std::string& path, const std::string& tail) { return dos_->start(path, tail); }

FarPtr Pc::vector(uint8_t n) const {
  return FarPtr{memory_.word(0, uint16_t(n * 4 + 2)), memory_.word(0, uint16_t(n * 4))};
}

void Pc::set_vector(uint8_t n, FarPtr to) {
  memory_.set_word(0, uint16_t(n * 4), to.off);
  memory_.set_word(0, uint16_t(n * 4 + 2), to.seg);
}

FarPtr Pc::add_host_entry(std::function<void()> handler) {
  // Entries are two bytes apart and their order gives the index: the third lies at F000:0104.
  uint16_t off = uint16_t(kHostEntries + 2 * entries_.size());
  memory_.set_byte(kRom, off, 0xCD);
  memory_.set_byte(kRom, uint16_t(off + 1), kHostCallVector);
  entries_.push_back(std::move(handler));
  return FarPtr{kRom, off};
}

int Pc::host_entry_at(uint32_t lin) const {
  uint32_t first = linear(kRom, kHostEntries);
  if (lin < first || (lin - first) % 2 != 0) return -1;
  uint32_t index = (lin - first) / 2;
  return index < entries_.size() ? int(index) : -1;
}

void Pc::push(uint16_t value) {
  uint16_t sp = uint16_t(reg(Reg::kSP) - 2);
  set_reg(Reg::kSP, sp);
  memory_.set_word(reg(Reg::kSS), sp, value);
}

uint16_t Pc::pop() {
  uint16_t sp = reg(Reg::kSP);
  uint16_t value = memory_.word(reg(Reg::kSS), sp);
  set_reg(Reg::kSP, uint16_t(sp + 2));
  return value;
}

void Pc::interrupt_return(int carry) {
  uint16_t ip = pop();
  uint16_t cs = pop();
  uint16_t flags = pop();
  // CF is changed in the popped flags because they replace the register's below.
  if (carry == 0) flags &= uint16_t(~kCarryFlag);
  if (carry == 1) flags |= kCarryFlag;
  set_reg(Reg::kIP, ip);
  set_reg(Reg::kCS, cs);
  set_reg(Reg::kFlags, flags);
}

void Pc::stop(std::string why) {
  state_ = PcState::kStopped;
  error_ = std::move(why);
}

std::string Pc::here() const { return string_printf("%04X:%04X", reg(Reg::kCS), reg(Reg::kIP)); }

// The range lo to hi, hi excluded, is kept by the processor and not asked about again until code
// leaves it or forget_window is called, so it must hold as a whole.
bool Pc::allows(uint32_t lin, uint32_t& lo, uint32_t& hi) {
  uint32_t iret = linear(kRom, 0);
  uint32_t entries = linear(kRom, kHostEntries);
  uint32_t entries_end = entries + 2 * uint32_t(entries_.size());
  if (lin == iret) {
    lo = iret;
    hi = iret + 1;
    return true;
  }
  if (lin >= entries && lin < entries_end) {
    lo = entries;
    hi = entries_end;
    return true;
  }
  Block b{};
  if (!dos_->arena().owned_block_at(lin, b)) return false;
  lo = uint32_t(b.seg()) << 4;
  hi = lo + (uint32_t(b.size) << 4);
  return true;
}

void Pc::deliver(uint8_t n) {
  uint16_t flags = reg(Reg::kFlags);
  push(flags);
  push(reg(Reg::kCS));
  push(reg(Reg::kIP));
  // The handler starts with both flags clear; the copy pushed above still has them for the IRET.
  set_reg(Reg::kFlags, uint16_t(flags & ~(kTrapFlag | kInterruptFlag)));
  FarPtr to = vector(n);
  set_reg(Reg::kCS, to.seg);
  set_reg(Reg::kIP, to.off);
  // A vector of DOS: run the service now rather than let the processor come
  // back for it at the entry's INT, which would only cost another run.
  int entry = host_entry_at(linear(to.seg, to.off));
  if (entry >= 0) {
    // IP goes past the two-byte INT, where it would be had the processor executed it, so handlers
    // see one state on both paths.
    set_reg(Reg::kIP, uint16_t(to.off + 2));
    entries_[size_t(entry)]();
  }
}

void Pc::on_exit(const CpuExit& e) {
  switch (e.kind) {
    case CpuExit::kInterrupt: {
      // IP is already past the INT: at F000:0102 this gives F0100, entry 0. The same INT inside a
      // program matches no entry and is delivered as an ordinary interrupt.
      uint32_t at = linear(reg(Reg::kCS), uint16_t(reg(Reg::kIP) - 2));
      int entry = e.vector == kHostCallVector ? host_entry_at(at) : -1;
      if (entry >= 0) {
        entries_[size_t(entry)]();
      } else {
        deliver(e.vector);
      }
      // A service may have changed the arena, and so where code may run.
      cpu_->forget_window();
      break;
    }
    case CpuExit::kLimit:
      break;
    case CpuExit::kBadOpcode: {
      uint16_t cs = reg(Reg::kCS), ip = reg(Reg::kIP);
      stop(string_printf("bad opcode %02X %02X at %s", memory_.byte(cs, ip),
                         memory_.byte(cs, uint16_t(ip + 1)), here().c_str()));
      break;
    }
    case CpuExit::kFetchRefused: {
      // Without the chain nothing says where programs are.
      std::vector<Block> blocks;
      if (dos_->arena().walk(blocks) != 0) {
        stop(string_printf("memory control blocks damaged, at %s", here().c_str()));
        break;
      }
      [[fallthrough]];
    }
    case CpuExit::kFetchOutside:
      stop(string_printf("wild jump to %s (linear %05X), where no program is", here().c_str(),
                         e.address));
      break;
    case CpuExit::kAccessOutside:
      stop(string_printf("memory access beyond 1 MiB (linear %X) at %s", e.address,
                         here().c_str()));
      break;
    case CpuExit::kFault:
      stop(string_printf("processor fault at %s", here().c_str()));
      break;
  }
}

PcState Pc::run(uint64_t slice) {
  uint64_t left = slice;
  paused_ = false;
  while (state_ == PcState::kRunning && left > 0 && !paused_) {
    if (used_ >= config_.instruction_budget) {
      stop(string_printf("runaway: %llu instructions without an end, at %s",
                         static_cast<unsigned long long>(used_), here().c_str()));
      break;
    }
    memory_.take_written([this](uint32_t lin, uint32_t size) { cpu_->code_changed(lin, size); });
    // The check above keeps this difference from being zero or wrapping.
    CpuExit e = cpu_->run(std::min(left, config_.instruction_budget - used_));
    used_ += e.executed;
    left -= std::min(left, e.executed);
    on_exit(e);
  }
  // A run nested in a host entry must not leave the flag set, or the outer loop would end with it.
  paused_ = false;
  return state_;
}

}  // namespace dosvm
