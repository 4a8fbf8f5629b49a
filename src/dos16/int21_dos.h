// The agent's MS-DOS services as real INT 21h calls.
#pragma once

#include "platform/dos.h"

namespace nuvexa::dos16 {

// Each call returns the DOS result code, kDosOk on success. The current drive and one drive's
// current directory are cached; selectDrive and changeDirectory invalidate them, so a change made
// without these methods would leave the caches stale.
class Int21Dos final : public Dos {
 public:
  uint8_t* searchRecord() override;
  uint16_t findFirst(const char* pattern, uint8_t attributeMask) override;
  uint16_t findNext() override;
  DiskSpace diskSpace(uint8_t drive) override;
  uint8_t currentDrive() override;
  uint8_t selectDrive(uint8_t drive) override;
  uint16_t currentDirectory(uint8_t drive, char* out) override;
  uint16_t makeDirectory(const char* path) override;
  uint16_t removeDirectory(const char* path) override;
  uint16_t changeDirectory(const char* path) override;
  uint16_t deleteFile(const char* path) override;
  uint16_t renameFile(const char* from, const char* to) override;
  uint16_t createFile(const char* path, uint8_t attributes, uint16_t& handle) override;
  uint16_t openFile(const char* path, uint8_t access, uint16_t& handle) override;
  uint16_t closeFile(uint16_t handle) override;
  uint16_t readFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) override;
  uint16_t writeFile(uint16_t handle, const uint8_t* buffer, uint16_t count,
                     uint16_t& done) override;
  uint16_t getFileTime(uint16_t handle, uint16_t& date, uint16_t& time) override;
  uint16_t setFileTime(uint16_t handle, uint16_t date, uint16_t time) override;
  uint16_t getAttributes(const char* path, uint8_t& attributes) override;
  uint16_t setAttributes(const char* path, uint8_t attributes) override;

 private:
  // The search record lies at 80h in the program segment, the second half of the prefix, and is
  // set as the DTA on the first searchRecord call.
  static constexpr uint16_t kRecordOffset = 0x80;
  // Marks knownDrive_ as not yet read; DOS reports drives as 0 = A: upward.
  static constexpr uint8_t kUnknownDrive = 0xFF;
  bool recordSet_ = false;
  uint8_t knownDrive_ = kUnknownDrive;
  // The current directory of drive knownDirDrive_ (1 = A:), as 47h gave it.
  static constexpr uint8_t kNoDrive = 0;
  // 0 never matches a drive here, since these numbers start at 1 = A:.
  uint8_t knownDirDrive_ = kNoDrive;
  char knownDir_[kCurrentDirSize] = {};
};

}  // namespace nuvexa::dos16
