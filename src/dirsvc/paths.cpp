#include "dirsvc/paths.h"

#include "protocol/codes.h"

namespace nuvexa {

namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Appends to a NUL-terminated buffer of kPathBuffer bytes, dropping what does not fit.
struct Builder {
  char* text;
  uint16_t length = 0;
  void add(char c) {
    if (length + 1 < kPathBuffer) text[length++] = c;
    text[length] = '\0';
  }
  void add(const char* s) {
    while (*s) add(*s++);
  }
  bool endsWith(const char* tail, uint16_t n) const {
    if (length < n) return false;
    for (uint16_t i = 0; i < n; ++i) {
      if (text[length - n + i] != tail[i]) return false;
    }
    return true;
  }
  void drop(uint16_t n) {
    length = static_cast<uint16_t>(length - n);
    text[length] = '\0';
  }
};

// At a "\" or the end: "\." goes, and "\.." goes with the name before it, but nothing at
// or before the ":" of the drive (index 1) is ever removed.
void resolveDots(Builder& out) {
  if (out.length > 3 && out.endsWith("\\..", 3)) {
    out.drop(3);
    while (out.length > 2 && out.text[out.length - 1] != '\\') out.drop(1);
    if (out.length > 2) out.drop(1);
  } else if (out.length > 2 && out.endsWith("\\.", 2)) {
    out.drop(2);
  }
}

}  // namespace

uint16_t expandPath(Dos& dos, const char* path, uint16_t length, char* out) {
  Builder raw{out};
  char drive;
  uint16_t rest = 0;
  if (length >= 2 && path[1] == ':') {
    drive = upper(path[0]);
    rest = 2;
  } else {
    drive = static_cast<char>('A' + dos.currentDrive());
  }
  char joined[kPathBuffer];
  Builder full{joined};
  full.add(drive);
  full.add(':');
  if (rest == length || path[rest] != '\\') {
    full.add('\\');
    char directory[kCurrentDirSize];
    if (dos.currentDirectory(static_cast<uint8_t>(drive - 64), directory) == kDosOk) {
      directory[kCurrentDirSize - 1] = '\0';
      full.add(directory);
      if (directory[0] != '\0') full.add('\\');
    }
  }
  for (uint16_t i = rest; i < length; ++i) full.add(path[i]);

  for (uint16_t i = 0; i < full.length; ++i) {
    if (full.text[i] == '\\') resolveDots(raw);
    raw.add(upper(full.text[i]));
  }
  resolveDots(raw);
  if (raw.length > 0 && raw.text[raw.length - 1] == ':') raw.add('\\');
  return raw.length;
}

uint8_t currentDirPath(Dos& dos, char* out) {
  Builder path{out};
  path.add(static_cast<char>('A' + dos.currentDrive()));
  path.add(":\\");
  char directory[kCurrentDirSize];
  if (dos.currentDirectory(0, directory) == kDosOk) {
    directory[kCurrentDirSize - 1] = '\0';
    path.add(directory);
  }
  if (path.length > kMaxName) path.drop(static_cast<uint16_t>(path.length - kMaxName));
  return static_cast<uint8_t>(path.length);
}

uint16_t changeDirPath(Dos& dos, const char* path, uint16_t length) {
  constexpr uint16_t kLongest = 127;
  if (length > kLongest) length = kLongest;
  if (length == 0) return kDosOk;
  if (length >= 2 && path[1] == ':') {
    const uint8_t drive = static_cast<uint8_t>((path[0] & ~0x20) - 'A');
    // The count of drives it returns says nothing about success: the current drive does.
    (void)dos.selectDrive(drive);
    if (dos.currentDrive() != drive) return kDosInvalidDrive;
    if (length == 2) return kDosOk;
  }
  char text[kLongest + 1];
  for (uint16_t i = 0; i < length; ++i) text[i] = path[i];
  text[length] = '\0';
  return dos.changeDirectory(text);
}

namespace {

// The byte count of a number of clusters, without the 16-bit wrap of a 64 KiB cluster and
// capped at the largest signed 32-bit value.
int32_t clusterBytes(const DiskSpace& space, uint16_t clusters) {
  if (space.sectorsPerCluster == kDiskSpaceInvalid) return -1;
  const uint32_t perCluster =
      static_cast<uint32_t>(space.sectorsPerCluster) * static_cast<uint32_t>(space.bytesPerSector);
  constexpr uint32_t kCap = 0x7FFFFFFF;
  if (clusters != 0 && perCluster > kCap / clusters) return static_cast<int32_t>(kCap);
  return static_cast<int32_t>(perCluster * clusters);
}

}  // namespace

int32_t freeBytes(Dos& dos, uint8_t drive) {
  const DiskSpace space = dos.diskSpace(drive);
  return clusterBytes(space, space.freeClusters);
}

int32_t diskBytes(Dos& dos, uint8_t drive) {
  const DiskSpace space = dos.diskSpace(drive);
  return clusterBytes(space, space.totalClusters);
}

}  // namespace nuvexa
