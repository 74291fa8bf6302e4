// dorvpmdb's gate on the emulated PC: the host entry behind vector
// pexu::kGateVector through which the kernel's nasm image reaches its C++.
#pragma once

#include "platform/dosvm/pc.h"

namespace pexu {

// Points the gate's vector at the C++ of the kernel on this PC.
void attach_gate(dosvm::Pc& pc);

}  // namespace pexu
