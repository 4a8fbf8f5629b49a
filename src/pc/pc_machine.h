// nuvexa-pc's machine: a 16-bit x86 with 1 MiB of memory that runs one DOS .COM program,
// its INT 21h served by the virtual DOS, INT 0Bh handing out the window (a window file
// mapped shared into its own segment, so a host in another process drives the program as
// it drives nuvexa-agent), INT 2Fh AX = 1680h giving the time slice away.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shm/pacer.h"
#include "shm/window_file.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::pc {

class PcMachine {
 public:
  // Where things lie. The program's segment is deliberately not a multiple of 1000h, so
  // a program that takes an offset for a linear address goes wrong at once.
  static constexpr uint16_t kProgramSegment = 0x1A2B;
  static constexpr uint16_t kWindowSegment = 0xD000;
  static constexpr uint32_t kMemorySize = 0x100000;
  static constexpr uint32_t kLargestProgram = 0xFF00 - 0x100;

  // window may be nullptr: then INT 0Bh answers nothing and leaves ES alone.
  PcMachine(VirtualDos& dos, WindowFile* window);
  ~PcMachine();
  PcMachine(const PcMachine&) = delete;
  PcMachine& operator=(const PcMachine&) = delete;

  // Loads the program; false with one line in error.
  [[nodiscard]] bool load(const std::vector<uint8_t>& program, std::string& error);
  // Runs it to its end; returns its exit code, or -1 with one line in error when the
  // machine itself fails (an instruction it cannot run, memory it does not have).
  int run(std::string& error);

  // Ctrl-C, from a signal handler: the program's INT 23h runs at its next interrupt.
  static void breakIn() { breakPending_.store(true); }
  // The run ended because the window file was cut short by another process.
  bool windowLost() const { return windowLost_; }

 private:
  static void onInterrupt(uc_engine* uc, uint32_t number, void* self);
  void interrupt(uint32_t number);
  void dosCall();
  void fileCall(uint8_t function);
  void openCall(uint8_t function);
  void transferCall(uint8_t function);
  static uint16_t console(uint16_t handle, const std::vector<uint8_t>& bytes, uint16_t& done);
  void attributeCall();
  void findCall(uint8_t function);
  void timeCall();
  void raiseBreak();

  uint16_t reg(int id);
  void setReg(int id, uint16_t value);
  void setCarry(bool carry);
  // AX and the carry flag from a DOS result code.
  void finish(uint16_t result);
  uint32_t linear(uint16_t segment, uint16_t offset) const {
    return (static_cast<uint32_t>(segment) << 4) + offset;
  }
  uint8_t* at(uint16_t segment, uint16_t offset);
  void copyIn(uint16_t segment, uint16_t offset, void* to, size_t count);
  void copyOut(uint16_t segment, uint16_t offset, const void* from, size_t count);
  std::string string(uint16_t segment, uint16_t offset);
  void stop(int exitCode);

  // The bytes of the window the machine maps: whole pages, within its segment.
  static uint32_t windowPages(const WindowFile* window);

  VirtualDos& dos_;
  WindowFile* window_;
  uint32_t windowMapped_;
  Pacer pacer_{Pacer::Side::agent};
  uc_engine* uc_ = nullptr;
  uc_hook hook_{};
  std::vector<uint8_t> memory_;
  uint16_t dtaSegment_ = kProgramSegment;
  uint16_t dtaOffset_ = 0x80;
  std::array<uint32_t, 256> vectors_{};  // set by the program through 25h
  int exitCode_ = -1;
  bool windowLost_ = false;
  uint32_t interrupts_ = 0;
  std::string failure_;
  static std::atomic<bool> breakPending_;
};

}  // namespace nuvexa::pc
