// DOS of the emulated PC, in host code behind its interrupt vectors:
//   INT 20h  end the program (return code 0)
//   INT 21h  09h 25h 31h 35h 3Ch-3Eh 40h 41h 48h-4Ah 4Bh (AL 0, 1) 4Ch 50h 51h;
//            any other function returns CF set and AX = 1
//   INT 2Fh  AH = kResidentMultiplex: the resident-program support
//            (AL = kResidentFind, kResidentKeep, kResidentRemove); other AH
//            return unchanged
// The resident-program support names a program by a signature: a text at a
// fixed offset from its PSP, found in every program that is resident. Its
// calls take the signature at DS:SI, inside the caller's own memory:
//   find    CF clear, BX = the resident copy's PSP; or CF set, AX = 2
//   keep    DX = paragraphs to keep, BL = return code; ends the caller as
//           INT 21h 31h does unless a copy is resident (CF set, AX = 1, BX =
//           its PSP) or the caller's block cannot be resized (CF set, AX =
//           the DOS error)
//   remove  frees every block of the resident copy: CF clear, AX = 0, BX =
//           its PSP; CF set with AX = 2 when none is resident, AX = 3 (BX =
//           its PSP) when a block of another program lies above it
// A signature that is empty, longer than 64 bytes or outside the caller's
// block gives CF set, AX = 13.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dosvm/arena.h"
#include "platform/dosvm/drive.h"
#include "platform/dosvm/pc.h"

namespace dosvm {

constexpr uint8_t kResidentVector = 0x2F;
constexpr uint8_t kResidentMultiplex = 0xC0;
constexpr uint8_t kResidentFind = 0;
constexpr uint8_t kResidentKeep = 1;
constexpr uint8_t kResidentRemove = 2;

constexpr uint16_t kResidentAlreadyLoaded = 1;
constexpr uint16_t kResidentNotLoaded = 2;
constexpr uint16_t kResidentBlockAbove = 3;

class Dos {
 public:
  Dos(Pc& pc, std::filesystem::path drive_c, std::vector<std::string> environment);

  int start(const std::string& path, const std::string& tail);

  // What programs wrote to handles 0 to 2 and with function 09h.
  const std::string& console() const { return console_; }
  uint16_t current_psp() const { return current_psp_; }
  // Of the last program that ended: its code in the low byte; the high byte
  // is 0, or 3 when it stayed resident.
  int exit_code() const { return exit_code_; }
  Arena& arena() { return arena_; }

 private:
  struct Loaded {
    uint16_t psp, ss, sp, cs, ip;
  };

  void int20();
  void int21();
  void int2f();

  void print_string();
  void set_vector();
  void keep();
  void get_vector();
  void create_file();
  void open_file();
  void close_file();
  void write_file();
  void delete_file();
  void allocate();
  void release();
  void resize();
  void exec();
  void exit();
  void set_psp();
  void get_psp();

  // Reads the caller's path at DS:DX; false (and CF set, AX = 3) when it does
  // not end within DOS's 128 bytes.
  bool path_arg(std::string& path);
  void ok();
  void fail(uint16_t error);
  void done();

  int environment_of(uint16_t seg, std::vector<uint8_t>& out) const;
  int load(const std::string& path, const std::vector<uint8_t>& environment,
           const uint8_t* tail, FarPtr terminate_to, Loaded& out);
  // The registers a program starts with.
  void enter(const Loaded& child);
  void build_psp(uint16_t psp, uint16_t paragraphs, uint16_t env, FarPtr terminate_to,
                 const uint8_t* tail);
  void reset_host_psp();
  int shrink_for_residency(uint16_t paragraphs);
  void terminate(uint8_t code, bool resident);

  int signature(std::string& text, uint32_t& offset) const;
  uint16_t find_resident(const std::string& text, uint32_t offset) const;
  // The resident copy of the caller's signature into BX; when there is none,
  // the caller is answered and the result is false.
  bool resident_copy(uint16_t& psp);
  void resident_find();
  void resident_keep();
  void resident_remove();

  Pc& pc_;
  Memory& mem_;
  Arena arena_;
  Drive drive_;
  std::vector<std::string> environment_;
  FarPtr program_ended_;
  uint16_t current_psp_ = layout::kHostPsp;
  int exit_code_ = 0;
  std::string console_;
};

}  // namespace dosvm
