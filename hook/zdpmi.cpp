/*
 * Turns calls on the current DPMI host object into the 0-or-1 results and far-pointer values hook
 * works with. One host pointer is shared by the wrappers and has to be set first, since a null
 * host makes them report failure. Descriptor readers and pointer conversions build on the small
 * selector wrappers. For a callback, the host enters a lambda that takes the interrupt frame off
 * the real-mode stack and then runs the registered routine on the same registers. The structures
 * given to the host for callbacks stay in a list here until the host is set again.
 */
#include "hook/zdpmi.h"

#include <list>

#include "util/format.h"
#include "util/trace.h"

namespace {

// Present, privilege level 3, writable data segment.
constexpr uint8_t kRealPointerRights = 0xF2;
constexpr uint16_t kCarry = 0x0001;

dpmi::Host* host = nullptr;

int result(bool ok) { return ok ? 0 : 1; }

// Low byte first: bytes 34 12 give 0x1234.
uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A trampoline's routine and the structure the host fills for it; a list,
// so that the host's reference to each structure stays valid.
struct Trampoline {
  PmCallbackRoutine routine;
  dpmi::RealModeCall regs;
};
std::list<Trampoline> trampolines;

void pm_callback_trampoline(dpmi::CallbackEntry& e, PmCallbackRoutine routine) {
  // The frame comes off first, so the routine sees the interrupted code's SP and may itself change
  // the IP, CS or FLAGS that will be resumed.
  pm_return_from_interrupt(e);
  routine(e.regs);
}

}  // namespace

void zdpmi_use_host(dpmi::Host* h) {
  host = h;
  // Ends the structures that earlier callbacks refer to, so none of those callbacks may be entered
  // after this.
  trampolines.clear();
}

dpmi::Host* zdpmi_host() { return host; }

void pm_return_from_interrupt(dpmi::CallbackEntry& e) {
  uint8_t frame[6] = {};
  // If the stack can't be read, the registers stay as they were.
  if (!host || !host->read(e.stack_selector, e.stack_offset, frame, sizeof frame)) return;
  e.regs.ip = word_at(frame);
  e.regs.cs = word_at(frame + 2);
  e.regs.flags = word_at(frame + 4);
  // SP moves past three words and wraps within 16 bits: 0x0FFA becomes 0x1000.
  e.regs.sp = uint16_t(e.regs.sp + sizeof frame);
}

bool pm_read(FarPointer at, void* out, size_t size) {
  return host && host->read(far_selector(at), far_offset(at), out, size);
}

bool pm_write(FarPointer at, const void* in, size_t size) {
  return host && host->write(far_selector(at), far_offset(at), in, size);
}

int pm_get_rm_ivector(uint8_t number, uint16_t* segment, uint16_t* offset) {
  dpmi::RealAddress to;
  if (!host || !host->get_real_mode_vector(number, to)) return 1;
  *segment = to.seg;
  *offset = to.off;
  return 0;
}

int pm_set_rm_ivector(uint8_t number, uint16_t segment, uint16_t offset) {
  return result(host && host->set_real_mode_vector(number, dpmi::RealAddress{segment, offset}));
}

int pm_alloc_selector(uint16_t* selector) {
  return result(host && host->allocate_descriptors(1, *selector));
}

int pm_free_selector(uint16_t selector) { return result(host && host->free_descriptor(selector)); }

int pm_set_selector_address(uint16_t selector, uint16_t base_high, uint16_t base_low) {
  return result(host && host->set_segment_base(selector, uint32_t(base_high) << 16 | base_low));
}

int pm_set_selector_limit(uint16_t selector, uint16_t limit) {
  return result(host && host->set_segment_limit(selector, limit));
}

int pm_set_selector_access(uint16_t selector, uint8_t rights) {
  return result(host && host->set_access_rights(selector, rights, 0));
}

uint32_t pm_get_selector_address(uint16_t selector) {
  uint32_t base = 0;
  if (!host || !host->get_segment_base(selector, base)) return 0;
  return base;
}

int pm_get_descriptor(uint16_t selector, uint8_t (&buffer)[8]) {
  std::array<uint8_t, 8> d{};
  if (!host || !host->get_descriptor(selector, d)) return 1;
  std::copy(d.begin(), d.end(), buffer);
  return 0;
}

uint32_t pm_selector_limit(uint16_t selector) {
  uint8_t d[8] = {};
  if (pm_get_descriptor(selector, d) != 0) return 0;
  // The 20-bit limit lies in bytes 0 and 1 and the low half of byte 6.
  uint32_t limit = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[6] & 0x0F) << 16;
  // With the granularity bit set the limit counts 4 KB pages, and the last page is included whole:
  // 0x0000F becomes 0xFFFF.
  return d[6] & 0x80 ? limit << 12 | 0xFFF : limit;
}

