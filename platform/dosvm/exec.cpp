// Loading, starting and ending programs. A program's parent keeps its
// registers on its own stack, as DOS does: before a load the caller's
// registers go under its interrupt frame and SS:SP goes into the caller's
// PSP at 2Eh; a program's end restores that stack, pops the registers and the
// frame's flags, and goes on at the ending program's PSP:0Ah.
#include <algorithm>
#include <cstring>

#include "platform/dosvm/dos.h"
#include "platform/dosvm/errors.h"

namespace dosvm {
namespace {


constexpr size_t kMaxProgram = 0xA0000;
// One 64 KB segment less the 0x100 bytes of the PSP.
constexpr size_t kMaxCom = 0xFF00;
constexpr size_t kMaxEnvironment = 0x8000;
constexpr uint16_t kPspParagraphs = 0x10;
constexpr uint16_t kMinResident = 6;
// The interrupt flag, plus bit 1, which is always set in the x86 flags register.
constexpr uint16_t kStartFlags = 0x0202;

// The registers a load keeps under the caller's frame, in the order pushed.
constexpr Reg kSaved[] = {Reg::kAX, Reg::kBX, Reg::kCX, Reg::kDX, Reg::kSI,
                          Reg::kDI, Reg::kBP, Reg::kDS, Reg::kES};
constexpr uint16_t kHostStackTop = 0x0100;
// Room for the nine saved registers and the three words of an interrupt frame: 0x100 - 2 * 12 =
// 0xE8.
constexpr uint16_t kHostFrameSp = kHostStackTop - 2 * (std::size(kSaved) + 3);

// Little-endian, without a bounds check: the caller must know that at + 1 lies inside b.
uint16_t word_at(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | (b[at + 1] << 8));
}

struct MzHeader {
  uint32_t image_offset;
  uint32_t image_size;
  uint16_t min_alloc, max_alloc, ss, sp, ip, cs;
  std::vector<std::pair<uint16_t, uint16_t>> relocations;  // (offset, segment)
};

// 0 or error 11: every size, the relocation table and every relocated word
// must lie inside the file's image.
int parse_mz(const std::vector<uint8_t>& file, MzHeader& h) {
  // Covers the fixed header fields, so the word_at calls up to 0x18 stay in range.
  if (file.size() < 0x1C) return kErrBadFormat;
  uint16_t last_page = word_at(file, 2), pages = word_at(file, 4);
  uint16_t count = word_at(file, 6), header = word_at(file, 8);
  uint16_t table = word_at(file, 0x18);
  if (pages == 0 || last_page >= 512) return kErrBadFormat;
  // The page count includes the last, possibly partial page; last_page is the bytes used in it, 0
  // for a full one. Three pages with 100 bytes in the last give 1536 - 412 = 1124.
  uint32_t size = uint32_t(pages) * 512 - (last_page ? 512 - last_page : 0);
  h.image_offset = uint32_t(header) * 16;
  // Also keeps the subtraction below from wrapping. Bytes of the file after size are allowed and
  // are not loaded.
  if (h.image_offset > size || size > file.size()) return kErrBadFormat;
  h.image_size = size - h.image_offset;
  h.min_alloc = word_at(file, 0x0A);
  h.max_alloc = word_at(file, 0x0C);
  h.ss = word_at(file, 0x0E);
  h.sp = word_at(file, 0x10);
  h.ip = word_at(file, 0x14);
  h.cs = word_at(file, 0x16);
  if (uint32_t(table) + uint32_t(count) * 4 > file.size()) return kErrBadFormat;
  h.relocations.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t off = word_at(file, table + 4 * i), seg = word_at(file, table + 4 * i + 2);
    if (uint32_t(seg) * 16 + off + 2 > h.image_size) return kErrBadFormat;
    h.relocations.emplace_back(off, seg);
  }
  return 0;
}

}  // namespace

using namespace layout;

int Dos::environment_of(uint16_t seg, std::vector<uint8_t>& out) const {
  out.clear();
  if (seg == 0 || mem_.byte(seg, 0) == 0) {
    out.push_back(0);
    return 0;
  }
  // Copies up to and including the double NUL that ends the strings. The bound keeps the copy
  // within 0x8000 bytes; without an end by then the result is error 10. Linear addresses let the
  // read run on past a segment's end.
  for (size_t i = 0; i + 1 < kMaxEnvironment; ++i) {
    out.push_back(mem_.byte(uint32_t(linear(seg, 0) + i)));
    if (out.back() == 0 && mem_.byte(uint32_t(linear(seg, 0) + i + 1)) == 0) {
      out.push_back(0);
      return 0;
    }
  }
  return kErrBadEnvironment;
}

