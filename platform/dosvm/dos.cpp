/*
 * Serves the interrupts that programs call, by reading their arguments from the registers and
 * answering through the interrupt's return. The constructor hooks host functions into the vector
 * table; int21 picks a service by AH, and the service works on the arena, the drive or the console
 * text. A service finishes through ok, fail or done, except where it ends or starts a program,
 * which replaces the stack and registers instead. current_psp_ names the running program and
 * becomes the owner of the memory and files it obtains.
 */
#include "platform/dosvm/dos.h"

#include <algorithm>

#include "platform/dosvm/errors.h"

namespace dosvm {
namespace {

// DOS takes paths of up to 128 bytes with their NUL.
constexpr size_t kMaxPath = 127;

uint8_t high(uint16_t v) { return uint8_t(v >> 8); }
uint8_t low(uint16_t v) { return uint8_t(v); }

}  // namespace

using namespace layout;

Dos::Dos(Pc& pc, std::filesystem::path drive_c, std::vector<std::string> environment)
    : pc_(pc),
      mem_(pc.memory()),
      arena_(mem_, kFirstMcb, kMemoryTop),
      drive_(std::move(drive_c)),
      environment_(std::move(environment)) {
  // The entries capture this, so the object must stay alive for as long as pc_ can call them.
  pc_.set_vector(0x20, pc_.add_host_entry([this] { int20(); }));
  pc_.set_vector(0x21, pc_.add_host_entry([this] { int21(); }));
  pc_.set_vector(kResidentVector, pc_.add_host_entry([this] { int2f(); }));
  program_ended_ = pc_.add_host_entry([this] { pc_.set_exited(); });
  pc_.set_vector(0x22, program_ended_);
  // Both resets come last: the chain must exist before any load allocates, and reset_host_psp
  // copies program_ended_ into the host's PSP.
  arena_.reset();
  reset_host_psp();
}

void Dos::ok() { pc_.interrupt_return(0); }

void Dos::fail(uint16_t error) {
  pc_.set_reg(Reg::kAX, error);
  pc_.interrupt_return(1);
}

// For services that have no error to report and so give neither the success nor the failure
// answer.
void Dos::done() { pc_.interrupt_return(-1); }

// On false the caller has already been answered, so a service must return at once without a second
// ok or fail.
bool Dos::path_arg(std::string& path) {
  if (mem_.text(pc_.reg(Reg::kDS), pc_.reg(Reg::kDX), kMaxPath, path)) return true;
  fail(kErrPathNotFound);
  return false;
}

void Dos::int20() { terminate(0, false); }

void Dos::int21() {
  struct Service {
    uint8_t function;
    void (Dos::*run)();
  };
  static constexpr Service kServices[] = {
      {0x09, &Dos::print_string}, {0x25, &Dos::set_vector},  {0x31, &Dos::keep},
      {0x35, &Dos::get_vector},   {0x3C, &Dos::create_file}, {0x3D, &Dos::open_file},
      {0x3E, &Dos::close_file},   {0x40, &Dos::write_file},  {0x41, &Dos::delete_file},
      {0x48, &Dos::allocate},     {0x49, &Dos::release},     {0x4A, &Dos::resize},
      {0x4B, &Dos::exec},         {0x4C, &Dos::exit},        {0x50, &Dos::set_psp},
      {0x51, &Dos::get_psp},
  };
  // Just AH selects the service; AL stays in the register for services that take a mode, a vector
  // number or a return code there.
  uint8_t function = high(pc_.reg(Reg::kAX));
  for (const Service& s : kServices) {
    if (s.function == function) {
      (this->*s.run)();
      return;
    }
  }
  fail(kErrBadFunction);
}

void Dos::print_string() {
  uint16_t ds = pc_.reg(Reg::kDS), dx = pc_.reg(Reg::kDX);
  // The offset wraps inside the segment, and the bound ends the loop after 64 KB when the text has
  // no '$'.
  for (uint32_t i = 0; i < 0x10000; ++i) {
    char c = char(mem_.byte(ds, uint16_t(dx + i)));
    if (c == '$') break;
    console_.push_back(c);
  }
  // DOS leaves the terminator, 24h, in AL; AH is kept.
  pc_.set_reg(Reg::kAX, uint16_t((pc_.reg(Reg::kAX) & 0xFF00) | '$'));
  done();
}

void Dos::set_vector() {
  pc_.set_vector(low(pc_.reg(Reg::kAX)), FarPtr{pc_.reg(Reg::kDS), pc_.reg(Reg::kDX)});
  done();
}

void Dos::get_vector() {
  FarPtr v = pc_.vector(low(pc_.reg(Reg::kAX)));
  pc_.set_reg(Reg::kES, v.seg);
  pc_.set_reg(Reg::kBX, v.off);
  done();
}

void Dos::create_file() {
  std::string path;
  if (!path_arg(path)) return;
  uint16_t handle = 0;
  if (int err = drive_.create(path, current_psp_, handle)) return fail(uint16_t(err));
  pc_.set_reg(Reg::kAX, handle);
  ok();
}

void Dos::open_file() {
  std::string path;
  if (!path_arg(path)) return;
  uint16_t handle = 0;
  if (int err = drive_.open(path, low(pc_.reg(Reg::kAX)), current_psp_, handle)) {
    return fail(uint16_t(err));
  }
  pc_.set_reg(Reg::kAX, handle);
  ok();
}

void Dos::close_file() {
  if (int err = drive_.close(pc_.reg(Reg::kBX))) return fail(uint16_t(err));
  ok();
}

void Dos::write_file() {
  uint16_t handle = pc_.reg(Reg::kBX), count = pc_.reg(Reg::kCX);
  std::vector<uint8_t> data(count);
  mem_.read(pc_.reg(Reg::kDS), pc_.reg(Reg::kDX), data.data(), count);
  uint16_t written = count;
  // Console handles do not reach the drive and accept the full count. Handles 3 and 4 do reach it,
  // and get error 6 because file handles start at 5.
  if (handle <= 2) {
    console_.append(data.begin(), data.end());
  } else if (int err = drive_.write(handle, data.data(), count, written)) {
    return fail(uint16_t(err));
  }
  pc_.set_reg(Reg::kAX, written);
  ok();
}

void Dos::delete_file() {
  std::string path;
  if (!path_arg(path)) return;
  if (int err = drive_.remove(path)) return fail(uint16_t(err));
  ok();
}

void Dos::allocate() {
  uint16_t seg = 0, largest = 0;
  int err = arena_.allocate(pc_.reg(Reg::kBX), current_psp_, seg, largest);
  // BX changes only when memory is short. Programs commonly ask for FFFFh paragraphs just to read
  // the largest free size from BX.
  if (err == kErrNoMemory) pc_.set_reg(Reg::kBX, largest);
  if (err) return fail(uint16_t(err));
  pc_.set_reg(Reg::kAX, seg);
  ok();
}

void Dos::release() {
  if (int err = arena_.release(pc_.reg(Reg::kES))) return fail(uint16_t(err));
  ok();
}

void Dos::resize() {
  uint16_t largest = 0;
  int err = arena_.resize(pc_.reg(Reg::kES), pc_.reg(Reg::kBX), largest);
  if (err == kErrNoMemory) pc_.set_reg(Reg::kBX, largest);
  if (err) return fail(uint16_t(err));
  ok();
}

void Dos::set_psp() {
  current_psp_ = pc_.reg(Reg::kBX);
  done();
}

void Dos::get_psp() {
  pc_.set_reg(Reg::kBX, current_psp_);
  done();
}

void Dos::exit() { terminate(low(pc_.reg(Reg::kAX)), false); }

void Dos::keep() {
  // Must precede terminate, which makes the parent the current program; the resize acts on the
  // block of current_psp_.
  shrink_for_residency(pc_.reg(Reg::kDX));
  terminate(low(pc_.reg(Reg::kAX)), true);
}

void Dos::int2f() {
  uint16_t ax = pc_.reg(Reg::kAX);
  // Other multiplex numbers belong to other programs, so their registers go back as they came.
  if (high(ax) != kResidentMultiplex) return done();
  switch (low(ax)) {
    case kResidentFind:
      return resident_find();
    case kResidentKeep:
      return resident_keep();
    case kResidentRemove:
      return resident_remove();
    default:
      return fail(kErrBadFunction);
  }
}

}  // namespace dosvm
