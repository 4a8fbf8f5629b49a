// The virtual DOS: the MS-DOS services the agent calls, served from host folders mapped
// as drives A: .. Z:, with the results, names, limits and byte layouts a DOS kernel gives.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "vdos/dos_names.h"
#include "vdos/dos_time.h"
#include "vdos/file_buffer.h"
#include "vdos/file_io.h"
#include "vdos/folder_tables.h"
#include "vdos/host_fs.h"

namespace nuvexa {

struct DriveConfig {
  char letter;              // 'A' .. 'Z'
  std::string folder;       // the host folder shown as the drive's root
  uint64_t limitBytes = 0;  // 0 = no limit; otherwise the size of the drive
};

class VirtualDos final : public Dos {
 public:
  // io: how open files reach the host's disk; folderClock: where folder times and the
  // present time come from. The system's by default; tests put in their own, to make a
  // disk fail or a folder's times move at will.
  explicit VirtualDos(std::vector<DriveConfig> drives, vdos::FileIo& io = vdos::FileIo::system(),
                      const vdos::FolderClock* folderClock = nullptr);
  // Closes every open handle, applying the dates set on them.
  ~VirtualDos();
  VirtualDos(const VirtualDos&) = delete;
  VirtualDos& operator=(const VirtualDos&) = delete;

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

  // Services a DOS program calls beyond those the agent needs (nuvexa-pc serves them).
  // 42h: origin 0 (start), 1 (position) or 2 (end); any other is 01h. The position may lie
  // past the end (a write there extends the file) or, as MS-DOS allows, before the start:
  // it is then reported as the 32-bit number DOS gives, and a read or write fails (05h)
  // until another seek brings it back.
  [[nodiscard]] uint16_t seekFile(uint16_t handle, uint8_t origin, int32_t offset,
                                  uint32_t& position);
  // 45h: a second handle on the same open file (one position, one date); 46h: target made
  // such a handle, closed first if it was open.
  [[nodiscard]] uint16_t duplicateHandle(uint16_t handle, uint16_t& copy);
  [[nodiscard]] uint16_t forceDuplicate(uint16_t handle, uint16_t target);
  // 68h: the handle's bytes written to the host's disk.
  [[nodiscard]] uint16_t commitFile(uint16_t handle);

  // Other processes write into a limited drive's folder too, so its usage is measured
  // again when it may be stale: at every create, when the figure is older than this, and
  // when a write would not fit by it. Between measures it follows the agent's own writes.
  static constexpr std::chrono::milliseconds kUsageValidity{500};
  static constexpr uint16_t kHandleCount = 20;     // per program, as DOS gives it
  static constexpr uint16_t kStandardHandles = 5;  // CON, CON, CON, AUX, PRN
  static constexpr uint8_t kDriveCount = 26;
  // The longest current directory, as 47h writes it (without drive and leading "\").
  static constexpr size_t kMaxDirectory = kCurrentDirSize - 1;

 private:
  struct Drive {
    bool mapped = false;
    std::string folder;
    uint64_t limit = 0;
    bool usageKnown = false;
    uint64_t used = 0;  // measured, then followed by the agent's own writes
    std::chrono::steady_clock::time_point measuredAt{};
    std::vector<vdos::FcbName> current;  // current directory, from the root
  };

  // A path as DOS reads it: the drive, the folders from the root (".." and "." already
  // applied) and the last component, still as given ("" when the path names a folder).
  struct DosPath {
    uint8_t drive = 0;
    std::vector<vdos::FcbName> dirs;
    std::string leaf;
    bool dotLeaf = false;  // the last component was "." or "..", applied to dirs
  };

  // A folder reached through a path, open on the host.
  struct OpenDir {
    uint8_t drive = 0;
    vdos::HostRoot root;
    vdos::UniqueFd fd;
    std::vector<std::string> hostPath;
    time_t parentMtime = 0;
  };

  // The entry a name designates inside an open folder.
  struct Leaf {
    bool exists = false;
    std::string hostName;
    vdos::HostEntry entry;
  };

  // What a path names: the one way every operation that takes a file or folder name
  // reaches it, so each check on the way is made once.
  struct Resolved {
    DosPath path;
    OpenDir dir;
    bool folder = false;  // the path ends at a folder: there is no last component
    vdos::FcbName name{};
    bool device = false;  // a device name: never looked up on the host
    Leaf leaf;            // leaf.exists when the name is an entry of dir
  };

  enum class HandleKind : uint8_t { free, device, file };
  // An open file or device. Handles duplicated by 45h/46h share one: one position, one
  // date, applied when the last of them is closed.
  struct Handle {
    HandleKind kind = HandleKind::free;
    vdos::UniqueFd fd;
    uint8_t access = kOpenRead;
    uint8_t drive = 0;
    bool written = false;
    bool timeSet = false;
    vdos::PackedTime time{};
    // The file, to tell the handles that have it open together.
    dev_t device = 0;
    ino_t inode = 0;
    vdos::FileBuffer io;
    bool beforeStart = false;  // a seek put the position before the file's first byte
  };

  struct SearchState {
    uint8_t drive = 0;
    vdos::FcbName pattern{};
    uint8_t mask = 0;
    uint32_t table = 0;
    uint8_t generation = 0;  // low byte of the table's generation at find-first
    uint32_t position = 0;
  };

  // A folder of a listing kept open, so find-next does not walk its path every time.
  struct ListingDir {
    uint32_t table = 0;
    vdos::HostRoot root;
    vdos::UniqueFd fd;
  };

