// The INT 21h services an ordinary DOS program calls beyond files and folders: seek,
// duplicate and commit handles, the clock, the DOS version and the break flag. Each checks
// its subfunction in AL as DOS does: an unknown one is error 01h and changes nothing.
#include <sys/time.h>

#include <ctime>

#include "pc/pc_machine.h"

namespace nuvexa::pc {
namespace {

constexpr uint8_t kClockRefused = 0xFF;  // AL after 2Bh or 2Dh with an invalid date or time

bool leapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// 42h: BX handle, AL origin, CX:DX the signed distance; DX:AX the new position.
void PcMachine::seekCall() {
  const uint8_t origin = static_cast<uint8_t>(reg(UC_X86_REG_AX));
  const auto offset =
      static_cast<int32_t>(static_cast<uint32_t>(reg(UC_X86_REG_CX)) << 16 | reg(UC_X86_REG_DX));
  uint32_t position = 0;
  const uint16_t result = dos_.seekFile(reg(UC_X86_REG_BX), origin, offset, position);
  finish(result);
  if (result != kDosOk) return;
  setReg(UC_X86_REG_AX, static_cast<uint16_t>(position));
  setReg(UC_X86_REG_DX, static_cast<uint16_t>(position >> 16));
}

// 45h (AX the new handle), 46h (CX made a copy of BX), 68h (commit BX).
void PcMachine::handleCall(uint8_t function) {
  const uint16_t handle = reg(UC_X86_REG_BX);
  if (function == 0x45) {
    uint16_t copy = 0;
    const uint16_t result = dos_.duplicateHandle(handle, copy);
    finish(result);
    if (result == kDosOk) setReg(UC_X86_REG_AX, copy);
    return;
  }
  finish(function == 0x46 ? dos_.forceDuplicate(handle, reg(UC_X86_REG_CX))
                          : dos_.commitFile(handle));
}

// 2Ah/2Ch read the program's clock, 2Bh/2Dh set it. The program's clock is the host's local
// time moved by what the program set: setting it never touches the host's clock, and
// files keep the host's dates.
void PcMachine::clockCall(uint8_t function) {
  timeval now{};
  (void)gettimeofday(&now, nullptr);  // cannot fail with a valid pointer
  const time_t seconds = now.tv_sec + clockOffset_;
  tm local{};
  (void)localtime_r(&seconds, &local);
  const uint16_t cx = reg(UC_X86_REG_CX);
  const uint16_t dx = reg(UC_X86_REG_DX);
  const uint16_t ax = reg(UC_X86_REG_AX);
  const auto setAl = [&](uint8_t al) {
    setReg(UC_X86_REG_AX, static_cast<uint16_t>((ax & 0xFF00) | al));
  };
  switch (function) {
    case 0x2A:
      setAl(static_cast<uint8_t>(local.tm_wday));
      setReg(UC_X86_REG_CX, static_cast<uint16_t>(local.tm_year + 1900));
      setReg(UC_X86_REG_DX, static_cast<uint16_t>((local.tm_mon + 1) << 8 | local.tm_mday));
      return;
    case 0x2C:
      setReg(UC_X86_REG_CX, static_cast<uint16_t>(local.tm_hour << 8 | local.tm_min));
      setReg(UC_X86_REG_DX,
             static_cast<uint16_t>(local.tm_sec << 8 | static_cast<int>(now.tv_usec / 10000)));
      return;
    case 0x2B: {
      const int year = cx;
      const int month = dx >> 8;
      const int day = dx & 0xFF;
      // The years DOS's clock keeps: 1980 .. 2099.
      if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
          day > daysIn(year, month)) {
        return setAl(kClockRefused);
      }
      local.tm_year = year - 1900;
      local.tm_mon = month - 1;
      local.tm_mday = day;
      break;
    }
    default: {  // 2Dh
      const int hour = cx >> 8;
      const int minute = cx & 0xFF;
      const int second = dx >> 8;
      const int hundredths = dx & 0xFF;
      if (hour > 23 || minute > 59 || second > 59 || hundredths > 99) return setAl(kClockRefused);
      local.tm_hour = hour;
      local.tm_min = minute;
      local.tm_sec = second;
      break;
    }
  }
  local.tm_isdst = -1;
  const time_t wanted = mktime(&local);
  if (wanted == static_cast<time_t>(-1)) return setAl(kClockRefused);
  clockOffset_ = static_cast<int64_t>(wanted) - now.tv_sec;
  setAl(0);
}

// 30h: DOS 5.00 from Microsoft (BH = FFh), serial number 0; with AL = 01h, BH is the
// version flag instead (0: DOS neither in ROM nor in the HMA).
void PcMachine::versionCall() {
  const uint8_t al = static_cast<uint8_t>(reg(UC_X86_REG_AX));
  setReg(UC_X86_REG_AX, 0x0005);
  setReg(UC_X86_REG_BX, al == 1 ? 0x0000 : 0xFF00);
  setReg(UC_X86_REG_CX, 0x0000);
}

// 33h: the break flag (00h get, 01h set), the boot drive (05h), the true version (06h,
// the same 5.00 as 30h). Any other subfunction: AL = FFh, as DOS answers it.
void PcMachine::systemCall() {
  const uint16_t ax = reg(UC_X86_REG_AX);
  const uint16_t dx = reg(UC_X86_REG_DX);
  switch (ax & 0xFF) {
    case 0x00:
      setReg(UC_X86_REG_DX, static_cast<uint16_t>((dx & 0xFF00) | breakFlag_));
      return;
    case 0x01:
      breakFlag_ = (dx & 0xFF) != 0 ? 1 : 0;
      return;
    case 0x05:
      setReg(UC_X86_REG_DX, static_cast<uint16_t>((dx & 0xFF00) | 3));  // C:
      return;
    case 0x06:
      setReg(UC_X86_REG_BX, 0x0005);
      setReg(UC_X86_REG_DX, 0x0000);
      return;
    default:
      setReg(UC_X86_REG_AX, static_cast<uint16_t>((ax & 0xFF00) | 0xFF));
  }
}

}  // namespace nuvexa::pc
