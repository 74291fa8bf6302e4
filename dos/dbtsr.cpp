/*
 * Builds the text of pexu.cfg, writes it to disk, and maps a client's request word to an action
 * code. The text is finished in memory, CRs included, so the file is opened in binary mode to keep
 * a CR from being added twice. pexu_dispatch only names the action and carries nothing out.
 */
#include "dos/dbtsr.h"

#include <cstdio>

#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "dbtsr";
constexpr FaultRecord kFaultUnexpectedStatus{158, "Unexpected pexu status of %x"};
constexpr FaultRecord kFaultInsideBreak{166, "Request %x inside a break refused"};

constexpr const char* kConfigFile = "pexu.cfg";

// What a DOS program's text-mode stream writes for text.
std::string dos_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// Addresses are printed without leading zeros: 0x00630010 gives "Handler = 630010".
std::string pexu_config_text(uint32_t handler, uint32_t data, uint32_t stack) {
  // unsigned long holds the 32-bit values alike in both builds' "%lx".
  return dos_text(string_printf("Handler = %lx", static_cast<unsigned long>(handler)) +
                  string_printf("\nPexudata = %lx", static_cast<unsigned long>(data)) +
                  string_printf("\nPexustack = %lx", static_cast<unsigned long>(stack)));
}

bool pexu_write_config(uint32_t handler, uint32_t data, uint32_t stack) {
  FILE* f = std::fopen(kConfigFile, "wb");
  if (f == nullptr) return false;
  std::string text = pexu_config_text(handler, data, stack);
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && written;
}

uint16_t pexu_dispatch(uint16_t request, bool in_break) {
  // Tested before the request is looked at, so inside a break even an unknown request gives
  // kRefused, not kNone.
  if (in_break) {
    // The kernel's state belongs to the break in progress.
    FAULT(kFaultInsideBreak, unsigned(request));
    return pexu::kRefused;
  }
  switch (request) {
    case 1:
      return pexu::kLoad;
    case 2:
      return pexu::kRun;
    case 3:
      return pexu::kEnd;
    default:
      FAULT(kFaultUnexpectedStatus, unsigned(request));
      return pexu::kNone;
  }
}