  // Paths (virtual_dos_paths.cpp).
  bool driveMapped(uint8_t drive) const;
  uint16_t parsePath(const char* path, DosPath& out) const;
  // The folders, from the root, of a path that names a directory.
  uint16_t directoryNamed(const char* path, DosPath& dosPath,
                          std::vector<vdos::FcbName>& full) const;
  uint16_t openDirectory(uint8_t drive, const std::vector<vdos::FcbName>& dirs, OpenDir& out);
  uint16_t openHostPath(uint8_t drive, const std::vector<std::string>& hostPath,
                        vdos::HostRoot& root, vdos::UniqueFd& fd);
  // The folder's table, up to date (sweeping tables of folders gone first when due).
  vdos::FolderTable* tableOf(OpenDir& dir);
  bool folderGone(const vdos::FolderTable& table);
  bool findLeaf(OpenDir& dir, const vdos::FcbName& name, Leaf& out);
  static size_t pathLength(const std::vector<vdos::FcbName>& dirs);

  // Resolution (virtual_dos_resolve.cpp).
  // Parses the path and opens its folder; an empty path is 02h.
  uint16_t reachFolder(const char* path, Resolved& out);
  // Forms the 8.3 name of the last component (invalidName when it is not one), tells a
  // device and looks the name up; nothing to do when the path names a folder.
  uint16_t resolveLeaf(uint16_t invalidName, Resolved& out);
  uint16_t resolve(const char* path, uint16_t invalidName, Resolved& out);
  // The entry found, as a verified descriptor that only names it.
  static vdos::UniqueFd openLeaf(const Resolved& resolved);

  // Find (virtual_dos_find.cpp).
  uint16_t continueSearch(SearchState& state);
  // Writes bytes 0..20 of the find record.
  void encodeState(const SearchState& state);
  ListingDir* listingDir(const vdos::FolderTable& table);
  // What a listing shows of one entry.
  struct FoundEntry {
    vdos::FcbName name{};
    uint8_t attributes = kAttrDirectory;
    uint32_t size = 0;
    time_t mtime = 0;
  };
  // "." (position 0) or ".." (position 1) of a subdirectory's listing.
  static bool dotEntry(const vdos::FolderTable& table, ListingDir& dir, uint32_t position,
                       const vdos::FcbName& pattern, FoundEntry& out);
  // The entry in a slot, if it is there, existed when the listing began and matches.
  static bool slotEntry(vdos::FolderSlot& slot, ListingDir& dir, uint32_t began,
                        const vdos::FcbName& pattern, FoundEntry& out);

  // Files (virtual_dos_files.cpp).
  int freeHandle() const;
  Handle* handleAt(uint16_t handle);
  // Puts an opened file or device into a free slot of the handle table.
  uint16_t installHandle(int slot, HandleKind kind, vdos::UniqueFd fd, uint8_t access,
                         uint8_t drive, uint16_t& handle);
  // installHandle for a file: its position and size start being tracked there.
  uint16_t installFile(int slot, vdos::UniqueFd fd, uint8_t access, uint8_t drive,
                       uint16_t& handle);
  // Writes every handle's bytes held back, before anything that looks at files from
  // outside a handle (a path, a listing, free space, a date) sees them.
  void flushWrites();
  // Applies the handle's archive bit and date and frees it; 05h when they were not applied.
  uint16_t closeHandle(Handle& handle);
  // Opens an existing file that was found, for 3Dh (mode) or for 3Ch (over it, cut to 0).
  static uint16_t openFound(const Resolved& target, uint8_t mode, vdos::UniqueFd& fd);
  static uint16_t createOver(const Resolved& target, vdos::UniqueFd& fd);
  // How many of count bytes written at position `at` into a file of `size` bytes the drive
  // still takes.
  uint64_t allowedBytes(uint8_t drive, uint64_t at, uint64_t size, uint64_t count);
  // 40h with no bytes: the file is cut (or extended) at the position.
  uint16_t cutAt(Handle& handle, uint64_t at, uint64_t size);

  // Drive usage (virtual_dos.cpp).
  void measureUsage(uint8_t drive);
  uint64_t usage(uint8_t drive);
  // The bytes a limited drive can still take (UINT64_MAX without a limit).
  uint64_t room(uint8_t drive);
  void noteSizeChange(uint8_t drive, uint64_t before, uint64_t after);

  // Attributes (virtual_dos_attributes.cpp).
  static uint8_t attributesOf(int dir, const std::string& name, const vdos::HostEntry& entry);
  static uint8_t attributesFrom(int stored, const vdos::HostEntry& entry);
  // attributesOf for a listing, with the stored byte kept in the folder table's slot.
  static uint8_t listedAttributes(vdos::FolderSlot& slot, int dir, const vdos::HostEntry& entry);
  static bool readOnly(const Resolved& target);
  // Sets the archive bit a write earns; false when it could not be stored.
  static bool markArchive(int fd);

  vdos::FileIo& io_;
  std::array<Drive, kDriveCount> drives_;
  uint8_t currentDrive_ = 2;
  std::array<std::shared_ptr<Handle>, kHandleCount> handles_;
  std::array<uint8_t, kFindRecordSize> record_{};
  vdos::FolderTables tables_;
  std::array<ListingDir, 8> listingDirs_;
  size_t nextListingDir_ = 0;
};

}  // namespace nuvexa
