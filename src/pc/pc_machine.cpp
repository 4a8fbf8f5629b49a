#include "pc/pc_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mailbox/mailbox.h"
#include "shm/window_guard.h"

namespace nuvexa::pc {

std::atomic<bool> PcMachine::breakPending_{false};

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint8_t kGarbage = 0xF6;  // what unused memory holds: never zero

// The bytes at the end of the last instruction: runs end by uc_emu_stop, never by reaching
// this address (uc_emu_start also returns success on a time-out).
constexpr uint64_t kSentinel = 0xFFFFF;

}  // namespace

// The machine maps memory in pages of 4 KiB. The window takes every page it touches, the
// one where the file ends included: a mailbox may lie across that page, and the program
// must see there what the host writes. Past the file's end the page is the file mapping's
// own (shared, zero until written), never the machine's private memory. The system's pages
// are 4 KiB or a multiple of that, so the window file's mapping reaches as far.
uint32_t PcMachine::windowPages(const WindowFile* window) {
  if (window == nullptr) return 0;
  const uint32_t size = std::min<uint32_t>(window->size(), 0x10000);
  return (size + kPage - 1) / kPage * kPage;
}

PcMachine::PcMachine(VirtualDos& dos, WindowFile* window)
    : dos_(dos),
      window_(window),
      windowMapped_(windowPages(window)),
      memory_(kMemorySize, kGarbage) {}

PcMachine::~PcMachine() {
  if (uc_ != nullptr) (void)uc_close(uc_);  // nothing to do about a failure at the end
}

bool PcMachine::setUp(std::string& error) {
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK) {
    error = "cannot set up the emulated processor";
    return false;
  }
  const uint32_t windowBase = linear(kWindowSegment, 0);
  // Memory below the window, the window (shared with the host), and the rest.
  const uint32_t restBase = windowBase + windowMapped_;
  bool mapped = uc_mem_map_ptr(uc_, 0, windowBase, UC_PROT_ALL, memory_.data()) == UC_ERR_OK;
  if (windowMapped_ > 0) {
    mapped = mapped && uc_mem_map_ptr(uc_, windowBase, windowMapped_, UC_PROT_ALL,
                                      window_->bytes()) == UC_ERR_OK;
  }
  mapped = mapped && uc_mem_map_ptr(uc_, restBase, kMemorySize - restBase, UC_PROT_ALL,
                                    memory_.data() + restBase) == UC_ERR_OK;
  if (!mapped) {
    error = "cannot map the emulated memory";
    return false;
  }
  if (uc_hook_add(uc_, &hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), this, 1, 0) !=
      UC_ERR_OK) {
    error = "cannot hook the emulated interrupts";
    return false;
  }
  // Every vector starts at the machine's own service: INT n, IRET at F000h:n*4, which a
  // program that hooks the vector may chain to.
  for (uint32_t number = 0; number < vectors_.size(); ++number) {
    uint8_t* stub = at(kServiceSegment, static_cast<uint16_t>(number * 4));
    stub[0] = 0xCD;
    stub[1] = static_cast<uint8_t>(number);
    stub[2] = 0xCF;
    vectors_[number] = serviceVector(number);
  }
  initMemory();
  if (window_ != nullptr) {
    const Located found = locate(window_->window());
    pacer_.watch(window_->window(), found.found ? found.anchor : 0);
  }
  return true;
}