void Dos::build_psp(uint16_t psp, uint16_t paragraphs, uint16_t env, FarPtr terminate_to,
                    const uint8_t* tail) {
  mem_.fill(psp, 0, 0, 0x100);
  mem_.set_byte(psp, 0x00, 0xCD);  // INT 20h, where a .COM's RET goes
  mem_.set_byte(psp, 0x01, 0x20);
  // The first segment after the program's block, from which a program can tell how much memory it
  // has.
  mem_.set_word(psp, 0x02, uint16_t(psp + paragraphs));
  mem_.set_word(psp, 0x0A, terminate_to.off);
  mem_.set_word(psp, 0x0C, terminate_to.seg);
  // Saved so that terminate can put both vectors back, whatever the program sets them to
  // meanwhile.
  FarPtr brk = pc_.vector(0x23), critical = pc_.vector(0x24);
  mem_.set_word(psp, 0x0E, brk.off);
  mem_.set_word(psp, 0x10, brk.seg);
  mem_.set_word(psp, 0x12, critical.off);
  mem_.set_word(psp, 0x14, critical.seg);
  // The parent. The callers of load therefore switch current_psp_ only after it has returned.
  mem_.set_word(psp, 0x16, current_psp_);
  mem_.set_word(psp, 0x2C, env);
  mem_.write(psp, 0x80, tail, 0x80);
}

// Reads and checks the file before it allocates anything, then takes one block for the environment
// and one for the program. The registers stay untouched; out tells the caller what to put in them.
// If the program does not fit, the environment block is released again.
int Dos::load(const std::string& path, const std::vector<uint8_t>& environment,
              const uint8_t* tail, FarPtr terminate_to, Loaded& out) {
  std::vector<uint8_t> file;
  std::string dos_name;
  if (int err = drive_.read_file(path, kMaxProgram, file, dos_name)) return err;
  bool mz = file.size() >= 2 &&
            ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
  MzHeader h{};
  if (mz) {
    if (int err = parse_mz(file, h)) return err;
  } else if (file.size() > kMaxCom) {
    return kErrBadFormat;
  }

  // The environment, then the count of strings after it and the program's name.
  std::vector<uint8_t> env = environment;
  // The word 1 counts the strings that follow, here just the program's full path.
  env.push_back(1);
  env.push_back(0);
  env.insert(env.end(), dos_name.begin(), dos_name.end());
  env.push_back(0);
  uint16_t env_seg = 0, largest = 0;
  if (int err = arena_.allocate(uint16_t((env.size() + 15) / 16), current_psp_, env_seg, largest)) {
    return err;
  }
  // Asked again because the environment has just taken its share.
  arena_.largest(largest);
  uint32_t need = 0, want = 0;
  if (mz) {
    uint32_t image = (h.image_size + 15) / 16;
    need = kPspParagraphs + image + h.min_alloc;
    // The header's maximum is a wish, cut to what 16 bits hold, and it never pushes the request
    // below need. If less than want is free, the program gets the largest block.
    want = std::max(need, std::min<uint32_t>(kPspParagraphs + image + h.max_alloc, 0xFFFF));
  } else {
    // PSP, file and one stack word, rounded up to paragraphs: a 1000-byte file needs (256 + 1000 +
    // 2 + 15) / 16 = 79. A .COM program is given the largest free block whole.
    need = (0x100 + file.size() + 2 + 15) / 16;
    want = largest;
  }
  uint16_t psp = 0;
  if (largest < need ||
      arena_.allocate(uint16_t(std::min<uint32_t>(largest, want)), current_psp_, psp, largest)) {
    arena_.release(env_seg);
    return kErrNoMemory;
  }
  // The blocks were allocated in the parent's name, as the new PSP's segment was not yet known.
  // Owned by the program itself, both are freed by release_owned when it ends.
  arena_.set_owner(env_seg, psp);
  arena_.set_owner(psp, psp);
  mem_.write(env_seg, 0, env.data(), env.size());
  uint16_t paragraphs = 0;
  arena_.size_of(psp, paragraphs);
  build_psp(psp, paragraphs, env_seg, terminate_to, tail);

  out.psp = psp;
  if (mz) {
    uint16_t base = uint16_t(psp + kPspParagraphs);
    // Copied in 32 KB pieces because the image can exceed a segment. A piece is a whole number of
    // paragraphs, so the target segment moves on by 0x800 at offset 0.
    for (uint32_t done = 0; done < h.image_size; done += 0x8000) {
      mem_.write(uint16_t(base + done / 16), 0, file.data() + h.image_offset + done,
                 std::min<uint32_t>(0x8000, h.image_size - done));
    }
    for (auto [off, seg] : h.relocations) {
      uint16_t at = uint16_t(base + seg);
      // Segment values in the file assume an image at segment 0: with base 0x2000, a stored 0x0012
      // becomes 0x2012.
      mem_.set_word(at, off, uint16_t(mem_.word(at, off) + base));
    }
    out.cs = uint16_t(h.cs + base);
    out.ip = h.ip;
    out.ss = uint16_t(h.ss + base);
    out.sp = h.sp;
  } else {
    mem_.write(psp, 0x100, file.data(), file.size());
    out.cs = out.ss = psp;
    out.ip = 0x100;
    // The top word of the block, or of the segment when the block has 64 KB or more: 0x50
    // paragraphs give SP = 0x4FE.
    out.sp = paragraphs >= 0x1000 ? 0xFFFE : uint16_t(paragraphs * 16 - 2);
    mem_.set_word(psp, out.sp, 0);  // a RET from the program goes to PSP:0000
  }
  return 0;
}

