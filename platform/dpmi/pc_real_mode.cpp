/*
 * Runs real-mode code on the emulated PC by nesting: a call saves the processor's registers, loads
 * the given ones, pushes a host entry as the return address and runs the PC until that entry sets
 * a flag, then puts the registers back. Callbacks go the other way: the PC reaches a host entry,
 * which hands the registers to a stored function and loads what it leaves. Such a function may
 * call into the PC again, so calls can stand inside one another.
 */
#include "platform/dpmi/pc_real_mode.h"

#include <algorithm>
#include <vector>

#include "util/format.h"

namespace dpmi {

using dosvm::FarPtr;
using dosvm::Memory;
using dosvm::Pc;
using dosvm::PcState;
using dosvm::Reg;

namespace {

constexpr uint16_t kSwitchFlags = 0x0003;
// A call on the backend's own stack is refused when it would start below this; from 0800h that
// leaves 0700h bytes for all nested calls together.
constexpr uint16_t kStackFloor = 0x0100;
constexpr uint32_t kChunk = 0xF000;  // within one segment from any paragraph

RealModeCall capture(const Pc& pc) {
  RealModeCall r;
  r.eax = pc.reg(Reg::kAX);
  r.ebx = pc.reg(Reg::kBX);
  r.ecx = pc.reg(Reg::kCX);
  r.edx = pc.reg(Reg::kDX);
  r.esi = pc.reg(Reg::kSI);
  r.edi = pc.reg(Reg::kDI);
  r.ebp = pc.reg(Reg::kBP);
  r.flags = pc.reg(Reg::kFlags);
  r.es = pc.reg(Reg::kES);
  r.ds = pc.reg(Reg::kDS);
  r.ip = pc.reg(Reg::kIP);
  r.cs = pc.reg(Reg::kCS);
  r.sp = pc.reg(Reg::kSP);
  r.ss = pc.reg(Reg::kSS);
  return r;
}

void restore(Pc& pc, const RealModeCall& r) {
  pc.set_reg(Reg::kAX, uint16_t(r.eax));
  pc.set_reg(Reg::kBX, uint16_t(r.ebx));
  pc.set_reg(Reg::kCX, uint16_t(r.ecx));
  pc.set_reg(Reg::kDX, uint16_t(r.edx));
  pc.set_reg(Reg::kSI, uint16_t(r.esi));
  pc.set_reg(Reg::kDI, uint16_t(r.edi));
  pc.set_reg(Reg::kBP, uint16_t(r.ebp));
  pc.set_reg(Reg::kFlags, r.flags);
  pc.set_reg(Reg::kES, r.es);
  pc.set_reg(Reg::kDS, r.ds);
  pc.set_reg(Reg::kIP, r.ip);
  pc.set_reg(Reg::kCS, r.cs);
  pc.set_reg(Reg::kSP, r.sp);
  pc.set_reg(Reg::kSS, r.ss);
}

}  // namespace

struct PcRealMode::State {
  explicit State(Pc& p) : pc(p) {}

  // The host entry made for a slot holds its index, so slots are reused but not removed or moved.
  struct Slot {
    FarPtr at;
    bool live = false;
    Entry entry;
  };

  bool call(RealModeCall& regs, int vector);
  void enter(size_t slot);
  void switch_and_call();