bool PcMachine::load(const std::vector<uint8_t>& program, const std::vector<std::string>& arguments,
                     std::string& error) {
  if (program.empty() || program.size() > kLargestProgram) {
    error = "not a .COM program: " + std::to_string(program.size()) + " bytes";
    return false;
  }
  std::string tail;
  for (const std::string& argument : arguments) tail += " " + argument;
  if (tail.size() > kLongestTail ||
      tail.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
    error = "the program's arguments do not fit a DOS command tail (126 characters, no CR)";
    return false;
  }
  if (uc_ == nullptr && !setUp(error)) return false;
  // The first program gets all the memory there is (initMemory gave it its block); a later
  // one, after a program that stayed resident, the largest block still free.
  uint16_t top = kMemoryTop;
  if (loaded_ > 0 && !resident_) releaseAll(psp_);  // as DOS frees an ended program's memory
  if (loaded_ > 0) {
    uint16_t largest = 0;
    uint16_t segment = 0;
    (void)allocate(0xFFFF, 0, segment, largest);
    if (largest < 0x1000 || allocate(largest, 0, segment, largest) != kDosOk) {
      error = "not enough memory left for the program (64 KiB)";
      return false;
    }
    Block block;
    (void)readBlock(static_cast<uint16_t>(segment - 1), block);
    block.owner = segment;
    writeBlock(block);
    psp_ = segment;
    top = static_cast<uint16_t>(segment + block.size);
  }
  ++loaded_;
  // As DOS starts a program from the command line: Ctrl-C and critical errors are the
  // machine's again, whatever an earlier program set.
  for (const uint32_t number : {0x22u, 0x23u, 0x24u}) vectors_[number] = serviceVector(number);
  // The program segment prefix as DOS lays it out: INT 20h at 0, the segment past the
  // program's memory at 2, two unopened FCBs at 5Ch and 6Ch, the command tail at 80h (also
  // the first disk transfer area): its length, the characters, a CR.
  uint8_t* psp = at(psp_, 0);
  std::memset(psp, 0, 0x100);
  psp[0] = 0xCD;
  psp[1] = 0x20;
  psp[2] = static_cast<uint8_t>(top);
  psp[3] = static_cast<uint8_t>(top >> 8);
  std::memset(psp + 0x5D, ' ', 11);
  std::memset(psp + 0x6D, ' ', 11);
  psp[0x80] = static_cast<uint8_t>(tail.size());
  std::copy(tail.begin(), tail.end(), psp + 0x81);
  psp[0x81 + tail.size()] = 0x0D;
  std::memcpy(at(psp_, 0x100), program.data(), program.size());
  // A near RET from the program's top level reaches INT 20h at offset 0.
  *at(psp_, 0xFFFE) = 0;
  *at(psp_, 0xFFFF) = 0;

  for (const int segment : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
    setReg(segment, psp_);
  }
  setReg(UC_X86_REG_SP, 0xFFFE);
  dtaSegment_ = psp_;
  dtaOffset_ = 0x80;
  exitCode_ = -1;
  resident_ = false;
  return true;
}

int PcMachine::run(std::string& error) {
  const uc_err result = uc_emu_start(uc_, linear(psp_, 0x100), kSentinel, 0, 0);
  if (exitCode_ >= 0) return exitCode_;
  uint16_t cs = reg(UC_X86_REG_CS);
  uint16_t ip = reg(UC_X86_REG_IP);
  char where[64];
  std::snprintf(where, sizeof where, " at %04X:%04X", cs, ip);
  error = failure_.empty() ? std::string("the machine stopped: ") + uc_strerror(result) + where
                           : failure_;
  return -1;
}

void PcMachine::onInterrupt(uc_engine*, uint32_t number, void* self) {
  static_cast<PcMachine*>(self)->interrupt(number);
}

void PcMachine::interrupt(uint32_t number) {
  // A window cut short by another process ends the run in order, as nuvexa-agent ends: the
  // program gets a Ctrl-C, so that it writes out what it holds and ends on its own; one
  // that is still running some calls later is stopped. The virtual DOS closes its files.
  if (window_ != nullptr) {
    if (++interrupts_ % 256 == 0) WindowGuard::check();
    if (WindowGuard::lost()) {
      if (!windowLost_) {
        windowLost_ = true;
        interrupts_ = 0;
        breakPending_ = true;
      } else if (interrupts_ > kCallsAfterLoss) {
        stop(3);
        return;
      }
    }
  }
  // A vector a program set (a resident program's, say) is called as the processor calls
  // it; the machine serves the interrupt itself when the call comes from its own stub (the
  // vector as it was, to which a handler chains) or nobody set the vector. INT 20h and
  // INT 21h are always the machine's.
  if (number != 0x20 && number != 0x21 && number < vectors_.size() &&
      vectors_[number] != serviceVector(number) && reg(UC_X86_REG_CS) != kServiceSegment) {
    callVector(vectors_[number]);
    return;
  }
  switch (number) {
    case 0x20:
      stop(0);
      return;
    case 0x21:
      dosCall();
      break;
    case 0x0B:
      // The window service: the window's segment in ES, when there is a window.
      if (window_ != nullptr && reg(UC_X86_REG_AX) == 0x010E) {
        setReg(UC_X86_REG_ES, kWindowSegment);
      }
      break;
    case 0x23:  // Ctrl-C reaching the machine's own handler (a program chained to it)
      stop(255);
      return;
    case 0x2F:
      if (reg(UC_X86_REG_AX) == 0x1680) {
        pacer_.pause();
        setReg(UC_X86_REG_AX, 0x0000);
      }
      break;
    default:
      std::fprintf(stderr, "nuvexa-pc: INT %02Xh is not served\n", number);
      setReg(UC_X86_REG_AX, 1);
      setCarry(true);
      break;
  }
  if (exitCode_ < 0 && breakPending_.exchange(false)) raiseBreak();
}

