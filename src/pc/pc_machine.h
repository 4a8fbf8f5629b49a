// nuvexa-pc's machine: a 16-bit x86 with 1 MiB of memory that runs one DOS .COM program,
// its INT 21h served by the virtual DOS, INT 0Bh handing out the window (a window file
// mapped shared into its own segment, so a host in another process drives the program as
// it drives nuvexa-agent), INT 2Fh AX = 1680h giving the time slice away. Conventional
// memory below A000h is DOS's: a chain of memory control blocks, as DOS keeps it, through
// which 48h, 49h, 4Ah and 31h allocate, free and resize.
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
  // The machine's own interrupt services: every vector's first value points here.
  static constexpr uint16_t kServiceSegment = 0xF000;
  static constexpr uint32_t kMemorySize = 0x100000;
  static constexpr uint32_t kLargestProgram = 0xFF00 - 0x100;
  // The memory DOS hands out: from its first control block to the top of conventional
  // memory. The program's block (its PSP and all the rest) starts right after DOS's own.
  static constexpr uint16_t kFirstBlock = 0x0C00;
  static constexpr uint16_t kMemoryTop = 0xA000;
  static constexpr size_t kLongestTail = 126;  // PSP:81h .. FEh, then the CR

  // window may be nullptr: then INT 0Bh answers nothing and leaves ES alone.
  PcMachine(VirtualDos& dos, WindowFile* window);
  ~PcMachine();
  PcMachine(const PcMachine&) = delete;
  PcMachine& operator=(const PcMachine&) = delete;

  // Loads a program with its arguments (the command tail at PSP:80h, each after a space,
  // as COMMAND.COM passes them); false with one line in error. The first program gets all
  // the memory; after it ran and stayed resident (31h), the next one is loaded into the
  // largest free block, and its interrupts reach the handlers the resident one set.
  [[nodiscard]] bool load(const std::vector<uint8_t>& program,
                          const std::vector<std::string>& arguments, std::string& error);
  // Runs it to its end; returns its exit code, or -1 with one line in error when the
  // machine itself fails (an instruction it cannot run, memory it does not have).
  int run(std::string& error);

  // Ctrl-C, from a signal handler: the program's INT 23h runs at its next interrupt.
  static void breakIn() { breakPending_.store(true); }
  // The run ended because the window file was cut short by another process.
  bool windowLost() const { return windowLost_; }
  // The program ended with 31h: its memory (resized to what it asked) stays allocated.
  bool stayedResident() const { return resident_; }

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
  void seekCall();
  void handleCall(uint8_t function);
  void clockCall(uint8_t function);
  void systemCall();
  void versionCall();
  void memoryCall(uint8_t function);
  void raiseBreak();
  [[nodiscard]] bool setUp(std::string& error);
  void callVector(uint32_t vector);
  static uint32_t serviceVector(uint32_t number) {
    return static_cast<uint32_t>(kServiceSegment) << 16 | (number * 4);
  }

  // Memory control blocks (pc_memory.cpp): 'M', or 'Z' for the last; the owner's PSP
  // segment (0 for a free block); the size in paragraphs, the block itself after.
  struct Block {
    uint16_t at = 0;  // the control block's segment; the memory is at + 1
    uint8_t kind = 0;
    uint16_t owner = 0;
    uint16_t size = 0;
  };
  void initMemory();
  [[nodiscard]] bool readBlock(uint16_t at, Block& out);
  void writeBlock(const Block& block);
  // Merges the free blocks that follow a block into it; false when the chain is damaged.
  [[nodiscard]] bool mergeFree(Block& block);
  // Splits a block at size paragraphs; the rest becomes a free block.
  void split(Block& block, uint16_t size);
  // 48h, 49h, 4Ah: a DOS result; largest is BX on 08h.
  uint16_t allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest);
  uint16_t release(uint16_t segment);
  // Frees every block the program owns.
  void releaseAll(uint16_t owner);
  uint16_t resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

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
  uint16_t psp_ = kProgramSegment;  // the running program's segment
  int loaded_ = 0;                  // programs loaded so far
  uint16_t dtaSegment_ = kProgramSegment;
  uint16_t dtaOffset_ = 0x80;
  std::array<uint32_t, 256> vectors_{};  // set by the program through 25h
  int exitCode_ = -1;
  bool windowLost_ = false;
  bool resident_ = false;
  int64_t clockOffset_ = 0;  // seconds the program's clock (2Bh, 2Dh) is set from the host's
  uint8_t breakFlag_ = 0;    // 3300h / 3301h: only kept, Ctrl-C is checked at every call
  uint32_t interrupts_ = 0;
  // Calls a program may still make once its window is lost and it was told to end.
  static constexpr uint32_t kCallsAfterLoss = 4096;
  std::string failure_;
  static std::atomic<bool> breakPending_;
};

}  // namespace nuvexa::pc
