// The resident-program support. A resident copy is found by its signature:
// the same text at the same offset from its PSP as in the caller, in a block
// that holds a PSP (its owner is the block itself).
#include "platform/dosvm/dos.h"
#include "platform/dosvm/errors.h"

namespace dosvm {
namespace {

constexpr size_t kMaxSignature = 64;

}  // namespace

int Dos::signature(std::string& text, uint32_t& offset) const {
  uint16_t ds = pc_.reg(Reg::kDS), si = pc_.reg(Reg::kSI);
  uint16_t paragraphs = 0;
  if (!mem_.text(ds, si, kMaxSignature, text) || text.empty() ||
      arena_.size_of(current_psp_, paragraphs) != 0) {
    return kErrBadData;
  }
  uint32_t at = linear(ds, si), base = uint32_t(current_psp_) << 4;
  if (at < base || at - base + text.size() + 1 > uint32_t(paragraphs) * 16) {
    return kErrBadData;
  }
  offset = at - base;
  return 0;
}

uint16_t Dos::find_resident(const std::string& text, uint32_t offset) const {
  std::vector<Block> blocks;
  if (arena_.walk(blocks) != 0) return 0;
  for (const Block& b : blocks) {
    if (b.owner != b.seg() || b.owner == current_psp_) continue;
    if (offset + text.size() + 1 > uint32_t(b.size) * 16) continue;
    uint32_t at = (uint32_t(b.owner) << 4) + offset;
    bool same = true;
    for (size_t i = 0; i <= text.size() && same; ++i) {
      same = mem_.byte(uint32_t(at + i)) == (i < text.size() ? uint8_t(text[i]) : 0);
    }
    if (same) return b.owner;
  }
  return 0;
}

bool Dos::resident_copy(uint16_t& psp) {
  std::string text;
  uint32_t offset = 0;
  if (int err = signature(text, offset)) {
    fail(uint16_t(err));
    return false;
  }
  psp = find_resident(text, offset);
  if (psp == 0) {
    fail(kResidentNotLoaded);
    return false;
  }
  pc_.set_reg(Reg::kBX, psp);
  return true;
}

void Dos::resident_find() {
  uint16_t psp = 0;
  if (!resident_copy(psp)) return;
  pc_.set_reg(Reg::kAX, 0);
  ok();
}

void Dos::resident_keep() {
  std::string text;
  uint32_t offset = 0;
  if (int err = signature(text, offset)) return fail(uint16_t(err));
  if (uint16_t psp = find_resident(text, offset)) {
    pc_.set_reg(Reg::kBX, psp);
    return fail(kResidentAlreadyLoaded);
  }
  if (int err = shrink_for_residency(pc_.reg(Reg::kDX))) return fail(uint16_t(err));
  terminate(uint8_t(pc_.reg(Reg::kBX)), true);
}

void Dos::resident_remove() {
  uint16_t psp = 0;
  if (!resident_copy(psp)) return;
  std::vector<Block> blocks;
  arena_.walk(blocks);
  bool above = false;
  for (const Block& b : blocks) {
    if (b.seg() == psp) above = true;
    // The caller's own blocks lie above any resident copy it removes.
    else if (above && b.owner != 0 && b.owner != psp && b.owner != current_psp_) {
      return fail(kResidentBlockAbove);
    }
  }
  arena_.release_owned(psp);
  drive_.close_owned(psp);
  pc_.set_reg(Reg::kAX, 0);
  ok();
}

}  // namespace dosvm