int pm_ptr_valid(FarPointer pointer) {
  uint8_t d[8] = {};
  // Checked apart from the limit, because a limit of 0 also stands for failure and would let
  // offset 0 pass.
  if (pm_get_descriptor(far_selector(pointer), d) != 0) return 0;
  uint32_t limit = pm_selector_limit(far_selector(pointer));
  if (trace_on(0)) trace_print(0, "offset %x limit %x", unsigned(far_offset(pointer)), unsigned(limit));
  return far_offset(pointer) <= limit ? 1 : 0;
}

uint16_t pm_create_cs_alias(uint16_t selector) {
  uint16_t alias = 0;
  if (!host || !host->create_alias(selector, alias)) return 0;
  return alias;
}

int pm_get_rm_callback(PmCallbackRoutine routine, uint32_t* address) {
  if (!host || !routine) return 1;
  // The entry must exist before the host is asked, because the host is given a reference to its
  // regs.
  Trampoline& t = trampolines.emplace_back(Trampoline{routine, {}});
  dpmi::RealAddress at;
  if (!host->allocate_callback(
          [routine](dpmi::CallbackEntry& e) { pm_callback_trampoline(e, routine); }, t.regs, at)) {
    trampolines.pop_back();
    return 1;
  }
  *address = uint32_t(at.seg) << 16 | at.off;
  return 0;
}

int pm_rm_call(dpmi::RealModeCall* regs) { return result(host && host->call_real_mode(*regs)); }

int pm_rm_interrupt(uint8_t number, dpmi::RealModeCall* regs) {
  return result(host && host->simulate_interrupt(number, *regs));
}

FarPointer pm_protected_ptr(uint32_t real_pointer) {
  uint16_t selector = 0;
  if (pm_alloc_selector(&selector) != 0) return 0;
  uint32_t base = uint32_t(uint16_t(real_pointer >> 16)) << 4;
  if (pm_set_selector_address(selector, uint16_t(base >> 16), uint16_t(base)) != 0 ||
      pm_set_selector_limit(selector, 0xFFFF) != 0 ||
      pm_set_selector_access(selector, kRealPointerRights) != 0) {
    // A half-prepared selector is given back, so failure leaves none allocated.
    pm_free_selector(selector);
    return 0;
  }
  return make_far(selector, uint16_t(real_pointer));
}

uint32_t pm_real_ptr(FarPointer pointer) {
  uint32_t base = 0;
  if (!host || !host->get_segment_base(far_selector(pointer), base)) return 0;
  uint32_t at = base + far_offset(pointer);
  if (at >= 0x100000) return 0;
  // The segment is the base rounded down to 16 bytes, and the remainder goes into the offset: base
  // 0x12345 with offset 0x10 gives 1234:0015.
  return uint32_t(base >> 4) << 16 | uint16_t(at - (base & ~0xFu));
}

int pm_cancel_protected_ptr(FarPointer pointer) { return pm_free_selector(far_selector(pointer)); }

int pm_dpmi_present() { return host ? 0 : 1; }

int pm_get_version(uint8_t* major, uint8_t* minor) {
  if (!host) return 1;
  dpmi::Version v = host->version();
  *major = v.major;
  *minor = v.minor;
  return 0;
}

int pm_vm_signal(uint16_t segment, uint16_t offset) {
  dpmi::RealModeCall regs;
  regs.eax = dpmi::multiplex::kSwitchAndCall;
  regs.ebx = dpmi::multiplex::kOnlyMachine;
  regs.es = segment;
  regs.edi = offset;
  if (pm_rm_interrupt(dpmi::multiplex::kVector, &regs) != 0) return 1;
  // The interrupt can be delivered and the call still be refused, which the carry flag reports.
  return regs.flags & kCarry ? 1 : 0;
}

int pm_giveup_timeslice() {
  dpmi::RealModeCall regs;
  regs.eax = dpmi::multiplex::kReleaseSlice;
  if (pm_rm_interrupt(dpmi::multiplex::kVector, &regs) != 0) return 1;
  return (regs.eax & 0xFF) == 0 ? 0 : 1;
}

std::string pm_print_selector(uint16_t selector) {
  uint8_t d[8] = {};
  // The result is ignored: on failure the zeroed bytes remain and the text ends in
  // "ACCESS=0:0--D---".
  pm_get_descriptor(selector, d);
  uint32_t base = uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[7]) << 24;
  uint8_t rights = d[5];
  bool code = rights & 0x08;
  std::string text = string_printf(
      "ADDR=%02x%04x LIMIT=%04x ACCESS=%x:%d%c%c%c%c%c%c", unsigned(base >> 16),
      unsigned(base & 0xFFFF), unsigned(pm_selector_limit(selector)), unsigned(rights),
      (rights >> 5) & 3, rights & 0x80 ? 'P' : '-', rights & 0x10 ? 'S' : '-', code ? 'C' : 'D',
      rights & 0x04 ? 'E' : '-', rights & 0x02 ? 'W' : '-', rights & 0x01 ? 'A' : '-');
  if (trace_on(0)) trace_print(0, "%s", text.c_str());
  return text;
}
