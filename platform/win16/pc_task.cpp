/*
 * Starts a DOS program on the emulated PC from a Windows command line, and lets the message loop
 * advance that PC by a fixed number of instructions at a time.
 */
#include "platform/win16/pc_task.h"

#include "platform/dosvm/errors.h"

namespace win16 {

namespace {

// WinExec signals success with a value above 32.
constexpr uint16_t kStarted = 33;
constexpr uint16_t kOutOfMemory = 0;

}  // namespace

uint16_t exec_on_pc(dosvm::Pc& pc, const std::string& command_line) {
  if (pc.state() == dosvm::PcState::kRunning || pc.state() == dosvm::PcState::kStopped) {
    return kOutOfMemory;
  }
  size_t start = command_line.find_first_not_of(' ');
  if (start == std::string::npos) return dosvm::kErrFileNotFound;
  size_t end = command_line.find(' ', start);
  std::string program = command_line.substr(start, end - start);
  // The tail keeps its leading space: "EDIT A.TXT" splits into "EDIT" and " A.TXT".
  std::string tail = end == std::string::npos ? "" : command_line.substr(end);
  switch (int err = pc.start(program, tail)) {
    case 0:
      return kStarted;
    case dosvm::kErrFileNotFound:
    case dosvm::kErrPathNotFound:
    case dosvm::kErrBadFormat:
      return uint16_t(err);
    default:
      return kOutOfMemory;
  }
}

bool PcSlice::step() {
  if (pc_.state() != dosvm::PcState::kRunning) return false;
  pc_.run(instructions_);
  return true;
}

}  // namespace win16
