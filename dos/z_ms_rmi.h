// The real-mode interface of the resident debugger kernel dorvpmdb: what the
// breakpoint and single-step handlers leave on the child's stack, and the
// registers a client reads out of it.
#pragma once

#include <cstdint>
#include <span>

// The frame the handlers push on the child's stack: PUSHA, PUSH DS, PUSH ES
// under the IP, CS and FLAGS of the interrupt. Offsets of 16-bit words.
namespace saved_frame {
constexpr uint16_t kES = 0;
constexpr uint16_t kDS = 2;
constexpr uint16_t kDI = 4;
constexpr uint16_t kSI = 6;
constexpr uint16_t kBP = 8;
constexpr uint16_t kSP = 10;
constexpr uint16_t kBX = 12;
constexpr uint16_t kDX = 14;
constexpr uint16_t kCX = 16;
constexpr uint16_t kAX = 18;
constexpr uint16_t kIP = 20;
constexpr uint16_t kCS = 22;
constexpr uint16_t kFlags = 24;
constexpr uint16_t kSize = 26;
}  // namespace saved_frame

// The register of CodeView number `number` in the frame: its size in bytes
// and its value. A number the table does not hold is a fault record, size 2
// and value 0.
void rmi_register_value(std::span<const uint8_t, saved_frame::kSize> frame, int number, int& size,
                        uint32_t& value);

// Whether the control block's path and command tail can be loaded: 0, 3
// (path not found) for a path without its NUL in its 128 bytes, 11 (bad
// format) for a tail longer than 126 characters or not ended by a CR.
int rmi_check_load(std::span<const uint8_t, 128> path, std::span<const uint8_t, 128> tail);
