// The DOS side's drives as a file system: every operation of the mount in terms of the
// host library's exchanges, answering 0 or a negative errno as the kernel expects. The
// protocol moves whole files and lists folders, so a file opened is copied whole into the
// cache and written back whole when it is closed; what was listed or stamped is kept for a
// short time, so that changes made on the DOS side still show up.
//
// One agent, one ring: the caller runs one operation at a time (the mount's loop is single
// threaded), and each operation holds the session for its exchanges alone.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/session.h"
#include "mount/cache_files.h"
#include "mount/dos_path.h"
#include "mount/fetch.h"
#include "mount/unsent.h"

namespace nuvexa::mount {

class DosFs {
 public:
  using Clock = std::chrono::steady_clock;

  DosFs(std::unique_ptr<Session> session, Clock::duration cacheTimeout);
  ~DosFs();
  DosFs(const DosFs&) = delete;
  DosFs& operator=(const DosFs&) = delete;

  // False when the cache folder could not be made.
  bool ready() const { return !cache_.path().empty(); }
  // The end of the mount: a copy still arriving is cancelled, then the session closed;
  // false with error set when the agent did not end in order.
  [[nodiscard]] bool close(std::string& error);

  int getattr(const char* path, struct stat* st);
  int readdir(const char* path, std::vector<std::string>& names);
  int open(const char* path, int flags, uint64_t& handle);
  int create(const char* path, uint64_t& handle);
  int read(uint64_t handle, char* buffer, size_t size, off_t offset);
  int write(uint64_t handle, const char* buffer, size_t size, off_t offset);
  int flush(uint64_t handle);
  // Sends what was written through the handle, else the copy kept of its path when a send
  // of it failed before.
  int fsync(uint64_t handle);
  int release(uint64_t handle);
  int truncate(const char* path, off_t size, const uint64_t* handle);
  int utimens(const char* path, const struct timespec times[2], const uint64_t* handle);
  int mkdir(const char* path);
  int rmdir(const char* path);
  int unlink(const char* path);
  int rename(const char* from, const char* to, unsigned int flags);
  int chmod(const char* path, mode_t mode);
  int chown(const char* path, uid_t uid, gid_t gid);
  // A drive's free bytes from the probe (all drives' for the top), names up to 12.
  int statfs(const char* path, struct statvfs* st);

 private:
  struct Entry {
    bool directory = false;
    uint32_t size = 0;
  };
  struct Listing {
    Clock::time_point at;
    std::vector<DirEntry> entries;
  };
  struct Stamp {
    Clock::time_point at;
    time_t when = 0;
    uint8_t attributes = 0;
    bool attributesKnown = false;
  };
  struct Cached {  // a file's content, fetched once
    Clock::time_point at;
    std::shared_ptr<Fetch> fetch;
  };
  struct OpenFile {
    std::string dos;
    int fd = -1;
    bool writable = false;
    bool dirty = false;
    std::shared_ptr<Fetch> arriving;  // a reader's content, while it may still be arriving
    uint8_t attributes = 0;           // a writer's: the file's, sent with it
    bool local = false;               // one of the mount's own files: never sent
  };
  // A file whose name is no DOS name (an editor's or rsync's temporary, sed -i's): the
  // mount's own, in its cache and never sent, until it is renamed to a DOS name, when it
  // is sent under that name. One still there at unmount is dropped, and logged.
  struct LocalFile {
    int fd = -1;         // the content, an unlinked cache file
    std::string folder;  // the DOS folder it shows in
    std::string name;    // its name there, as given
  };

  // Runs the exchanges of one operation with the session held; a broken exchange (the agent
  // gone or silent past its deadline) is -EIO, and logged.
  template <typename Exchanges>
  int exchanges(const char* what, const std::string& path, Exchanges run);
  bool fresh(Clock::time_point at) const { return Clock::now() - at < cacheTimeout_; }

