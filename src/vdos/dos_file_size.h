// File sizes as DOS holds them: 32 bits, so no DOS volume holds a file of 4 GiB or more.
#pragma once

#include <cstdint>

namespace nuvexa::vdos {

inline constexpr uint64_t kLargestDosFile = UINT32_MAX;

// Whether DOS can hold a host file of this size; a larger one cannot be opened (05h), so
// that it is never read short as if it were whole.
inline constexpr bool fitsDos(uint64_t size) {
  return size <= kLargestDosFile;
}

// The size a find record shows: a host file too large for DOS shows the largest size the
// record holds (FFFFFFFFh), never its size modulo 2^32.
inline constexpr uint32_t dosFileSize(uint64_t size) {
  return fitsDos(size) ? static_cast<uint32_t>(size) : UINT32_MAX;
}

}  // namespace nuvexa::vdos
