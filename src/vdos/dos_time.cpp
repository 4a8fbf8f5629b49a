#include "vdos/dos_time.h"

#include <algorithm>

namespace nuvexa::vdos {
namespace {

constexpr time_t kDay = time_t{24} * 60 * 60;

bool leapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysIn(unsigned month, unsigned year) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Seconds east of UTC in force at the instant t.
bool offsetAt(time_t t, long& offset) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return false;
  offset = local.tm_gmtoff;
  return true;
}

// Whether the instant t reads as the wall-clock reading wall (counted as if it were UTC).
bool readsAs(time_t t, time_t wall) {
  long offset = 0;
  return offsetAt(t, offset) && t + offset == wall;
}

}  // namespace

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

PackedTime clampTime(PackedTime packed) {
  const unsigned date = packed.date;
  const unsigned time = packed.time;
  const unsigned year = (date >> 9) + 1980u;
  const unsigned month = std::clamp((date >> 5) & 0x0Fu, 1u, 12u);
  const unsigned day = std::clamp(date & 0x1Fu, 1u, daysIn(month, year));
  const unsigned hour = std::min(time >> 11, 23u);
  const unsigned minute = std::min((time >> 5) & 0x3Fu, 59u);
  const unsigned halfSeconds = std::min(time & 0x1Fu, 29u);
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((hour << 11) | (minute << 5) | halfSeconds)};
}

bool unpackTime(PackedTime packed, time_t& out) {
  const PackedTime valid = clampTime(packed);
  struct tm fields {};
  fields.tm_year = (valid.date >> 9) + 80;
  fields.tm_mon = ((valid.date >> 5) & 0x0F) - 1;
  fields.tm_mday = valid.date & 0x1F;
  fields.tm_hour = valid.time >> 11;
  fields.tm_min = (valid.time >> 5) & 0x3F;
  fields.tm_sec = (valid.time & 0x1F) * 2;
  // The reading counted as UTC; the instant is the reading less the local offset. Around
  // a change of offset the offsets of a day before and a day after are the candidates.
  const time_t wall = timegm(&fields);
  long before = 0;
  long after = 0;
  if (wall == -1 || !offsetAt(wall - kDay, before) || !offsetAt(wall + kDay, after)) return false;
  const time_t early = wall - std::max(before, after);
  const time_t late = wall - std::min(before, after);
  if (readsAs(early, wall)) {
    out = early;
  } else if (readsAs(late, wall)) {
    out = late;
  } else {
    out = wall - before;  // in a gap: the offset in force before it
  }
  return true;
}

}  // namespace nuvexa::vdos
