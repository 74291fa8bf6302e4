// unicorn in 16-bit mode. Every hook only records the event and stops the
// emulator: the PC acts on it between runs, with the processor's state
// complete, and no host exception can cross an emulator callback.
#include <unicorn/unicorn.h>

#include <cstdlib>

#include "platform/dosvm/cpu.h"

namespace dosvm {
namespace {

constexpr int kRegIds[] = {
    UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI,
    UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_SP, UC_X86_REG_CS, UC_X86_REG_DS,
    UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_IP, UC_X86_REG_FLAGS,
};

// Past the end of the emulated memory, so never the address a run stops at.
constexpr uint64_t kNoStopAddress = 0xFFFFFFFF;

class UnicornCpu final : public Cpu {
 public:
  UnicornCpu(uint8_t* memory, uint32_t size, FetchGuard& guard) : guard_(guard) {
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK ||
        uc_mem_map_ptr(uc_, 0, size, UC_PROT_ALL, memory) != UC_ERR_OK ||
        uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1,
                    0) != UC_ERR_OK ||
        uc_hook_add(uc_, &intr_hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this,
                    1, 0) != UC_ERR_OK ||
        uc_hook_add(uc_, &unmapped_hook_, UC_HOOK_MEM_UNMAPPED,
                    reinterpret_cast<void*>(&on_unmapped), this, 1, 0) != UC_ERR_OK) {
      // Without its processor the PC cannot exist at all.
      std::abort();
    }
  }
  ~UnicornCpu() override { uc_close(uc_); }

  uint16_t get(Reg r) const override {
    uint64_t value = 0;
    uc_reg_read(uc_, kRegIds[static_cast<int>(r)], &value);
    return static_cast<uint16_t>(value);
  }

  void set(Reg r, uint16_t value) override {
    uint64_t wide = value;
    uc_reg_write(uc_, kRegIds[static_cast<int>(r)], &wide);
  }

  CpuExit run(uint64_t limit) override {
    exit_ = CpuExit{};
    stopped_ = false;
    stopped_in_code_ = false;
    executed_ = 0;
    limit_ = limit;
    uint64_t begin = (uint64_t(get(Reg::kCS)) << 4) + get(Reg::kIP);
    uc_err err = uc_emu_start(uc_, begin, kNoStopAddress, 0, 0);
    exit_.executed = executed_;
    if (stopped_in_code_) {
      // A stop before an instruction leaves its linear address in IP; CS is right.
      set(Reg::kIP, uint16_t(stop_address_ - (uint32_t(get(Reg::kCS)) << 4)));
    }
    if (stopped_) return exit_;
    switch (err) {
      case UC_ERR_INSN_INVALID:
        exit_.kind = CpuExit::kBadOpcode;
        break;
      case UC_ERR_FETCH_UNMAPPED:
        exit_.kind = CpuExit::kFetchOutside;
        exit_.address = static_cast<uint32_t>(unmapped_address_);
        break;
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
        exit_.kind = CpuExit::kAccessOutside;
        exit_.address = static_cast<uint32_t>(unmapped_address_);
        break;
      default:
        exit_.kind = CpuExit::kFault;
        break;
    }
    return exit_;
  }

  void code_changed(uint32_t linear, uint32_t size) override {
    uc_ctl_remove_cache(uc_, uint64_t(linear), uint64_t(linear) + size);
  }

  void forget_window() override { lo_ = hi_ = 0; }

 private:
  void stop(CpuExit::Kind kind) {
    exit_.kind = kind;
    stopped_ = true;
    uc_emu_stop(uc_);
  }

  void stop_before(uint64_t address, CpuExit::Kind kind) {
    stopped_in_code_ = true;
    stop_address_ = static_cast<uint32_t>(address);
    stop(kind);
  }

  // Called before each instruction; a stop here leaves it unexecuted.
  static void on_code(uc_engine*, uint64_t address, uint32_t, void* data) {
    auto* self = static_cast<UnicornCpu*>(data);
    if (self->stopped_) return;
    if (self->executed_ >= self->limit_) {
      self->stop_before(address, CpuExit::kLimit);
      return;
    }
    if (address < self->lo_ || address >= self->hi_) {
      uint32_t lo = 0, hi = 0;
      if (!self->guard_.allows(static_cast<uint32_t>(address), lo, hi)) {
        self->exit_.address = static_cast<uint32_t>(address);
        self->stop_before(address, CpuExit::kFetchRefused);
        return;
      }
      self->lo_ = lo;
      self->hi_ = hi;
    }
    ++self->executed_;
  }

  static void on_interrupt(uc_engine*, uint32_t intno, void* data) {
    auto* self = static_cast<UnicornCpu*>(data);
    if (self->stopped_) return;
    self->exit_.vector = static_cast<uint8_t>(intno);
    self->stop(CpuExit::kInterrupt);
  }

  static bool on_unmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* data) {
    static_cast<UnicornCpu*>(data)->unmapped_address_ = address;
    return false;
  }

  uc_engine* uc_ = nullptr;
  uc_hook code_hook_ = 0, intr_hook_ = 0, unmapped_hook_ = 0;
  FetchGuard& guard_;
  uint32_t lo_ = 0, hi_ = 0;
  uint64_t executed_ = 0, limit_ = 0;
  uint64_t unmapped_address_ = 0;
  uint32_t stop_address_ = 0;
  bool stopped_ = false;
  bool stopped_in_code_ = false;
  CpuExit exit_;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libunicorn keeps a bitmap for each page of translated code that the
// emulated processor writes into often, and uc_close does not free it: a
// leak of the library, at most one bitmap per page of a PC.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast"; }
#endif

std::unique_ptr<Cpu> make_unicorn_cpu(uint8_t* memory, uint32_t size, FetchGuard& guard) {
  return std::make_unique<UnicornCpu>(memory, size, guard);
}

}  // namespace dosvm
