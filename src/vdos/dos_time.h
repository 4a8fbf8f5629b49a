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

// The host time for a packed date and time, read as local time. Values DOS would never
// produce (month 0, day 31 of February...) are normalised as the C library does.
time_t unpackTime(PackedTime packed);

}  // namespace nuvexa::vdos
