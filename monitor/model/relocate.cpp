#include "monitor/model/relocate.h"

#include "monitor/inferior/exeinfo.h"
#include "util/fault.h"

#define FAULT_SECTION_ZERO 31, "%s: segment index 0"
#define FAULT_NO_IMAGE 35, "%s: no image for %s"
#define FAULT_NO_SECTION 41, "%s: section %u not in the image (%u sections)"

std::uint32_t section_shift(exeinfo& executable, std::uint32_t section, const char* who) {
  if (section == 0) {
    report_fault("relocate", FAULT_SECTION_ZERO, who);
    return 0;
  }
  const NTHeader* image = executable.image;
  if (image == nullptr) {
    report_fault("relocate", FAULT_NO_IMAGE, who, executable.path().c_str());
    return 0;
  }
  if (section > image->section_count()) {
    report_fault("relocate", FAULT_NO_SECTION, who, section, image->section_count());
    return 0;
  }
  return image->section_va(section) - executable.section_base(section);
}
