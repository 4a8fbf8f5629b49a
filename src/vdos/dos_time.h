// Packed DOS dates and times: what the find record, 5700h and 5701h carry.
#pragma once

#include <cstdint>
#include <ctime>

namespace nuvexa::vdos {

struct PackedTime {
  uint16_t date;  // bits 15..9 year - 1980, 8..5 month, 4..0 day
  uint16_t time;  // bits 15..11 hour, 10..5 minute, 4..0 seconds / 2
};

// Local time, seconds rounded down to even; years before 1980 and after 2107, which the
// packed form cannot hold, are clamped to the first or the last moment it can.
PackedTime packTime(time_t seconds);

// The packed date and time with every field clamped into its valid range: month 1..12,
// day 1..the days of that month (of that year), hour 0..23, minute 0..59, seconds
// 0..58. A host file's time cannot hold an impossible date (2000-02-30, month 0, 25:61),
// so this is the one rule by which such a stamp is stored: 2000-02-30 becomes
// 2000-02-29, never some day of March.
PackedTime clampTime(PackedTime packed);

// The host time of a packed date and time (clamped first), read as local time. A reading
// that local time gives twice (the hour repeated when daylight-saving time ends) is its
// first occurrence; one that local time skips (the hour lost when it begins) is read with
// the offset in force before the change, so 02:30 in a gap from 02:00 to 03:00 is 03:30.
// False only when the C library cannot convert; out is then untouched.
bool unpackTime(PackedTime packed, time_t& out);

}  // namespace nuvexa::vdos
