// Conventional memory as DOS hands it out (48h, 49h, 4Ah, 31h): a chain of memory control
// blocks in the machine's own memory, from kFirstBlock to kMemoryTop. Each is one paragraph
// before its block: 'M' (or 'Z' for the last), the owner's PSP segment (0: free) and the
// block's size in paragraphs. As in DOS, a program started from the command line owns all
// the memory there is, and must shrink its block (4Ah) before 48h finds anything; free
// blocks are merged with the free blocks after them as the chain is walked.
#include <algorithm>
#include <cstring>

#include "pc/pc_machine.h"

namespace nuvexa::pc {
namespace {

constexpr uint8_t kMiddle = 'M';
constexpr uint8_t kLast = 'Z';
constexpr uint16_t kDosOwner = 0x0008;  // DOS's own memory
constexpr uint16_t kChainDamaged = 0x07;
constexpr uint16_t kNoMemory = 0x08;
constexpr uint16_t kBadBlock = 0x09;

}  // namespace

void PcMachine::initMemory() {
  writeBlock({kFirstBlock, kMiddle, kDosOwner,
              static_cast<uint16_t>(kProgramSegment - 1 - kFirstBlock - 1)});
  std::memcpy(at(kFirstBlock, 8), "SC\0\0\0\0\0\0", 8);
  writeBlock({static_cast<uint16_t>(kProgramSegment - 1), kLast, kProgramSegment,
              static_cast<uint16_t>(kMemoryTop - kProgramSegment)});
  std::memcpy(at(kProgramSegment - 1, 8), "PROGRAM\0", 8);
}

bool PcMachine::readBlock(uint16_t segment, Block& out) {
  if (segment < kFirstBlock || segment >= kMemoryTop) return false;
  const uint8_t* bytes = at(segment, 0);
  out.at = segment;
  out.kind = bytes[0];
  out.owner = static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
  out.size = static_cast<uint16_t>(bytes[3] | bytes[4] << 8);
  return (out.kind == kMiddle || out.kind == kLast) &&
         static_cast<uint32_t>(segment) + 1 + out.size <= kMemoryTop;
}

void PcMachine::writeBlock(const Block& block) {
  uint8_t* bytes = at(block.at, 0);
  bytes[0] = block.kind;
  bytes[1] = static_cast<uint8_t>(block.owner);
  bytes[2] = static_cast<uint8_t>(block.owner >> 8);
  bytes[3] = static_cast<uint8_t>(block.size);
  bytes[4] = static_cast<uint8_t>(block.size >> 8);
}

bool PcMachine::mergeFree(Block& block) {
  while (block.kind == kMiddle) {
    Block next;
    if (!readBlock(static_cast<uint16_t>(block.at + 1 + block.size), next)) return false;
    if (next.owner != 0) break;
    block.size = static_cast<uint16_t>(block.size + 1 + next.size);
    block.kind = next.kind;
  }
  writeBlock(block);
  return true;
}

void PcMachine::split(Block& block, uint16_t size) {
  if (block.size <= size) return;
  const Block rest{static_cast<uint16_t>(block.at + 1 + size), block.kind, 0,
                   static_cast<uint16_t>(block.size - size - 1)};
  block.size = size;
  block.kind = kMiddle;
  writeBlock(block);
  writeBlock(rest);
}

// First fit, as DOS allocates unless a program asks otherwise (58h).
uint16_t PcMachine::allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment,
                             uint16_t& largest) {
  largest = 0;
  Block block;
  if (!readBlock(kFirstBlock, block)) return kChainDamaged;
  for (;;) {
    if (block.owner == 0) {
      if (!mergeFree(block)) return kChainDamaged;
      if (block.size >= paragraphs) {
        split(block, paragraphs);
        block.owner = owner;
        writeBlock(block);
        segment = static_cast<uint16_t>(block.at + 1);
        return kDosOk;
      }
      largest = std::max(largest, block.size);
    }
    if (block.kind == kLast) return kNoMemory;
    if (!readBlock(static_cast<uint16_t>(block.at + 1 + block.size), block)) return kChainDamaged;
  }
}

uint16_t PcMachine::release(uint16_t segment) {
  Block block;
  if (!readBlock(static_cast<uint16_t>(segment - 1), block)) return kBadBlock;
  block.owner = 0;
  writeBlock(block);
  return kDosOk;
}

void PcMachine::releaseAll(uint16_t owner) {
  Block block;
  for (uint16_t at = kFirstBlock; readBlock(at, block);
       at = static_cast<uint16_t>(at + 1 + block.size)) {
    if (block.owner == owner) {
      block.owner = 0;
      writeBlock(block);
    }
    if (block.kind == kLast) break;
  }
}

// A block grows into the free blocks after it; when they are too small it stays as it was
// and largest says how far it could grow.
uint16_t PcMachine::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  largest = 0;
  Block block;
  if (!readBlock(static_cast<uint16_t>(segment - 1), block)) return kBadBlock;
  const uint16_t before = block.size;
  if (paragraphs > block.size) {
    if (!mergeFree(block)) return kChainDamaged;
    if (block.size < paragraphs) {
      largest = block.size;
      split(block, before);
      return kNoMemory;
    }
  }
  split(block, paragraphs);
  return kDosOk;
}

// 48h: BX paragraphs, AX the segment (BX the largest block on 08h); 49h: ES freed; 4Ah:
// ES resized to BX paragraphs (BX the most it can have on 08h).
void PcMachine::memoryCall(uint8_t function) {
  const uint16_t bx = reg(UC_X86_REG_BX);
  const uint16_t es = reg(UC_X86_REG_ES);
  uint16_t largest = 0;
  uint16_t result = kDosOk;
  if (function == 0x48) {
    uint16_t segment = 0;
    result = allocate(bx, psp_, segment, largest);
    if (result == kDosOk) setReg(UC_X86_REG_AX, segment);
  } else if (function == 0x49) {
    result = release(es);
  } else {
    result = resize(es, bx, largest);
  }
  finish(result);
  if (result == kNoMemory) setReg(UC_X86_REG_BX, largest);
}

}  // namespace nuvexa::pc