// As DOS does on Ctrl-C: the program's INT 23h handler runs, as an interrupt taken right
// after the call that noticed it. Without a handler, the program ends.
void PcMachine::raiseBreak() {
  const uint32_t vector = vectors_[0x23];
  if (vector == serviceVector(0x23)) {
    stop(255);
    return;
  }
  callVector(vector);
}

// As the processor takes an interrupt: flags, CS and IP pushed, interrupts and tracing off.
void PcMachine::callVector(uint32_t vector) {
  uint16_t sp = reg(UC_X86_REG_SP);
  const uint16_t ss = reg(UC_X86_REG_SS);
  uint32_t flags = 0;
  (void)uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  for (const uint16_t word :
       {static_cast<uint16_t>(flags), reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)}) {
    sp = static_cast<uint16_t>(sp - 2);
    uint8_t* slot = at(ss, sp);
    slot[0] = static_cast<uint8_t>(word);
    slot[1] = static_cast<uint8_t>(word >> 8);
  }
  setReg(UC_X86_REG_SP, sp);
  flags &= ~uint32_t{0x300};  // IF, TF
  (void)uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
  setReg(UC_X86_REG_CS, static_cast<uint16_t>(vector >> 16));
  setReg(UC_X86_REG_IP, static_cast<uint16_t>(vector));
}

void PcMachine::dosCall() {
  const uint16_t ax = reg(UC_X86_REG_AX);
  const uint8_t function = static_cast<uint8_t>(ax >> 8);
  const uint16_t ds = reg(UC_X86_REG_DS);
  const uint16_t dx = reg(UC_X86_REG_DX);
  switch (function) {
    case 0x0E:
      setReg(UC_X86_REG_AX,
             static_cast<uint16_t>(0x0E00 | dos_.selectDrive(static_cast<uint8_t>(dx))));
      return;
    case 0x19:
      setReg(UC_X86_REG_AX, static_cast<uint16_t>(0x1900 | dos_.currentDrive()));
      return;
    case 0x1A:
      dtaSegment_ = ds;
      dtaOffset_ = dx;
      return;
    case 0x2F:
      setReg(UC_X86_REG_ES, dtaSegment_);
      setReg(UC_X86_REG_BX, dtaOffset_);
      return;
    case 0x25:
      vectors_[ax & 0xFF] = static_cast<uint32_t>(ds) << 16 | dx;
      return;
    case 0x35:
      setReg(UC_X86_REG_ES, static_cast<uint16_t>(vectors_[ax & 0xFF] >> 16));
      setReg(UC_X86_REG_BX, static_cast<uint16_t>(vectors_[ax & 0xFF]));
      return;
    case 0x30:
      return versionCall();
    case 0x33:
      return systemCall();
    case 0x2A:
    case 0x2B:
    case 0x2C:
    case 0x2D:
      return clockCall(function);
    case 0x48:
    case 0x49:
    case 0x4A:
      return memoryCall(function);
    case 0x31: {
      // Terminate and stay resident: the program's block keeps DX paragraphs (the PSP's 16
      // at least), and the run ends with AL as the exit code.
      uint16_t largest = 0;
      const uint16_t keep = std::max<uint16_t>(dx, 0x10);
      if (resize(psp_, keep, largest) == kDosOk) resident_ = true;
      stop(ax & 0xFF);
      return;
    }
    case 0x36: {
      const DiskSpace space = dos_.diskSpace(static_cast<uint8_t>(dx));
      setReg(UC_X86_REG_AX, space.sectorsPerCluster);
      setReg(UC_X86_REG_BX, space.freeClusters);
      setReg(UC_X86_REG_CX, space.bytesPerSector);
      setReg(UC_X86_REG_DX, space.totalClusters);
      return;
    }
    case 0x4C:
      stop(ax & 0xFF);
      return;
    default:
      fileCall(function);
  }
}

