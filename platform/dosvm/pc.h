// The emulated real-mode PC: 1 MiB, the interrupt vector table, a processor
// behind our own interface, and DOS in host code (dos.h). The PC delivers
// every interrupt itself, through the vector table in emulated memory; code
// of the host runs where the processor reaches a host entry, a two-byte
// INT kHostCallVector in the ROM segment that the vectors of DOS point at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dosvm/cpu.h"
#include "platform/dosvm/memory.h"

namespace dosvm {

class Dos;

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;
  bool operator==(const FarPtr&) const = default;
};

// What lies below the programs, and the ROM.
namespace layout {
constexpr uint16_t kHostPsp = 0x0060;    // the first program's parent
constexpr uint16_t kHostStack = 0x0070;  // the frame the first program ends through
constexpr uint16_t kFirstMcb = 0x0080;
constexpr uint16_t kMemoryTop = 0xA000;  // 640 KiB of programs
constexpr uint16_t kRom = 0xF000;        // F000:0000 is the IRET of every unclaimed vector
constexpr uint16_t kHostEntries = 0x0100;
constexpr uint8_t kHostCallVector = 0xFF;
constexpr uint8_t kFirstUserVector = 0x60;
constexpr uint8_t kLastUserVector = 0x66;
}  // namespace layout

enum class PcState { kIdle, kRunning, kExited, kStopped };

struct PcConfig {
  std::filesystem::path drive_c;  // the host directory that is C:
  uint64_t instruction_budget = 50'000'000;
  std::vector<std::string> environment{"PATH=C:\\"};
};

class Pc final : private FetchGuard {
 public:
  explicit Pc(PcConfig config);
  ~Pc() override;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // Loads a program of C: as a command line would (tail: the text after the
  // program's name) and makes it the running one; 0 or the DOS error.
  int start(const std::string& path, const std::string& tail);
  // Runs until the started program ends, the PC stops, slice instructions
  // have run or a host entry calls pause() (in the last two it is still
  // kRunning).
  PcState run(uint64_t slice = UINT64_MAX);
  // Makes the run in progress come back after the current host entry, so
  // host code can run the processor for a call of its own inside a run.
  void pause() { paused_ = true; }
  PcState state() const { return state_; }
  // Why the PC stopped.
  const std::string& error() const { return error_; }
  uint64_t instructions() const { return used_; }

  Memory& memory() { return memory_; }
  Dos& dos() { return *dos_; }
  uint16_t reg(Reg r) const { return cpu_->get(r); }
  void set_reg(Reg r, uint16_t value) { cpu_->set(r, value); }
  FarPtr vector(uint8_t n) const;
  void set_vector(uint8_t n, FarPtr to);

  // A far address whose execution runs handler; the processor is then past
  // the entry, with the stack as the code that reached it left it.
  FarPtr add_host_entry(std::function<void()> handler);

  void push(uint16_t value);
  uint16_t pop();
  // IRET of the frame at SS:SP; carry 0 or 1 sets CF in the flags restored,
  // anything else keeps it.
  void interrupt_return(int carry);

  void set_idle() { state_ = PcState::kIdle; }
  void set_running() { state_ = PcState::kRunning; }
  void set_exited() { state_ = PcState::kExited; }
  void stop(std::string why);

 private:
  bool allows(uint32_t linear, uint32_t& lo, uint32_t& hi) override;
  void deliver(uint8_t vector);
  // The index of the host entry at lin, or -1.
  int host_entry_at(uint32_t lin) const;
  void on_exit(const CpuExit& e);
  std::string here() const;

  PcConfig config_;
  Memory memory_;
  std::unique_ptr<Cpu> cpu_;
  std::vector<std::function<void()>> entries_;
  std::unique_ptr<Dos> dos_;
  PcState state_ = PcState::kIdle;
  std::string error_;
  uint64_t used_ = 0;
  bool paused_ = false;
};

}  // namespace dosvm
