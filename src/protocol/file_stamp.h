// A file's date and time as six words (year, month, day, hour, minute, second), converted
// to and from the packed date and time a DOS directory entry keeps.
#pragma once

#include <cstdint>

namespace nuvexa {

struct FileStamp {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};

inline constexpr uint16_t kFileStampSize = 12;

// Seconds come out even: the packed time keeps them in 2-second steps.
constexpr FileStamp unpackStamp(uint16_t date, uint16_t time) {
  return {static_cast<uint16_t>(date / 512 + 1980), static_cast<uint16_t>((date / 32) % 16),
          static_cast<uint16_t>(date % 32),         static_cast<uint16_t>(time / 2048),
          static_cast<uint16_t>((time / 32) % 64),  static_cast<uint16_t>((time % 32) * 2)};
}

// In 16-bit arithmetic, as the host's values come: out-of-range fields are not checked.
constexpr uint16_t packDate(const FileStamp& stamp) {
  return static_cast<uint16_t>((stamp.year - 1980) * 512 + stamp.month * 32 + stamp.day);
}
constexpr uint16_t packTime(const FileStamp& stamp) {
  return static_cast<uint16_t>(stamp.hour * 2048 + stamp.minute * 32 + stamp.second / 2);
}

}  // namespace nuvexa