void PcMachine::fileCall(uint8_t function) {
  const uint16_t ds = reg(UC_X86_REG_DS);
  const uint16_t dx = reg(UC_X86_REG_DX);
  switch (function) {
    case 0x39:
      return finish(dos_.makeDirectory(string(ds, dx).c_str()));
    case 0x3A:
      return finish(dos_.removeDirectory(string(ds, dx).c_str()));
    case 0x3B:
      return finish(dos_.changeDirectory(string(ds, dx).c_str()));
    case 0x41:
      return finish(dos_.deleteFile(string(ds, dx).c_str()));
    case 0x56:
      return finish(dos_.renameFile(string(ds, dx).c_str(),
                                    string(reg(UC_X86_REG_ES), reg(UC_X86_REG_DI)).c_str()));
    case 0x47: {
      // Only the string and its NUL reach the program's 64 bytes; AX is 0100h, as MS-DOS
      // leaves it.
      char directory[kCurrentDirSize] = {};
      const uint16_t result = dos_.currentDirectory(static_cast<uint8_t>(dx), directory);
      if (result == kDosOk) {
        copyOut(ds, reg(UC_X86_REG_SI), directory, strnlen(directory, sizeof directory - 1) + 1);
        setReg(UC_X86_REG_AX, 0x0100);
      }
      return finish(result);
    }
    case 0x42:
      return seekCall();
    case 0x45:
    case 0x46:
    case 0x68:
      return handleCall(function);
    case 0x3C:
    case 0x3D:
      return openCall(function);
    case 0x3E:
      return finish(dos_.closeFile(reg(UC_X86_REG_BX)));
    case 0x3F:
    case 0x40:
      return transferCall(function);
    case 0x43:
      return attributeCall();
    case 0x4E:
    case 0x4F:
      return findCall(function);
    case 0x57:
      return timeCall();
    default:
      std::fprintf(stderr, "nuvexa-pc: INT 21h function %02Xh is not served\n", function);
      finish(1);
  }
}

void PcMachine::openCall(uint8_t function) {
  uint16_t handle = 0;
  const std::string path = string(reg(UC_X86_REG_DS), reg(UC_X86_REG_DX));
  const uint16_t result =
      function == 0x3C
          ? dos_.createFile(path.c_str(), static_cast<uint8_t>(reg(UC_X86_REG_CX)), handle)
          : dos_.openFile(path.c_str(), static_cast<uint8_t>(reg(UC_X86_REG_AX)), handle);
  finish(result);
  if (result == kDosOk) setReg(UC_X86_REG_AX, handle);
}

void PcMachine::transferCall(uint8_t function) {
  const uint16_t handle = reg(UC_X86_REG_BX);
  const uint16_t count = reg(UC_X86_REG_CX);
  const uint16_t ds = reg(UC_X86_REG_DS);
  const uint16_t dx = reg(UC_X86_REG_DX);
  std::vector<uint8_t> buffer(count);
  uint16_t done = 0;
  uint16_t result = kDosOk;
  if (function == 0x40) {
    copyIn(ds, dx, buffer.data(), count);
    result = handle == 1 || handle == 2 ? console(handle, buffer, done)
                                        : dos_.writeFile(handle, buffer.data(), count, done);
  } else if (handle > 2) {  // no keyboard: reading the console gives nothing
    result = dos_.readFile(handle, buffer.data(), count, done);
    copyOut(ds, dx, buffer.data(), done);
  }
  finish(result);
  if (result == kDosOk) setReg(UC_X86_REG_AX, done);
}

// The console: the machine's own standard output and error, with DOS line ends made Linux
// ones.
uint16_t PcMachine::console(uint16_t handle, const std::vector<uint8_t>& bytes, uint16_t& done) {
  std::string text(bytes.begin(), bytes.end());
  for (size_t crlf; (crlf = text.find("\r\n")) != std::string::npos;) text.erase(crlf, 1);
  // A console nobody reads any more still takes the line, as a screen would.
  (void)::write(handle, text.data(), text.size());
  done = static_cast<uint16_t>(bytes.size());
  return kDosOk;
}