  // Inside exchanges: a writer's copy of a file (empty when it is truncated at the open).
  int openForWriting(const std::string& dos, int flags, uint64_t& handle);
  // A writer's open of a path the DOS side does not have: a new writer when a send of it
  // failed (its unsent copy is kept), else -ENOENT.
  int reopenUnsent(const std::string& dos, int flags, uint64_t& handle);
  // A reader's handle on the cached content, its copy started when there is none.
  int openForReading(const std::string& dos, uint64_t& handle);
  // Inside exchanges: what a path names (-ENOENT when nothing).
  int lookup(const DosPath& path, Entry& entry);
  const std::vector<DirEntry>& listing(const std::string& folder);
  std::vector<std::string> driveLetters();
  const Stamp& stampFor(const std::string& dos);
  // A new cache file holding the file's content; -errno on a failure.
  int fetch(const std::string& dos, FileStamp* stamp, uint8_t* attributes);
  // Starts copying a file into the cache on the fetcher thread, the ring held there until
  // the copy ends; null when no cache file could be made.
  std::shared_ptr<Fetch> startFetch(const std::string& dos);
  void runFetch(Fetch& fetch, const std::string& dos, std::optional<uint64_t> listedSize);
  // The size the last listing of its folder gave a file, when one is kept: a send that runs
  // well past it ends in EIO.
  std::optional<uint64_t> listedSize(const std::string& dos) const;
  // The ring back for this thread: waits until the copy in flight, if any, has ended.
  void joinFetcher();
  // Sends a cache file under the DOS path: a failed write (a full drive) is -ENOSPC, and
  // the DOS side keeps the file it had under that name, if any, as it was.
  int put(const std::string& dos, int fd, const FileStamp& stamp, uint8_t attributes);
  // The same with the cache file's mtime as the file's date and time.
  int putWhole(const std::string& dos, int fd, uint8_t attributes);
  // What the DOS side did changes what was listed, stamped or fetched.
  void forget(const DosPath& path);
  void forgetContent(const std::string& dos);
  // A name for a new file or folder: -EINVAL, logged, when it cannot be a DOS name.
  int creatable(const DosPath& path, const char* what, const char* raw);
  OpenFile* openFile(uint64_t handle);
  OpenFile* writerOf(const std::string& dos);
  uint64_t keep(OpenFile file);
  // Inside exchanges: whether a rename may go to `to` (0), or why not; `exists` says
  // whether it replaces a file.
  int replaceable(const DosPath& to, unsigned int flags, bool& exists);
  // What was written could not be sent: saved as the path's unsent copy, and logged.
  void keepUnsent(const std::string& dos, int fd, uint8_t attributes);
  // Sends the path's unsent copy, if any: 0 when there is none (left), else the send's.
  int sendUnsent(const std::string& dos);
  // Puts what open writers of a file have written, before it is copied elsewhere.
  int flushWriters(const std::string& dos);
  // Inside exchanges: a file's rename as a copy out, a copy in under the new name and a
  // delete of the old; a failure leaves both names as they were.
  int moveFile(const std::string& from, const std::string& to, bool replacing);
  bool readerOf(const Fetch& fetch) const;
  // The key of a mount path whose last name is no DOS name, in a DOS folder: the path a
  // file of the mount's own has or would have; nothing for any other path.
  std::optional<std::string> localKey(const char* raw) const;
  LocalFile* localFile(const char* raw);
  int createLocal(const std::string& key, const char* raw, uint64_t& handle);
  int openLocal(LocalFile& file, const std::string& key, int flags, uint64_t& handle);
  int renameLocal(const char* rawFrom, const char* rawTo, unsigned int flags);
  // Why a rename that involves a file of the mount's own cannot be, or 0.
  int localRenameRefused(const std::optional<std::string>& fromKey, const DosPath& from,
                         const std::optional<std::string>& toKey, const DosPath& to,
                         const DosPath& toFolder, unsigned int flags) const;
  void renameBetweenLocals(const std::string& from, const std::string& to,
                           const std::string& folder, const std::string& leaf);
  // The mount's own file sent under a DOS name, and then no longer its own.
  int sendLocalAs(const std::string& key, const DosPath& to, unsigned int flags);
  // The descriptor that truncate and utimens change in place: a file of the mount's own, or
  // an open writer's copy (marked to be sent); -1 when there is none.
  int heldDescriptor(const char* raw, const DosPath& path, const uint64_t* handle);
  // Inside exchanges: a DOS file copied out into a file of the mount's own, then deleted.
  int moveToLocal(const DosPath& from, const std::string& key, const std::string& folder,
                  const std::string& leaf);
  void dropLocal(const std::string& key);

  std::unique_ptr<Session> session_;
  Clock::duration cacheTimeout_;
  CacheFolder cache_;
  UnsentFiles unsent_;
  time_t mounted_;
  Clock::time_point drivesAt_{};
  std::vector<std::string> drives_;
  std::map<std::string, Listing> listings_;
  std::map<std::string, Stamp> stamps_;
  std::map<std::string, Cached> contents_;
  std::map<uint64_t, OpenFile> open_;
  std::map<std::string, LocalFile> locals_;  // by the DOS folder and name
  uint64_t nextHandle_ = 1;
  std::thread fetcher_;
  std::shared_ptr<Fetch> fetching_;  // the copy the fetcher runs, or ran last
};

}  // namespace nuvexa::mount
