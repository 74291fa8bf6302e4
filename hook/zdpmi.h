// zdpmi: the thin wrappers over the DPMI host's services that hook calls
// instead of raising INT 31h itself. Each returns 0 when the host reports
// success and 1 when it reports failure, unless its comment says otherwise;
// outputs go through pointers.
//
// hook is 16-bit protected-mode code: its far pointers are selector:offset
// in one 32-bit value (selector in the high word). In the native run the
// host is an object of this process (zdpmi_use_host), and a far pointer's
// bytes are reached through it with pm_read and pm_write, which the host
// checks as the processor checks a segment access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dpmi/host.h"

using FarPointer = uint32_t;

constexpr FarPointer make_far(uint16_t selector, uint16_t offset) {
  return FarPointer(selector) << 16 | offset;
}
constexpr uint16_t far_selector(FarPointer p) { return uint16_t(p >> 16); }
constexpr uint16_t far_offset(FarPointer p) { return uint16_t(p); }

// The host every wrapper asks; null leaves every wrapper failing.
void zdpmi_use_host(dpmi::Host* host);
dpmi::Host* zdpmi_host();

// What dereferencing a far pointer does: false (and nothing moved) when the
// host refuses the access.
bool pm_read(FarPointer at, void* out, size_t size);
bool pm_write(FarPointer at, const void* in, size_t size);

int pm_get_rm_ivector(uint8_t number, uint16_t* segment, uint16_t* offset);  // 0200h
int pm_set_rm_ivector(uint8_t number, uint16_t segment, uint16_t offset);    // 0201h
int pm_alloc_selector(uint16_t* selector);                                   // 0000h
int pm_free_selector(uint16_t selector);                                     // 0001h
int pm_set_selector_address(uint16_t selector, uint16_t base_high, uint16_t base_low);  // 0007h
int pm_set_selector_limit(uint16_t selector, uint16_t limit);  // 0008h, high word 0
int pm_set_selector_access(uint16_t selector, uint8_t rights);  // 0009h, extended rights 0
// 0006h: the base, 0 when the selector names nothing.
uint32_t pm_get_selector_address(uint16_t selector);
int pm_get_descriptor(uint16_t selector, uint8_t (&buffer)[8]);  // 000Bh
// The byte-granular limit the descriptor holds, 0 when it names nothing.
uint32_t pm_selector_limit(uint16_t selector);
// 1 when the pointer's offset lies within its selector's limit, else 0.
int pm_ptr_valid(FarPointer pointer);
// 000Ah: the alias, or 0.
uint16_t pm_create_cs_alias(uint16_t selector);

// What a callback's routine does when the real-mode side reached it through
// INT n: takes the interrupt's IP, CS and FLAGS off the real-mode stack into
// the structure, as the IRET that the real-mode side did not run would.
void pm_return_from_interrupt(dpmi::CallbackEntry& entry);

// The routine of a callback made by pm_get_rm_callback: entered with the
// real-mode registers after the interrupt frame that reached the callback
// has been taken off (as an IRET would), so the real-mode side goes on after
// its INT with the registers the routine leaves.
using PmCallbackRoutine = void (*)(dpmi::RealModeCall& regs);
// 0303h through pm_callback_trampoline; address: segment in the high word.
int pm_get_rm_callback(PmCallbackRoutine routine, uint32_t* address);
int pm_rm_call(dpmi::RealModeCall* regs);                      // 0301h
int pm_rm_interrupt(uint8_t number, dpmi::RealModeCall* regs);  // 0300h

// A new selector over the real-mode address (segment in the high word):
// base segment × 16, limit 0xFFFF, access 0xF2; the pointer keeps the
// offset. 0 when no selector could be made.
FarPointer pm_protected_ptr(uint32_t real_pointer);
// The real-mode address of a protected pointer, 0 when its base lies
// beyond the first megabyte.
uint32_t pm_real_ptr(FarPointer pointer);
int pm_cancel_protected_ptr(FarPointer pointer);

int pm_dpmi_present();  // INT 2Fh AX=1687h
int pm_get_version(uint8_t* major, uint8_t* minor);  // 0400h
int pm_vm_signal(uint16_t segment, uint16_t offset);  // INT 2Fh AX=1685h through 0300h
int pm_giveup_timeslice();                            // INT 2Fh AX=1680h through 0300h

// "ADDR=%02x%04x LIMIT=%04x ACCESS=%x:%d%c%c%c%c%c%c": base (high byte,
// low word), limit, the access-rights byte, its privilege level, then one
// letter for each other bit of the rights: P present, S code or data
// segment, E expand-down (data) or conforming (code), W writable (data) or
// readable (code), A accessed, each '-' when the bit is clear, and C for
// code or D for data in fourth place. Written to trace channel 0 when it is
// on, and returned.
std::string pm_print_selector(uint16_t selector);
