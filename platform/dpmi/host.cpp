/*
 * Gives protected-mode code its segment descriptors, checked memory access and a way into real
 * mode and back. A selector names a slot of a fixed-size table, and find turns it into a
 * descriptor or null. read and write have refusal check rights and limits and work out the linear
 * address before real_ is touched. A callback joins a reserved real-mode address, a routine and a
 * stack descriptor marked host_owned, which the descriptor calls will not change or free until
 * free_callback clears the mark.
 */
#include "platform/dpmi/host.h"

#include <cstring>

#include "util/format.h"

namespace dpmi {

namespace {

constexpr uint8_t kPresent = 0x80;
constexpr uint8_t kCodeOrData = 0x10;
constexpr uint8_t kCode = 0x08;
constexpr uint8_t kExpandDown = 0x04;  // data
constexpr uint8_t kWritable = 0x02;    // data; readable for code
constexpr uint8_t kFreshRights = 0xF2; // present, writable data
constexpr uint8_t kGranular = 0x80;    // of flags
constexpr uint8_t kBig = 0x40;
constexpr uint8_t kFlagsMask = 0xD0;   // bit 5 must be 0
constexpr uint16_t kTableBit = 0x0004;
constexpr uint16_t kRpl3 = 0x0003;

// Slot 0 becomes 000F and slot 1 0017: the index is raised by one, so no selector below 8 is
// handed out.
uint16_t selector_of(size_t index) { return uint16_t(((index + 1) << 3) | kTableBit | kRpl3); }

}  // namespace

void store(const RealModeCall& r, uint8_t (&out)[kRealModeCallSize]) {
  uint8_t* p = out;
  for (uint32_t v : {r.edi, r.esi, r.ebp, r.reserved, r.ebx, r.edx, r.ecx, r.eax}) {
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
  }
  for (uint16_t v : {r.flags, r.es, r.ds, r.fs, r.gs, r.ip, r.cs, r.sp, r.ss}) {
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
  }
}

RealModeCall load(const uint8_t (&in)[kRealModeCallSize]) {
  RealModeCall r;
  const uint8_t* p = in;
  for (uint32_t* v : {&r.edi, &r.esi, &r.ebp, &r.reserved, &r.ebx, &r.edx, &r.ecx, &r.eax}) {
    *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
  }
  for (uint16_t* v : {&r.flags, &r.es, &r.ds, &r.fs, &r.gs, &r.ip, &r.cs, &r.sp, &r.ss}) {
    *v = uint16_t(p[0] | p[1] << 8);
    p += 2;
  }
  return r;
}

// The tables are sized from config_ because config has been moved from; they keep that size, so
// pointers into them stay valid.
Host::Host(RealMode& real, HostConfig config)
    : real_(real), config_(std::move(config)), table_(config_.descriptors),
      callbacks_(config_.callbacks) {}

Host::~Host() {
  for (Callback& c : callbacks_) {
    if (c.live) real_.release_callback(c.at);
  }
}

Host::Descriptor* Host::find(uint16_t selector) {
  return const_cast<Descriptor*>(static_cast<const Host*>(this)->find(selector));
}

const Host::Descriptor* Host::find(uint16_t selector) const {
  if (!(selector & kTableBit) || selector < 8) return nullptr;
  size_t index = (selector >> 3) - 1;
  if (index >= table_.size() || !table_[index].allocated) return nullptr;
  return &table_[index];
}

bool Host::allocate_descriptors(uint16_t count, uint16_t& first) {
  if (count == 0) return false;
  size_t run = 0;
  for (size_t i = 0; i < table_.size(); ++i) {
    // First fit: a used slot restarts the count. With slot 0 used and a count of 2, i = 2 gives
    // start 1 and first 0017; the second selector is 8 higher.
    run = table_[i].allocated ? 0 : run + 1;
    if (run < count) continue;
    size_t start = i + 1 - count;
    for (size_t k = start; k <= i; ++k) {
      table_[k] = Descriptor{};
      table_[k].allocated = true;
      table_[k].rights = kFreshRights;
    }
    first = selector_of(start);
    return true;
  }
  return false;
}

bool Host::free_descriptor(uint16_t selector) {
  Descriptor* d = find(selector);
  if (!d || d->host_owned) return false;
  *d = Descriptor{};
  return true;
}

bool Host::get_segment_base(uint16_t selector, uint32_t& base) const {
  const Descriptor* d = find(selector);
  if (!d) return false;
  base = d->base;
  return true;
}

bool Host::set_segment_base(uint16_t selector, uint32_t base) {
  Descriptor* d = find(selector);
  if (!d || d->host_owned) return false;
  d->base = base;
  return true;
}

bool Host::set_segment_limit(uint16_t selector, uint32_t limit) {
  Descriptor* d = find(selector);
  if (!d || d->host_owned) return false;
  // The field has 20 bits, so a larger limit is kept in 4 KiB units and must end in FFF: 1FFFFF is
  // stored as 1FF, while 123456 is refused.
  if (limit > 0xFFFFF) {
    if ((limit & 0xFFF) != 0xFFF) return false;
    d->limit = limit >> 12;
    d->flags |= kGranular;
  } else {
    d->limit = limit;
    d->flags &= uint8_t(~kGranular);
  }
  return true;
}

bool Host::set_access_rights(uint16_t selector, uint8_t rights, uint8_t extended) {
  Descriptor* d = find(selector);
  if (!d || d->host_owned) return false;
  if (!(rights & kCodeOrData) || (extended & 0x20)) return false;
  d->rights = rights;
  // The low four bits are dropped, as limit holds its own upper bits. The stored limit is not
  // rescaled when kGranular is turned on: 1FF then ends at 1FFFFF instead of 1FF.
  d->flags = uint8_t(extended & kFlagsMask);
  return true;
}

bool Host::create_alias(uint16_t selector, uint16_t& alias) {
  const Descriptor* d = find(selector);
  if (!d) return false;
  Descriptor copy = *d;
  if (!allocate_descriptors(1, alias)) return false;
  Descriptor* a = find(alias);
  *a = copy;
  a->host_owned = false;
  // Keeps presence and privilege but makes the type writable data, so a code segment can be
  // written through its alias. Later changes to the original do not reach it.
  a->rights = uint8_t((copy.rights & 0xE0) | kCodeOrData | kWritable);
  return true;
}

bool Host::get_descriptor(uint16_t selector, std::array<uint8_t, 8>& out) const {
  const Descriptor* d = find(selector);
  if (!d) return false;
  // Base 12345678 with limit ABCDE gives DE BC 78 56 34, the rights, 0A combined with the flags,
  // then 12.
  out = {uint8_t(d->limit), uint8_t(d->limit >> 8), uint8_t(d->base), uint8_t(d->base >> 8),
         uint8_t(d->base >> 16), d->rights, uint8_t(((d->limit >> 16) & 0x0F) | d->flags),
         uint8_t(d->base >> 24)};
  return true;
}

bool Host::get_real_mode_vector(uint8_t n, RealAddress& to) {
  to = real_.vector(n);
  return true;
}

bool Host::set_real_mode_vector(uint8_t n, RealAddress to) {
  real_.set_vector(n, to);
  return true;
}

bool Host::simulate_interrupt(uint8_t n, RealModeCall& regs) { return real_.interrupt(n, regs); }

bool Host::call_real_mode(RealModeCall& regs) { return real_.far_call(regs); }

bool Host::allocate_callback(CallbackRoutine routine, RealModeCall& regs, RealAddress& at) {
  size_t slot = 0;
  while (slot < callbacks_.size() && callbacks_[slot].live) ++slot;
  if (slot == callbacks_.size() || !routine) return false;
  Callback& c = callbacks_[slot];
  if (!allocate_descriptors(1, c.stack_selector)) return false;
  // A refusal here must give the descriptor back. host_owned is set only afterwards, since
  // free_descriptor would otherwise decline.
  if (!real_.reserve_callback([this, slot](RealModeCall& cpu) { enter(slot, cpu); }, c.at)) {
    free_descriptor(c.stack_selector);
    return false;
  }
  Descriptor* stack = find(c.stack_selector);
  stack->limit = 0xFFFF;
  stack->host_owned = true;
  c.live = true;
  c.routine = std::move(routine);
  // Only the address is kept, so the caller's structure must live as long as the callback.
  c.regs = &regs;
  at = c.at;
  return true;
}

bool Host::free_callback(RealAddress at) {
  for (Callback& c : callbacks_) {
    if (!c.live || !(c.at == at)) continue;
    real_.release_callback(c.at);
    // Cleared first, or free_descriptor would refuse and the slot would stay taken.
    find(c.stack_selector)->host_owned = false;
    free_descriptor(c.stack_selector);
    c = Callback{};
    return true;
  }
  return false;
}

void Host::enter(size_t slot, RealModeCall& cpu) {
  Callback& c = callbacks_[slot];
  // Makes stack_selector:sp reach the same bytes as the real-mode SS:SP; SS 2000 gives base 20000.
  find(c.stack_selector)->base = uint32_t(cpu.ss) << 4;
  *c.regs = cpu;
  CallbackEntry entry{c.stack_selector, cpu.sp, *c.regs};
  // The routine may free its own callback.
  CallbackRoutine routine = c.routine;
  routine(entry);
  // Taken from entry, as c may have been reset by the routine.
  cpu = entry.regs;
}

// An empty string means the access may go ahead. linear is set only for a nonzero size; a zero
// size passes on rights alone, with no limit check.
std::string Host::refusal(uint16_t selector, uint32_t offset, size_t size, bool writing,
                          uint32_t& linear) const {
  const Descriptor* d = find(selector);
  if (!d) return "no such selector";
  if (!(d->rights & kPresent)) return "segment not present";
  bool code = d->rights & kCode;
  if (writing && (code || !(d->rights & kWritable))) return "segment not writable";
  if (!writing && code && !(d->rights & kWritable)) return "code segment not readable";
  if (size == 0) return "";
  uint64_t last = uint64_t(offset) + size - 1;
  uint64_t limit = d->flags & kGranular ? (uint64_t(d->limit) << 12) | 0xFFF : d->limit;
  if (!code && (d->rights & kExpandDown)) {
    uint64_t top = d->flags & kBig ? 0xFFFFFFFF : 0xFFFF;
    // Valid offsets lie above the limit here: with limit 0FFF and no kBig, 1000 to FFFF.
    if (offset <= limit || last > top) {
      return string_printf("outside expand-down limit %llX", static_cast<unsigned long long>(limit));
    }
  } else if (last > limit) {
    return string_printf("beyond limit %llX", static_cast<unsigned long long>(limit));
  }
  linear = uint32_t(d->base + offset);
  if (uint64_t(d->base) + last > 0xFFFFFFFF) return "beyond 4 GiB";
  return "";
}

bool Host::violation(const char* what, uint16_t selector, uint32_t offset, size_t size,
                     const std::string& why) {
  std::string text = string_printf("%s of %lu bytes at %04X:%08X: %s", what, static_cast<unsigned long>(size),
                                   static_cast<unsigned>(selector), static_cast<unsigned>(offset), why.c_str());
  violations_.push_back(text);
  if (config_.on_violation) config_.on_violation(text);
  return false;
}

bool Host::read(uint16_t selector, uint32_t offset, void* out, size_t size) {
  // Done before the checks, so a refused read leaves zeros and not the buffer's old content.
  if (size) std::memset(out, 0, size);
  uint32_t linear = 0;
  std::string why = refusal(selector, offset, size, false, linear);
  if (!why.empty()) return violation("read", selector, offset, size, why);
  if (size && !real_.read(linear, out, size)) {
    return violation("read", selector, offset, size, "no memory there");
  }
  return true;
}

bool Host::write(uint16_t selector, uint32_t offset, const void* in, size_t size) {
  uint32_t linear = 0;
  std::string why = refusal(selector, offset, size, true, linear);
  if (!why.empty()) return violation("write", selector, offset, size, why);
  if (size && !real_.write(linear, in, size)) {
    return violation("write", selector, offset, size, "no memory there");
  }
  return true;
}

}  // namespace dpmi
