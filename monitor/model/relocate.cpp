/*
 * Computes how far one section's addresses move, once the section number and the image have been
 * checked; a failed check is reported and yields a shift of 0.
 */
#include "monitor/model/relocate.h"

#include "monitor/inferior/exeinfo.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "relocate";
constexpr FaultRecord kFaultSectionZero{31, "%s: segment index 0"};
constexpr FaultRecord kFaultNoImage{35, "%s: no image for %s"};
constexpr FaultRecord kFaultNoSection{41, "%s: section %u not in the image (%u sections)"};

}  // namespace

std::uint32_t section_shift(exeinfo& executable, std::uint32_t section, const char* who) {
  if (section == 0) {
    FAULT(kFaultSectionZero, who);
    return 0;
  }
  const NTHeader* image = executable.image;
  if (image == nullptr) {
    FAULT(kFaultNoImage, who, executable.path().c_str());
    return 0;
  }
  // Sections count from 1, so a number equal to the count is valid.
  if (section > image->section_count()) {
    FAULT(kFaultNoSection, who, section, image->section_count());
    return 0;
  }
  // The unsigned difference wraps for a downward move: 0x400000 - 0x500000 gives 0xFFF00000, which
  // still adds correctly modulo 2^32.
  return image->section_va(section) - executable.section_base(section);
}
