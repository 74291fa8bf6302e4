/*
 * Serves the calls that arrive through the gate vector. attach_gate installs a host entry that
 * runs call and then returns from the interrupt. AX selects the service, DS:SI points at the
 * control block, and results go back in registers or to ES:DI. An unknown AX changes nothing.
 */
#include "dos/pexu_gate.h"

#include <array>
#include <cstring>

#include "dos/dbtsr.h"
#include "dos/pexu.h"
#include "dos/z_ms_rmi.h"

namespace pexu {

namespace {

using dosvm::Reg;

void call(dosvm::Pc& pc) {
  dosvm::Memory& mem = pc.memory();
  uint16_t ds = pc.reg(Reg::kDS), si = pc.reg(Reg::kSI);
  uint16_t es = pc.reg(Reg::kES), di = pc.reg(Reg::kDI);
  // Offsets wrap within the segment as in real mode: SI 0xFFF0 plus 134 gives 0x0076.
  auto block = [&](uint16_t at) { return uint16_t(si + at); };
  switch (pc.reg(Reg::kAX)) {
    case kGateRequest:
      pc.set_reg(Reg::kAX, pexu_dispatch(mem.word(ds, block(control::kRequest)),
                                         (pc.reg(Reg::kBX) & 0xFF) != 0));
      break;
    case kGateCheckLoad: {
      std::array<uint8_t, control::kPathSize> path{};
      std::array<uint8_t, control::kTailSize> tail{};
      mem.read(ds, block(control::kPath), path.data(), path.size());
      mem.read(ds, block(control::kTail), tail.data(), tail.size());
      pc.set_reg(Reg::kAX, uint16_t(rmi_check_load(path, tail)));
      break;
    }
    case kGateConfig: {
      dosvm::FarPtr handler = pc.vector(0x63);
      std::string text = pexu_config_text(pexu_far(handler.seg, handler.off), pexu_far(ds, si),
                                          pexu_far(pc.reg(Reg::kSS), pc.reg(Reg::kDX)));
      // Three full addresses make 61 bytes, well inside the limit. No terminator is written; CX
      // carries the length.
      text.resize(std::min<size_t>(text.size(), kConfigTextSize));
      mem.write(es, di, text.data(), text.size());
      pc.set_reg(Reg::kCX, uint16_t(text.size()));
      break;
    }
    default:
      break;
  }
}

}  // namespace

void attach_gate(dosvm::Pc& pc) {
  pc.set_vector(kGateVector, pc.add_host_entry([&pc] {
    call(pc);
    pc.interrupt_return(-1);
  }));
}

}  // namespace pexu