// Makes the host look like a parent that has called exec: a PSP that is its own parent, and a
// stack with zeroed registers and a ready interrupt frame. When the first program ends, terminate
// pops these like any caller's and goes on at program_ended_, which marks the PC as exited.
void Dos::reset_host_psp() {
  mem_.fill(kHostPsp, 0, 0, 0x100);
  mem_.set_word(kHostPsp, 0x0A, program_ended_.off);
  mem_.set_word(kHostPsp, 0x0C, program_ended_.seg);
  mem_.set_word(kHostPsp, 0x10, kRom);
  mem_.set_word(kHostPsp, 0x14, kRom);
  mem_.set_word(kHostPsp, 0x16, kHostPsp);
  // Must agree with what terminate pops: nine registers, IP, CS and flags bring SP from 0xE8 back
  // to 0x100.
  mem_.set_word(kHostPsp, 0x2E, kHostFrameSp);
  mem_.set_word(kHostPsp, 0x30, kHostStack);
  mem_.fill(kHostStack, kHostFrameSp, 0, kHostStackTop - kHostFrameSp);
  mem_.set_word(kHostStack, kHostStackTop - 2, kStartFlags);
}

int Dos::start(const std::string& path, const std::string& tail) {
  // The host's PSP and stack are rebuilt below, so a program that is still running must not lose
  // them.
  if (pc_.state() == PcState::kRunning) return kErrBadFunction;
  reset_host_psp();
  current_psp_ = kHostPsp;
  uint8_t t[0x80] = {};
  // The count byte, at most 126 characters and the carriage return fill the 128 bytes exactly; a
  // longer tail is cut.
  size_t n = std::min<size_t>(tail.size(), 126);
  t[0] = uint8_t(n);
  std::memcpy(t + 1, tail.data(), n);
  t[1 + n] = '\r';
  std::vector<uint8_t> env;
  for (const std::string& s : environment_) {
    env.insert(env.end(), s.begin(), s.end());
    env.push_back(0);
  }
  if (env.empty()) env.push_back(0);
  env.push_back(0);
  Loaded child{};
  if (int err = load(path, env, t, program_ended_, child)) return err;
  current_psp_ = child.psp;
  enter(child);
  pc_.set_running();
  return 0;
}

