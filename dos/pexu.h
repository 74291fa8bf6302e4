// What dorvpmdb's nasm image and the C++ behind its gate share: the gate's
// calls, the control block's layout and the actions of a request
// (dos/pexu.inc has the same values for the image).
#pragma once

#include <cstdint>

namespace pexu {

constexpr uint8_t kGateVector = 0xF1;
constexpr uint8_t kEventVector = 0x64;

enum GateCall : uint16_t {
  kGateRequest = 0x5001,
  kGateCheckLoad = 0x5002,
  kGateConfig = 0x5004,
};

enum Action : uint16_t { kNone = 0, kLoad = 1, kRun = 2, kEnd = 3, kRefused = 4 };

constexpr uint16_t kRequestKill = 4;

// The control block.
namespace control {
constexpr uint16_t kRequest = 0;
constexpr uint16_t kCS = 2;
constexpr uint16_t kIP = 4;
constexpr uint16_t kPath = 6;
constexpr uint16_t kPathSize = 128;
constexpr uint16_t kTail = 134;
constexpr uint16_t kTailSize = 128;
constexpr uint16_t kEventCS = 262;
constexpr uint16_t kEventIP = 264;
constexpr uint16_t kEventSS = 266;
constexpr uint16_t kEventSP = 268;
constexpr uint16_t kEventBP = 270;
constexpr uint16_t kEventFrame = 272;  // offset, then segment
constexpr uint16_t kSize = 276;
}  // namespace control

constexpr uint16_t kConfigTextSize = 128;

}  // namespace pexu