void PcMachine::attributeCall() {
  const std::string path = string(reg(UC_X86_REG_DS), reg(UC_X86_REG_DX));
  const uint8_t subfunction = static_cast<uint8_t>(reg(UC_X86_REG_AX));
  if (subfunction > 1) return finish(kDosInvalidFunction);  // nothing read, nothing changed
  if (subfunction == 1) {
    return finish(dos_.setAttributes(path.c_str(), static_cast<uint8_t>(reg(UC_X86_REG_CX))));
  }
  uint8_t attributes = 0;
  const uint16_t result = dos_.getAttributes(path.c_str(), attributes);
  finish(result);
  if (result == kDosOk) setReg(UC_X86_REG_CX, attributes);
}

// The find record is the program's, at its disk transfer address: the search goes on from
// what lies there, and a search that fails leaves it as it was.
void PcMachine::findCall(uint8_t function) {
  copyIn(dtaSegment_, dtaOffset_, dos_.searchRecord(), kFindRecordSize);
  const uint16_t result =
      function == 0x4E ? dos_.findFirst(string(reg(UC_X86_REG_DS), reg(UC_X86_REG_DX)).c_str(),
                                        static_cast<uint8_t>(reg(UC_X86_REG_CX)))
                       : dos_.findNext();
  copyOut(dtaSegment_, dtaOffset_, dos_.searchRecord(), kFindRecordSize);
  finish(result);
  if (result == kDosOk) setReg(UC_X86_REG_AX, 0);
}

void PcMachine::timeCall() {
  const uint16_t handle = reg(UC_X86_REG_BX);
  const uint8_t subfunction = static_cast<uint8_t>(reg(UC_X86_REG_AX));
  if (subfunction > 1) return finish(kDosInvalidFunction);  // nothing read, nothing changed
  if (subfunction == 1) {
    return finish(dos_.setFileTime(handle, reg(UC_X86_REG_DX), reg(UC_X86_REG_CX)));
  }
  uint16_t date = 0;
  uint16_t time = 0;
  const uint16_t result = dos_.getFileTime(handle, date, time);
  finish(result);
  if (result == kDosOk) {
    setReg(UC_X86_REG_CX, time);
    setReg(UC_X86_REG_DX, date);
  }
}

uint16_t PcMachine::reg(int id) {
  uint16_t value = 0;
  (void)uc_reg_read(uc_, id, &value);  // every register named here exists
  return value;
}

void PcMachine::setReg(int id, uint16_t value) {
  (void)uc_reg_write(uc_, id, &value);
}

void PcMachine::setCarry(bool carry) {
  uint32_t flags = 0;
  (void)uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  flags = carry ? flags | 1u : flags & ~1u;
  (void)uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
}

void PcMachine::finish(uint16_t result) {
  setCarry(result != kDosOk);
  if (result != kDosOk) setReg(UC_X86_REG_AX, result);
}

uint8_t* PcMachine::at(uint16_t segment, uint16_t offset) {
  const uint32_t address = linear(segment, offset);
  const uint32_t windowBase = linear(kWindowSegment, 0);
  if (window_ != nullptr && address >= windowBase && address - windowBase < windowMapped_) {
    return window_->bytes() + (address - windowBase);
  }
  return memory_.data() + (address % kMemorySize);
}

// Copies between the program's memory and the machine's, a byte at a time, each through
// its own address: a buffer may run across the window's edge, and offsets wrap inside the
// segment as they do on the processor.
void PcMachine::copyIn(uint16_t segment, uint16_t offset, void* to, size_t count) {
  auto* bytes = static_cast<uint8_t*>(to);
  for (size_t i = 0; i < count; ++i) bytes[i] = *at(segment, static_cast<uint16_t>(offset + i));
}

void PcMachine::copyOut(uint16_t segment, uint16_t offset, const void* from, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < count; ++i) *at(segment, static_cast<uint16_t>(offset + i)) = bytes[i];
}

// A NUL-terminated string of the program's; DOS reads at most 128 bytes of a path.
std::string PcMachine::string(uint16_t segment, uint16_t offset) {
  std::string text;
  for (uint16_t i = 0; i < 128; ++i) {
    const char c = static_cast<char>(*at(segment, static_cast<uint16_t>(offset + i)));
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

void PcMachine::stop(int exitCode) {
  exitCode_ = exitCode;
  (void)uc_emu_stop(uc_);
}

}  // namespace nuvexa::pc