void Dos::exec() {
  uint8_t mode = uint8_t(pc_.reg(Reg::kAX));
  if (mode > 1) return fail(kErrBadFunction);
  std::string path;
  if (!path_arg(path)) return;
  uint16_t block = pc_.reg(Reg::kES), at = pc_.reg(Reg::kBX);
  uint16_t env_seg = mem_.word(block, at);
  std::vector<uint8_t> env;
  // Segment 0 in the parameter block means that the child inherits a copy of the caller's
  // environment, found at 2Ch of its PSP.
  if (int err = environment_of(env_seg ? env_seg : mem_.word(current_psp_, 0x2C), env)) {
    return fail(uint16_t(err));
  }
  uint8_t tail[0x80];
  // The block holds the tail's far pointer as offset at +2 and segment at +4.
  mem_.read(mem_.word(block, uint16_t(at + 4)), mem_.word(block, uint16_t(at + 2)), tail,
            sizeof tail);
  uint16_t ss = pc_.reg(Reg::kSS), frame = pc_.reg(Reg::kSP);
  // INT pushed flags, CS and IP, so IP is on top. This return address becomes the child's
  // terminate address, and the caller resumes right after its INT 21h.
  FarPtr back{mem_.word(ss, uint16_t(frame + 2)), mem_.word(ss, frame)};
  Loaded child{};
  // Nothing has been pushed yet, so an error still returns through the intact interrupt frame.
  if (int err = load(path, env, tail, back, child)) return fail(uint16_t(err));

  for (Reg r : kSaved) pc_.push(pc_.reg(r));
  // Recorded after the pushes, so terminate finds the saved registers on top and the frame above
  // them.
  mem_.set_word(current_psp_, 0x2E, pc_.reg(Reg::kSP));
  mem_.set_word(current_psp_, 0x30, ss);
  current_psp_ = child.psp;
  if (mode == 1) {
    // AL = 1 loads without starting: SP goes back to the frame so that ok returns to the caller,
    // which receives the child's SS:SP and CS:IP in its block. The child is already the current
    // program, so an exit from here on ends the child.
    pc_.set_reg(Reg::kSP, frame);
    mem_.set_word(block, uint16_t(at + 0x0E), child.sp);
    mem_.set_word(block, uint16_t(at + 0x10), child.ss);
    mem_.set_word(block, uint16_t(at + 0x12), child.ip);
    mem_.set_word(block, uint16_t(at + 0x14), child.cs);
    return ok();
  }
  enter(child);
}

// Replaces the caller's stack and code address outright, so neither exec nor start answers through
// an interrupt return after it.
void Dos::enter(const Loaded& child) {
  pc_.set_reg(Reg::kSS, child.ss);
  pc_.set_reg(Reg::kSP, child.sp);
  pc_.set_reg(Reg::kCS, child.cs);
  pc_.set_reg(Reg::kIP, child.ip);
  pc_.set_reg(Reg::kDS, child.psp);
  pc_.set_reg(Reg::kES, child.psp);
  pc_.set_reg(Reg::kAX, 0);
  pc_.set_reg(Reg::kFlags, kStartFlags);
}

int Dos::shrink_for_residency(uint16_t paragraphs) {
  uint16_t largest = 0;
  // A request below six paragraphs is raised to six. The PSP's segment is also the start of the
  // program's block, which is how resize finds it.
  int err = arena_.resize(current_psp_, std::max(paragraphs, kMinResident), largest);
  if (err == kErrNoMemory) pc_.set_reg(Reg::kBX, largest);
  return err;
}

// Ends the current program and resumes its parent. The addresses come from the ending PSP, the
// stack from the parent's PSP; the child's own SS:SP plays no part, so a program may end with any
// stack.
void Dos::terminate(uint8_t code, bool resident) {
  uint16_t psp = current_psp_;
  FarPtr back{mem_.word(psp, 0x0C), mem_.word(psp, 0x0A)};
  pc_.set_vector(0x22, back);
  pc_.set_vector(0x23, FarPtr{mem_.word(psp, 0x10), mem_.word(psp, 0x0E)});
  pc_.set_vector(0x24, FarPtr{mem_.word(psp, 0x14), mem_.word(psp, 0x12)});
  // A resident program keeps its memory and its open files.
  if (!resident) {
    arena_.release_owned(psp);
    drive_.close_owned(psp);
  }
  exit_code_ = code | (resident ? 0x300 : 0);
  // Still readable after the release, which changes headers in the arena and not the blocks'
  // contents.
  uint16_t parent = mem_.word(psp, 0x16);
  current_psp_ = parent;
  pc_.set_reg(Reg::kSS, mem_.word(parent, 0x30));
  pc_.set_reg(Reg::kSP, mem_.word(parent, 0x2E));
  // Popped in the reverse of the order in which exec pushed them; both sides share kSaved, so a
  // change there must keep kHostFrameSp in step.
  for (size_t i = std::size(kSaved); i-- > 0;) pc_.set_reg(kSaved[i], pc_.pop());
  // The frame's IP and CS are dropped, since the return goes to the address kept in the ending
  // PSP.
  pc_.pop();
  pc_.pop();
  // With CF clear the parent sees its exec call as successful.
  pc_.set_reg(Reg::kFlags, uint16_t(pc_.pop() & ~kCarryFlag));
  pc_.set_reg(Reg::kCS, back.seg);
  pc_.set_reg(Reg::kIP, back.off);
}

}  // namespace dosvm
