#include "vdos/dos_time.h"

namespace nuvexa::vdos {

PackedTime packTime(time_t seconds) {
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return {0x0021, 0};
  const int year = local.tm_year + 1900;
  if (year < 1980) return {0x0021, 0};       // 1980-01-01 00:00:00
  if (year > 2107) return {0xFF9F, 0xBF7D};  // 2107-12-31 23:59:58
  const unsigned date = ((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
  const unsigned second = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
  const unsigned time = (local.tm_hour << 11) | (local.tm_min << 5) | (second / 2);
  return {static_cast<uint16_t>(date), static_cast<uint16_t>(time)};
}

time_t unpackTime(PackedTime packed) {
  struct tm local {};
  local.tm_year = (packed.date >> 9) + 80;
  local.tm_mon = ((packed.date >> 5) & 0x0F) - 1;
  local.tm_mday = packed.date & 0x1F;
  local.tm_hour = packed.time >> 11;
  local.tm_min = (packed.time >> 5) & 0x3F;
  local.tm_sec = (packed.time & 0x1F) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace nuvexa::vdos
