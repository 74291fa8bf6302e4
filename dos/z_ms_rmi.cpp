/*
 * Reads single registers out of a saved frame and checks a program's path and command tail before
 * loading. rmi_register_value finds the number's row in kRegisters, which says where the word lies
 * and which part of it to give. rmi_check_load looks only at its two buffers and returns 0 or a
 * DOS error code.
 */
#include "dos/z_ms_rmi.h"

#include <algorithm>

#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "z_ms_rmi";
constexpr FaultRecord kFaultRegisterType{420, "Unexpected register type of %d(d)"};

using namespace saved_frame;

// kLong is a 16-bit word widened with zeros to 4 bytes, as for IP and the flags; kPair joins two
// words.
enum class Part { kLow, kHigh, kWord, kLong, kPair };

struct RegisterRow {
  int number;
  Part part;
  uint16_t at;
  uint16_t high_at;  // of a pair: the word that goes into the high half
};

// CodeView's register numbers of 16-bit real mode.
constexpr RegisterRow kRegisters[] = {
    {1, Part::kLow, kAX, 0},    {2, Part::kLow, kCX, 0},    {3, Part::kLow, kDX, 0},
    {4, Part::kLow, kBX, 0},    {5, Part::kHigh, kAX, 0},   {6, Part::kHigh, kCX, 0},
    {7, Part::kHigh, kDX, 0},   {8, Part::kHigh, kBX, 0},   {9, Part::kWord, kAX, 0},
    {10, Part::kWord, kCX, 0},  {11, Part::kWord, kDX, 0},  {12, Part::kWord, kBX, 0},
    {13, Part::kWord, kSP, 0},  {14, Part::kWord, kBP, 0},  {15, Part::kWord, kSI, 0},
    {16, Part::kWord, kDI, 0},  {25, Part::kWord, kES, 0},  {26, Part::kWord, kCS, 0},
    {28, Part::kWord, kDS, 0},  {31, Part::kLong, kIP, 0},  {32, Part::kLong, kFlags, 0},
    {99, Part::kPair, kAX, kDX}, {100, Part::kPair, kBX, kES},
};

uint16_t word_at(std::span<const uint8_t, kSize> frame, uint16_t at) {
  return uint16_t(frame[at] | (frame[at + 1] << 8));
}

}  // namespace

void rmi_register_value(std::span<const uint8_t, kSize> frame, int number, int& size,
                        uint32_t& value) {
  for (const RegisterRow& r : kRegisters) {
    if (r.number != number) continue;
    switch (r.part) {
      case Part::kLow:
        size = 1;
        value = frame[r.at];
        return;
      case Part::kHigh:
        size = 1;
        // Words are stored low byte first. With AX = 0x1234, number 1 gives 0x34 and number 5
        // gives 0x12.
        value = frame[r.at + 1];
        return;
      case Part::kWord:
        size = 2;
        value = word_at(frame, r.at);
        return;
      case Part::kLong:
        size = 4;
        value = word_at(frame, r.at);
        return;
      case Part::kPair:
        size = 4;
        // For number 99, DX = 0x0001 and AX = 0x86A0 give 0x000186A0.
        value = uint32_t(word_at(frame, r.high_at)) << 16 | word_at(frame, r.at);
        return;
    }
  }
  FAULT(kFaultRegisterType, number);
  size = 2;
  value = 0;
}

int rmi_check_load(std::span<const uint8_t, 128> path, std::span<const uint8_t, 128> tail) {
  constexpr int kPathNotFound = 3, kBadFormat = 11;
  constexpr uint8_t kMaxTail = 126;
  if (std::find(path.begin(), path.end(), 0) == path.end()) return kPathNotFound;
  uint8_t length = tail[0];
  // The length test must come first: at most 126, it keeps 1 + length within index 127. An empty
  // tail has its CR at index 1.
  if (length > kMaxTail || tail[1 + length] != '\r') return kBadFormat;
  return 0;
}
