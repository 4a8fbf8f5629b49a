// Path operations over the DOS services: expanding a directory path to its full form,
// the current drive and directory, changing drive and directory in one step, and the disk
// space of a drive in bytes.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace nuvexa {

// Room for any path these operations build: a name of 79, the current directory of 63,
// the drive and separators.
inline constexpr uint16_t kPathBuffer = 160;

// The full path of a directory: drive letter, ":", "\", the directory; upper case, "." and
// ".." resolved but never past the drive. Returns its length (the text is NUL-terminated
// in out, which holds kPathBuffer bytes).
uint16_t expandPath(Dos& dos, const char* path, uint16_t length, char* out);

// The current drive and its directory (C:\ or C:\DOS\UTIL), cut to 79; only the drive part
// when the directory cannot be read. out holds kPathBuffer bytes.
uint8_t currentDirPath(Dos& dos, char* out);

// Selects the drive the path names, if any, then changes to the directory. Uses at most the
// first 127 characters. Returns the DOS result.
uint16_t changeDirPath(Dos& dos, const char* path, uint16_t length);

// Bytes free on / in all of a drive (1 = A:), -1 when the drive does not answer. Computed
// so that large clusters never wrap, and capped at 7FFFFFFFh.
int32_t freeBytes(Dos& dos, uint8_t drive);
int32_t diskBytes(Dos& dos, uint8_t drive);

}  // namespace nuvexa
