// Disk space in the shape a 16-bit FAT volume reports it through function 36h.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace nuvexa::vdos {

// 512-byte sectors, the smallest cluster of 1 to 64 sectors that keeps the volume within
// 65535 clusters, and both cluster counts capped at 65535: a bigger disk shows as about
// 2 GB, as it would to a DOS program on FAT16.
DiskSpace fatGeometry(uint64_t totalBytes, uint64_t freeBytes);

// The bytes held by the regular files under a folder (links are not followed).
uint64_t folderUsage(int folder);

}  // namespace nuvexa::vdos