  Pc& pc;
  FarPtr call_return, switch_return, multiplex, previous_multiplex;
  // One flag for all nested calls; call() keeps the outer value while an inner call runs.
  bool returned = false;
  std::vector<Slot> slots;
};

PcRealMode::PcRealMode(Pc& pc) : state_(std::make_shared<State>(pc)) {
  std::weak_ptr<State> weak = state_;
  state_->call_return = pc.add_host_entry([weak, &pc] {
    if (auto s = weak.lock()) s->returned = true;
    pc.pause();
  });
  // The far procedure of AX=1685h returns here with the INT's own frame still on the stack, so
  // this return ends the INT itself.
  state_->switch_return = pc.add_host_entry([&pc] { pc.interrupt_return(0); });
  FarPtr previous = pc.vector(multiplex::kVector);
  state_->previous_multiplex = previous;
  state_->multiplex = pc.add_host_entry([weak, &pc, previous] {
    auto s = weak.lock();
    uint16_t ax = pc.reg(Reg::kAX);
    if (s && ax == multiplex::kReleaseSlice) {
      pc.set_reg(Reg::kAX, uint16_t(ax & 0xFF00));
      pc.interrupt_return(-1);
    } else if (s && ax == multiplex::kSwitchAndCall) {
      s->switch_and_call();
    } else {
      // A jump, not a call: the INT's frame stays on the stack for the earlier handler to return
      // through. This is also the path once the State is gone, which is why previous is held by
      // value.
      pc.set_reg(Reg::kCS, previous.seg);
      pc.set_reg(Reg::kIP, previous.off);
    }
  });
  pc.set_vector(multiplex::kVector, state_->multiplex);
}

PcRealMode::~PcRealMode() {
  Pc& pc = state_->pc;
  // If another handler was installed since, it stays; when it chains to this entry, the entry
  // passes the call on.
  if (pc.vector(multiplex::kVector) == state_->multiplex) {
    pc.set_vector(multiplex::kVector, state_->previous_multiplex);
  }
}

namespace {

// Calls f(seg, off, done, n) over [linear, linear + size) in pieces that
// each stay inside one segment; false when the range leaves the memory.
template <class F>
bool in_segments(uint32_t linear, size_t size, F f) {
  // Compared by subtraction, so linear + size cannot wrap. An empty range passes even at the very
  // end.
  if (linear > Memory::kSize || size > Memory::kSize - linear) return false;
  for (size_t done = 0; done < size;) {
    uint32_t at = uint32_t(linear + done);
    size_t n = std::min<size_t>(size - done, kChunk);
    // 12345h becomes 1234:0005; the offset is at most 000Fh, so a full piece ends by F00Eh and
    // does not wrap in its segment.
    f(uint16_t(at >> 4), uint16_t(at & 0xF), done, n);
    done += n;
  }
  return true;
}

}  // namespace

bool PcRealMode::read(uint32_t linear, void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  return in_segments(linear, size, [&](uint16_t seg, uint16_t off, size_t done, size_t n) {
    state_->pc.memory().read(seg, off, p + done, n);
  });
}

bool PcRealMode::write(uint32_t linear, const void* in, size_t size) {
  auto* p = static_cast<const uint8_t*>(in);
  return in_segments(linear, size, [&](uint16_t seg, uint16_t off, size_t done, size_t n) {
    state_->pc.memory().write(seg, off, p + done, n);
  });
}

RealAddress PcRealMode::vector(uint8_t n) {
  FarPtr v = state_->pc.vector(n);
  return RealAddress{v.seg, v.off};
}

void PcRealMode::set_vector(uint8_t n, RealAddress to) {
  state_->pc.set_vector(n, FarPtr{to.seg, to.off});
}

bool PcRealMode::interrupt(uint8_t n, RealModeCall& regs) { return state_->call(regs, n); }

bool PcRealMode::far_call(RealModeCall& regs) { return state_->call(regs, -1); }

// The processor is the caller's, whatever it was doing, and gets back to
// it afterwards; the run inside ends at the return entry.
bool PcRealMode::State::call(RealModeCall& regs, int vector) {
  PcState before = pc.state();
  if (before == PcState::kStopped) return false;
  RealModeCall saved = capture(pc);
  RealModeCall in = regs;
  if (in.ss == 0 && in.sp == 0) {
    in.ss = kCallStackSeg;
    // Inside a call on that stack already: below what it uses.
    in.sp = saved.ss == kCallStackSeg ? uint16_t(saved.sp & ~1u) : kCallStackTop;
    if (in.sp < kStackFloor) return false;
  }
  restore(pc, in);
  if (vector >= 0) {
    // As the INT instruction does: flags, CS and IP, which the handler's IRET pops to land on the
    // return entry. A far procedure gets only CS and IP, for its RETF.
    pc.push(in.flags);
    pc.push(call_return.seg);
    pc.push(call_return.off);
    pc.set_reg(Reg::kFlags, uint16_t(in.flags & ~(dosvm::kTrapFlag | dosvm::kInterruptFlag)));
    FarPtr to = pc.vector(uint8_t(vector));
    pc.set_reg(Reg::kCS, to.seg);
    pc.set_reg(Reg::kIP, to.off);
  } else {
    pc.push(call_return.seg);
    pc.push(call_return.off);
  }
  bool outer = returned;
  returned = false;
  pc.set_running();
  while (!returned && pc.state() == PcState::kRunning) pc.run();
  bool came_back = returned;
  returned = outer;
  // The PC left the running state first: regs keep their given values, and the PC's registers stay
  // where the run left them.
  if (!came_back) return false;
  RealModeCall out = capture(pc);
  out.cs = regs.cs;
  out.ip = regs.ip;
  out.ss = regs.ss;
  out.sp = regs.sp;
  regs = out;
  restore(pc, saved);
  if (before == PcState::kIdle) pc.set_idle();
  if (before == PcState::kExited) pc.set_exited();
  return true;
}

bool PcRealMode::reserve_callback(Entry entry, RealAddress& at) {
  State& s = *state_;
  size_t index = 0;
  while (index < s.slots.size() && s.slots[index].live) ++index;
  if (index == s.slots.size()) {
    std::weak_ptr<State> weak = state_;
    Pc* pc = &s.pc;
    FarPtr where = s.pc.add_host_entry([weak, pc, index] {
      auto live = weak.lock();
      if (live && live->slots[index].live) {
        live->enter(index);
        return;
      }
      pc->stop(string_printf("a freed DPMI callback was reached at %04X:%04X", pc->reg(Reg::kCS),
                             uint16_t(pc->reg(Reg::kIP) - 2)));
    });
    s.slots.push_back(State::Slot{where, false, nullptr});
  }
  State::Slot& slot = s.slots[index];
  slot.live = true;
  slot.entry = std::move(entry);
  at = RealAddress{slot.at.seg, slot.at.off};
  return true;
}

void PcRealMode::release_callback(RealAddress at) {
  for (State::Slot& slot : state_->slots) {
    // The address stays with the free slot for the next reservation; an address that is unknown or
    // already released changes nothing.
    if (slot.live && slot.at == FarPtr{at.seg, at.off}) slot = State::Slot{slot.at, false, nullptr};
  }
}

void PcRealMode::State::enter(size_t index) {
  // The entry may release its own callback.
  Entry entry = slots[index].entry;
  RealModeCall regs = capture(pc);
  // The entry has to change CS:IP: left at the callback's own address, they make the PC enter it
  // again.
  regs.cs = slots[index].at.seg;
  regs.ip = slots[index].at.off;
  entry(regs);
  restore(pc, regs);
}

void PcRealMode::State::switch_and_call() {
  uint16_t error = 0;
  if (pc.reg(Reg::kBX) != multiplex::kOnlyMachine) error = 1;
  else if (pc.reg(Reg::kCX) & ~kSwitchFlags) error = 3;
  if (error) {
    pc.set_reg(Reg::kAX, error);
    pc.interrupt_return(1);
    return;
  }
  // The return address goes on top of the INT's frame: the RETF of the procedure at ES:DI pops it
  // and reaches switch_return, which then finds that frame.
  pc.push(switch_return.seg);
  pc.push(switch_return.off);
  pc.set_reg(Reg::kCS, pc.reg(Reg::kES));
  pc.set_reg(Reg::kIP, pc.reg(Reg::kDI));
}

}  // namespace dpmi
