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

// The first and the last moment a DOS directory entry can hold.
inline constexpr FileStamp kFirstDosStamp = {1980, 1, 1, 0, 0, 0};
inline constexpr FileStamp kLastDosStamp = {2107, 12, 31, 23, 59, 58};

constexpr uint16_t clampField(uint16_t value, uint16_t lowest, uint16_t highest) {
  return value < lowest ? lowest : value > highest ? highest : value;
}

// The stamp as DOS can keep it: a year before 1980 is the first moment DOS keeps, one after
// 2107 the last, and any other field out of its range the nearest value it may take; packed,
// no field spills into another.
constexpr FileStamp dosStamp(const FileStamp& stamp) {
  if (stamp.year < kFirstDosStamp.year) return kFirstDosStamp;
  if (stamp.year > kLastDosStamp.year) return kLastDosStamp;
  return {stamp.year,
          clampField(stamp.month, 1, 12),
          clampField(stamp.day, 1, 31),
          clampField(stamp.hour, 0, 23),
          clampField(stamp.minute, 0, 59),
          clampField(stamp.second, 0, 59)};
}

// In 16-bit arithmetic, as the host's values come: out-of-range fields are not checked.
constexpr uint16_t packDate(const FileStamp& stamp) {
  return static_cast<uint16_t>((stamp.year - 1980) * 512 + stamp.month * 32 + stamp.day);
}
constexpr uint16_t packTime(const FileStamp& stamp) {
  return static_cast<uint16_t>(stamp.hour * 2048 + stamp.minute * 32 + stamp.second / 2);
}

}  // namespace nuvexa
