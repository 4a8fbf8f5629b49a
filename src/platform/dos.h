// The MS-DOS services the agent relies on, one operation per INT 21h function it calls.
// Every operation returns the MS-DOS result code (0 for success); the agent decides its
// reply from it. The native build serves them from the virtual DOS over host folders, the
// 16-bit build from the real INT 21h.
#pragma once

#include <cstdint>

namespace nuvexa {

// MS-DOS error codes the agent and the virtual DOS deal in.
inline constexpr uint16_t kDosOk = 0x00;
inline constexpr uint16_t kDosInvalidFunction = 0x01;  // also an unknown subfunction in AL
inline constexpr uint16_t kDosFileNotFound = 0x02;
inline constexpr uint16_t kDosPathNotFound = 0x03;
inline constexpr uint16_t kDosTooManyOpenFiles = 0x04;
inline constexpr uint16_t kDosAccessDenied = 0x05;
inline constexpr uint16_t kDosInvalidHandle = 0x06;
inline constexpr uint16_t kDosInvalidAccess = 0x0C;
inline constexpr uint16_t kDosInvalidDrive = 0x0F;
inline constexpr uint16_t kDosCurrentDirectory = 0x10;
inline constexpr uint16_t kDosNotSameDevice = 0x11;
inline constexpr uint16_t kDosNoMoreFiles = 0x12;
// A critical error (drive not ready, write protected, ...) fails a call with 150 + the
// critical-error code instead of asking the user.
inline constexpr uint16_t kDosCriticalBase = 150;
inline constexpr uint16_t kDosDriveNotReady = kDosCriticalBase + 0x02;

// Attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// The search mask the agent lists with: read-only, hidden, system, directory, archive.
inline constexpr uint8_t kFindAllEntries = 0x37;

// The 43-byte find record (disk transfer area) filled by find-first and find-next.
inline constexpr uint16_t kFindRecordSize = 43;
inline constexpr uint16_t kFindStateSize = 21;  // bytes 0 .. 20: where find-next goes on
inline constexpr uint16_t kFindAttr = 21;
inline constexpr uint16_t kFindTime = 22;
inline constexpr uint16_t kFindDate = 24;
inline constexpr uint16_t kFindSize = 26;
inline constexpr uint16_t kFindName = 30;  // NUL-terminated, at most 12 characters + NUL

// The 32-bit little-endian size of the entry in a find record.
inline uint32_t findRecordSize(const uint8_t* record) {
  uint32_t size = 0;
  for (uint16_t i = 0; i < 4; ++i) size |= static_cast<uint32_t>(record[kFindSize + i]) << (8 * i);
  return size;
}

// Buffer size for the current directory of a drive (function 47h): 63 characters + NUL.
inline constexpr uint16_t kCurrentDirSize = 64;

// Open access modes (function 3Dh, AL).
inline constexpr uint8_t kOpenRead = 0x00;
inline constexpr uint8_t kOpenWrite = 0x01;
inline constexpr uint8_t kOpenReadWrite = 0x02;

// Registers returned by function 36h.
struct DiskSpace {
  uint16_t sectorsPerCluster;  // AX; 0xFFFF for an invalid drive or one that does not answer
  uint16_t freeClusters;       // BX
  uint16_t bytesPerSector;     // CX
  uint16_t totalClusters;      // DX
};
inline constexpr uint16_t kDiskSpaceInvalid = 0xFFFF;

class Dos {
 public:
  // 2Fh: the current find record; find-first and find-next work on it.
  [[nodiscard]] virtual uint8_t* searchRecord() = 0;
  // 4Eh: first entry matching the NUL-terminated pattern and attribute mask.
  [[nodiscard]] virtual uint16_t findFirst(const char* pattern, uint8_t attributeMask) = 0;
  // 4Fh: next entry of the search whose state is in bytes 0 .. 20 of the find record.
  [[nodiscard]] virtual uint16_t findNext() = 0;
  // 36h: drive 0 = current, 1 = A:.
  [[nodiscard]] virtual DiskSpace diskSpace(uint8_t drive) = 0;
  // 19h: 0 = A:.
  [[nodiscard]] virtual uint8_t currentDrive() = 0;
  // 0Eh: 0 = A:; an invalid drive leaves the current one. Returns the number of drives.
  [[nodiscard]] virtual uint8_t selectDrive(uint8_t drive) = 0;
  // 47h: drive 0 = current, 1 = A:; writes the directory without drive and leading "\"
  // (empty at the root), NUL-terminated, into kCurrentDirSize bytes at out.
  [[nodiscard]] virtual uint16_t currentDirectory(uint8_t drive, char* out) = 0;
  [[nodiscard]] virtual uint16_t makeDirectory(const char* path) = 0;    // 39h
  [[nodiscard]] virtual uint16_t removeDirectory(const char* path) = 0;  // 3Ah
  [[nodiscard]] virtual uint16_t changeDirectory(const char* path) = 0;  // 3Bh
  [[nodiscard]] virtual uint16_t deleteFile(const char* path) = 0;       // 41h
  // 56h: a file gets another name, in its folder or another one of the same drive; an
  // existing name is never replaced (05h).
  [[nodiscard]] virtual uint16_t renameFile(const char* from, const char* to) = 0;
  // 3Ch: creates or truncates; the handle is written only on success.
  [[nodiscard]] virtual uint16_t createFile(const char* path, uint8_t attributes,
                                            uint16_t& handle) = 0;
  // 3Dh: access kOpenRead, kOpenWrite or kOpenReadWrite.
  [[nodiscard]] virtual uint16_t openFile(const char* path, uint8_t access, uint16_t& handle) = 0;
  [[nodiscard]] virtual uint16_t closeFile(uint16_t handle) = 0;  // 3Eh
  // 3Fh / 40h: done is the count actually transferred (0 on failure).
  [[nodiscard]] virtual uint16_t readFile(uint16_t handle, uint8_t* buffer, uint16_t count,
                                          uint16_t& done) = 0;
  [[nodiscard]] virtual uint16_t writeFile(uint16_t handle, const uint8_t* buffer, uint16_t count,
                                           uint16_t& done) = 0;
  // 5700h / 5701h: packed date and time on an open handle.
  [[nodiscard]] virtual uint16_t getFileTime(uint16_t handle, uint16_t& date, uint16_t& time) = 0;
  [[nodiscard]] virtual uint16_t setFileTime(uint16_t handle, uint16_t date, uint16_t time) = 0;
  // 4300h / 4301h: attributes by name.
  [[nodiscard]] virtual uint16_t getAttributes(const char* path, uint8_t& attributes) = 0;
  [[nodiscard]] virtual uint16_t setAttributes(const char* path, uint8_t attributes) = 0;

 protected:
  ~Dos() = default;
};

}  // namespace nuvexa
