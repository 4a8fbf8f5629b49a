#include "mount/dos_fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "host/dos_names.h"
#include "host/local_file.h"

namespace nuvexa::mount {

namespace {

constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kArchive = 0x20;  // what DOS gives a file just written
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kReadOnlyMode = 0444;
// A reader waits this long for the next block of a file on its way; the copy itself gives
// up sooner when the agent stops answering.
constexpr auto kReaderPatience = std::chrono::seconds(30);

void logLine(const std::string& text) {
  std::fprintf(stderr, "nuvexa mount: %s\n", text.c_str());
}

// "." and "..", and whatever name an agent might send that could not be a name in a Linux
// folder (a path of its own): left out of every listing.
bool leftOut(const DirEntry& entry) {
  return !safeLocalName(entry.name);
}

// A cache file's descriptor, closed at the end of the scope that fetched it.
class CacheFd {
 public:
  explicit CacheFd(int fd) : fd_(fd) {}
  ~CacheFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  CacheFd(const CacheFd&) = delete;
  CacheFd& operator=(const CacheFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The local time DOS keeps for `when`: the nearest end of its range when outside it.
time_t keptTime(time_t when) {
  bool clamped = false;
  const FileStamp kept = stampOf(when, &clamped);
  return clamped ? localTimeOf(kept) : when;
}

}  // namespace

DosFs::DosFs(std::unique_ptr<Session> session, Clock::duration cacheTimeout)
    : session_(std::move(session)), cacheTimeout_(cacheTimeout), mounted_(time(nullptr)) {
  // Such an entry is left out of the listing, and so is not there to look up either.
  session_->client().setNameReport([](const std::string& dosPath, const std::string& why) {
    logLine(dosPath + ": " + why + "; left out");
  });
}

DosFs::~DosFs() {
  joinFetcher();
  for (auto& [handle, file] : open_) ::close(file.fd);
  for (auto& [key, file] : locals_) ::close(file.fd);
}

bool DosFs::close(std::string& error) {
  if (fetching_) fetching_->cancel();
  joinFetcher();
  for (const auto& [dos, saved] : unsent_.saved()) {
    logLine(dos + " was not sent: what was written is in " + saved.path);
  }
  for (const auto& [key, file] : locals_) {
    struct stat st {};
    (void)fstat(file.fd, &st);
    logLine(key + ": dropped: its name is no DOS name and it was never renamed to one, so its " +
            std::to_string(st.st_size) + " bytes never went to the DOS side");
  }
  return session_->close(error);
}

void DosFs::joinFetcher() {
  if (fetcher_.joinable()) fetcher_.join();
}

std::shared_ptr<Fetch> DosFs::startFetch(const std::string& dos) {
  joinFetcher();
  const int fd = cache_.newFile();
  if (fd < 0) return nullptr;
  auto fetch = std::make_shared<Fetch>(fd);
  fetching_ = fetch;
  fetcher_ =
      std::thread([this, fetch, dos, listed = listedSize(dos)] { runFetch(*fetch, dos, listed); });
  return fetch;
}

std::optional<uint64_t> DosFs::listedSize(const std::string& dos) const {
  const auto folder = listings_.find(dosParent(dos));
  if (folder == listings_.end()) return std::nullopt;
  const std::string name = dosLeaf(dos);
  for (const DirEntry& entry : folder->second.entries) {
    if (!entry.directory && entry.name == name) return entry.size;
  }
  return std::nullopt;
}

void DosFs::runFetch(Fetch& fetch, const std::string& dos, std::optional<uint64_t> listedSize) {
  // Ctrl-C and SIGTERM are for the mount's loop, which they wake to unmount.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::string error;
  if (!session_->begin(error)) {
    logLine("get " + dos + ": " + error);
    fetch.finish(-EIO);
    return;
  }
  int result = 0;
  try {
    const Received received = session_->client().get(dos, fetch.sink(), {}, listedSize);
    // Short of its end: cancelled (no reader is left), or the cache file could not be
    // written; either way the content is not kept.
    if (!received.complete) result = -EIO;
  } catch (const RefusedError&) {
    result = -EACCES;
  } catch (const ClientError& failure) {
    logLine("get " + dos + ": " + failure.what());
    result = -EIO;
  }
  session_->end();
  fetch.finish(result);
}

template <typename Exchanges>
int DosFs::exchanges(const char* what, const std::string& path, Exchanges run) {
  joinFetcher();
  std::string error;
  if (!session_->begin(error)) {
    logLine(std::string(what) + " " + path + ": " + error);
    return -EIO;
  }
  int result = 0;
  try {
    result = run();
  } catch (const ClientError& failure) {
    logLine(std::string(what) + " " + path + ": " + failure.what());
    result = -EIO;
    // What was listed may be stale or cut short; the next operation asks again.
    listings_.clear();
    drivesAt_ = {};
  }
  session_->end();
  return result;
}

std::vector<std::string> DosFs::driveLetters() {
  if (drivesAt_ != Clock::time_point{} && fresh(drivesAt_)) return drives_;
  drives_.clear();
  for (const std::string& root : session_->client().drives()) {
    if (!root.empty() && std::isalpha(static_cast<unsigned char>(root[0]))) {
      drives_.push_back(root.substr(0, 1));
    }
  }
  drivesAt_ = Clock::now();
  return drives_;
}

const std::vector<DirEntry>& DosFs::listing(const std::string& folder) {
  auto found = listings_.find(folder);
  if (found != listings_.end() && fresh(found->second.at)) return found->second.entries;
  Listing& listed = listings_[folder];
  listed.entries = session_->client().list(folder);
  listed.at = Clock::now();
  return listed.entries;
}

int DosFs::lookup(const DosPath& path, Entry& entry) {
  if (!path.valid()) return -ENOENT;
  if (path.kind == DosPath::Kind::top) {
    entry = {true, 0};
    return 0;
  }
  if (path.kind == DosPath::Kind::driveRoot) {
    for (const std::string& letter : driveLetters()) {
      if (letter[0] == path.drive) {
        entry = {true, 0};
        return 0;
      }
    }
    return -ENOENT;
  }
  for (const DirEntry& listed : listing(path.parent)) {
    if (!leftOut(listed) && listed.name == path.name) {
      entry = {listed.directory, listed.size};
      return 0;
    }
  }
  return -ENOENT;
}

const DosFs::Stamp& DosFs::stampFor(const std::string& dos) {
  auto found = stamps_.find(dos);
  if (found != stamps_.end() && fresh(found->second.at)) return found->second;
  Stamp& stamp = stamps_[dos];
  stamp.at = Clock::now();
  try {
    stamp.when = localTimeOf(session_->client().stat(dos));
  } catch (const RefusedError&) {
    stamp.when = mounted_;  // a file the agent cannot open has no date to show
  }
  return stamp;
}

int DosFs::fetch(const std::string& dos, FileStamp* stamp, uint8_t* attributes) {
  const int fd = cache_.newFile();
  if (fd < 0) return -errno;
  FileSink sink(fd);
  Received received;
  try {
    received = session_->client().get(dos, sink, {}, listedSize(dos));
  } catch (const RefusedError&) {
    ::close(fd);
    return -EACCES;
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (sink.failed() || !received.complete) {
    ::close(fd);
    logLine("get " + dos + ": the cache file could not be written");
    return -EIO;
  }
  Stamp& known = stamps_[dos];
  known = {Clock::now(), localTimeOf(received.stamp), received.attributes, true};
  if (stamp) *stamp = received.stamp;
  if (attributes) *attributes = received.attributes;
  return fd;
}

int DosFs::put(const std::string& dos, int fd, const FileStamp& stamp, uint8_t attributes) {
  FileSource source(fd);
  int result = 0;
  try {
    // Nothing here cancels: false would be a cancel.
    if (!session_->client().put(dos, source, stamp, attributes)) result = -EIO;
  } catch (const RefusedError&) {
    logLine("put " + dos + ": the DOS side could not write it (a full drive?)");
    result = -ENOSPC;
  } catch (const SourceError&) {
    logLine("put " + dos + ": the cache file could not be read");
    result = -EIO;
  }
  forgetContent(dos);
  stamps_.erase(dos);
  return result;
}

int DosFs::putWhole(const std::string& dos, int fd, uint8_t attributes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -errno;
  bool clamped = false;
  const FileStamp stamp = nuvexa::stampOf(st.st_mtim.tv_sec, &clamped);
  if (clamped) {
    logLine("put " + dos + ": its date is outside what DOS keeps (1980 to 2107); it gets " +
            (stamp.year == kFirstDosStamp.year ? "1980-01-01 00:00:00" : "2107-12-31 23:59:58"));
  }
  return put(dos, fd, stamp, static_cast<uint8_t>((attributes | kArchive) & ~kReadOnly));
}

void DosFs::forget(const DosPath& path) {
  listings_.erase(path.parent);
  listings_.erase(path.dos);
  stamps_.erase(path.dos);
  forgetContent(path.dos);
  drivesAt_ = {};
}

void DosFs::forgetContent(const std::string& dos) {
  contents_.erase(dos);  // readers keep theirs until they close it
}

int DosFs::creatable(const DosPath& path, const char* what, const char* raw) {
  if (path.kind != DosPath::Kind::entry || !path.valid()) {
    logLine(std::string("cannot ") + what + " " + raw + ": '" +
            (path.valid() ? std::string(raw) : path.badName) +
            "' is not a DOS name (8.3: up to 8 characters, a dot, up to 3; no spaces)");
    return -EINVAL;
  }
  return 0;
}

DosFs::OpenFile* DosFs::openFile(uint64_t handle) {
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : &found->second;
}

DosFs::OpenFile* DosFs::writerOf(const std::string& dos) {
  for (auto& [handle, file] : open_) {
    if (file.writable && file.dos == dos) return &file;
  }
  return nullptr;
}

uint64_t DosFs::keep(OpenFile file) {
  const uint64_t handle = nextHandle_++;
  open_.emplace(handle, std::move(file));
  return handle;
}

int DosFs::getattr(const char* raw, struct stat* st) {
  const DosPath path = parseMountPath(raw);
  *st = {};
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_nlink = 1;
  if (LocalFile* local = localFile(raw)) {
    struct stat own {};
    if (fstat(local->fd, &own) != 0) return -errno;
    st->st_mode = S_IFREG | kFileMode;
    st->st_size = own.st_size;
    st->st_blocks = own.st_blocks;
    st->st_mtim = own.st_mtim;
    st->st_atim = own.st_atim;
    st->st_ctim = own.st_ctim;
    return 0;
  }
  if (!path.valid()) return -ENOENT;
  if (path.kind == DosPath::Kind::top) {
    // The mount's own folder answers even when the agent does not.
    st->st_mode = S_IFDIR | kFolderMode;
    st->st_nlink = 2;
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = mounted_;
    return 0;
  }
  if (OpenFile* writer = writerOf(path.dos)) {
    struct stat local {};
    if (fstat(writer->fd, &local) != 0) return -errno;
    st->st_mode = S_IFREG | kFileMode;
    st->st_size = local.st_size;
    st->st_mtim = st->st_atim = st->st_ctim = local.st_mtim;
    return 0;
  }
  return exchanges("stat", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) return missing;
    if (entry.directory) {
      st->st_mode = S_IFDIR | kFolderMode;
      st->st_nlink = 2;
      st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = mounted_;
      return 0;
    }
    const Stamp& stamp = stampFor(path.dos);
    const bool readOnly = stamp.attributesKnown && (stamp.attributes & kReadOnly);
    st->st_mode = S_IFREG | (readOnly ? kReadOnlyMode : kFileMode);
    st->st_size = entry.size;
    st->st_blocks = (entry.size + 511) / 512;
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = stamp.when;
    return 0;
  });
}

int DosFs::readdir(const char* raw, std::vector<std::string>& names) {
  const DosPath path = parseMountPath(raw);
  return exchanges("list", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) return missing;
    if (!entry.directory) return -ENOTDIR;
    if (path.kind == DosPath::Kind::top) {
      names = driveLetters();
      return 0;
    }
    for (const DirEntry& listed : listing(path.dos)) {
      if (!leftOut(listed)) names.push_back(listed.name);
    }
    for (const auto& [key, local] : locals_) {
      if (local.folder == path.dos) names.push_back(local.name);
    }
    return 0;
  });
}

int DosFs::open(const char* raw, int flags, uint64_t& handle) {
  if (LocalFile* local = localFile(raw)) return openLocal(*local, *localKey(raw), flags, handle);
  const DosPath path = parseMountPath(raw);
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  const int result = exchanges("open", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) {
      return writable && missing == -ENOENT ? reopenUnsent(path.dos, flags, handle) : missing;
    }
    if (entry.directory) return -EISDIR;
    return writable ? openForWriting(path.dos, flags, handle) : 0;
  });
  if (result != 0 || writable) return result;
  return openForReading(path.dos, handle);
}

int DosFs::openForWriting(const std::string& dos, int flags, uint64_t& handle) {
  const auto known = stamps_.find(dos);
  if (known != stamps_.end() && known->second.attributesKnown &&
      (known->second.attributes & kReadOnly)) {
    return -EACCES;
  }
  // A writer gets a copy of its own, so that readers go on seeing the file as it was.
  OpenFile file{dos, -1, true, (flags & O_TRUNC) != 0, nullptr};
  const bool whole = (flags & O_TRUNC) == 0;
  file.fd = whole ? fetch(dos, nullptr, &file.attributes) : cache_.newFile();
  if (file.fd < 0) return whole ? file.fd : -errno;
  if (file.attributes & kReadOnly) {
    ::close(file.fd);
    return -EACCES;
  }
  handle = keep(std::move(file));
  return 0;
}

int DosFs::reopenUnsent(const std::string& dos, int flags, uint64_t& handle) {
  // A new file whose send failed: the kernel still knows it from its create, and opens it
  // rather than create it again. Written anew, it starts empty, as the DOS side has none.
  if (!unsent_.find(dos)) return -ENOENT;
  const int fd = cache_.newFile();
  if (fd < 0) return -errno;
  handle = keep(OpenFile{dos, fd, true, (flags & O_TRUNC) != 0, nullptr});
  return 0;
}

int DosFs::openForReading(const std::string& dos, uint64_t& handle) {
  auto cached = contents_.find(dos);
  if (cached == contents_.end() || !fresh(cached->second.at) || cached->second.fetch->failed()) {
    std::shared_ptr<Fetch> fetch = startFetch(dos);
    if (!fetch) return -errno;
    cached = contents_.insert_or_assign(dos, Cached{Clock::now(), std::move(fetch)}).first;
  }
  std::shared_ptr<Fetch> fetch = cached->second.fetch;
  // The open fails as DOS would refuse it; the bytes may still be on their way.
  if (const int refused = fetch->awaitBegun(kReaderPatience)) {
    contents_.erase(dos);
    return refused;
  }
  const int fd = dup(fetch->fd());
  if (fd < 0) return -errno;
  OpenFile file{dos, fd, false, false, std::move(fetch)};
  handle = keep(std::move(file));
  return 0;
}

int DosFs::create(const char* raw, uint64_t& handle) {
  const DosPath path = parseMountPath(raw);
  if (const std::optional<std::string> key = localKey(raw)) return createLocal(*key, raw, handle);
  if (const int bad = creatable(path, "create", raw)) return bad;
  const int fd = cache_.newFile();
  if (fd < 0) return -errno;
  // The file reaches the DOS side when it is closed: the protocol writes files whole.
  handle = keep(OpenFile{path.dos, fd, true, true, nullptr});
  return 0;
}

int DosFs::read(uint64_t handle, char* buffer, size_t size, off_t offset) {
  OpenFile* file = openFile(handle);
  if (!file) return -EBADF;
  if (file->arriving) {
    const int failed =
        file->arriving->awaitBytes(static_cast<uint64_t>(offset) + size, kReaderPatience);
    if (failed) return failed;
  }
  const ssize_t n = pread(file->fd, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int DosFs::write(uint64_t handle, const char* buffer, size_t size, off_t offset) {
  OpenFile* file = openFile(handle);
  if (!file || !file->writable) return -EBADF;
  const ssize_t n = pwrite(file->fd, buffer, size, offset);
  if (n < 0) return -errno;
  file->dirty = true;
  return static_cast<int>(n);
}

int DosFs::flush(uint64_t handle) {
  OpenFile* file = openFile(handle);
  if (!file || !file->dirty || file->local) return 0;
  file->dirty = false;
  const std::string dos = file->dos;
  const int fd = file->fd;
  const uint8_t attributes = file->attributes;
  const int result = exchanges("put", dos, [&] {
    const int sent = putWhole(dos, fd, attributes);
    listings_.clear();  // the folder that holds it lists it now, or no longer
    return sent;
  });
  if (result != 0) {
    // The user's bytes outlive the cache file; the DOS side keeps what it had.
    keepUnsent(dos, fd, attributes);
  } else if (const UnsentFiles::Saved* saved = unsent_.find(dos)) {
    logLine(dos + " was written anew: the copy that was not sent, " + saved->path + ", is removed");
    unsent_.drop(dos);
  }
  return result;
}

int DosFs::fsync(uint64_t handle) {
  OpenFile* file = openFile(handle);
  if (!file) return -EBADF;
  if (file->local) return 0;  // the mount's own: it stays here until renamed
  if (file->dirty) return flush(handle);
  return sendUnsent(file->dos);
}

void DosFs::keepUnsent(const std::string& dos, int fd, uint8_t attributes) {
  std::string error;
  const std::string saved = unsent_.save(dos, fd, attributes, error);
  if (saved.empty()) {
    logLine("put " + dos + ": what was written could not be saved on the host either (" + error +
            "); it is lost");
    return;
  }
  logLine("put " + dos + ": not sent; what was written is kept in " + saved +
          " (fsync the file, as sync FILE does, to send it again)");
}

int DosFs::sendUnsent(const std::string& dos) {
  const UnsentFiles::Saved* saved = unsent_.find(dos);
  if (!saved) return 0;
  const CacheFd fd(::open(saved->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error != ENOENT) {
      logLine("put " + dos + ": " + saved->path + ": " + std::strerror(error));
      return -EIO;
    }
    // Taken away on the host (copied in by hand, say): nothing is left to send.
    unsent_.drop(dos);
    return 0;
  }
  const uint8_t attributes = saved->attributes;
  const int result = exchanges("put", dos, [&] {
    const int sent = putWhole(dos, fd.get(), attributes);
    listings_.clear();
    return sent;
  });
  if (result == 0) {
    logLine("put " + dos + ": sent what was kept in " + saved->path);
    unsent_.drop(dos);
  }
  return result;
}

int DosFs::release(uint64_t handle) {
  const int result = flush(handle);
  OpenFile* file = openFile(handle);
  if (!file) return result;
  ::close(file->fd);
  const std::shared_ptr<Fetch> arriving = std::move(file->arriving);
  const std::string dos = file->dos;
  open_.erase(handle);
  if (arriving && !arriving->done() && !readerOf(*arriving)) {
    // The last reader went before the whole file came (head, file): the rest would only
    // hold the ring up.
    arriving->cancel();
    const auto cached = contents_.find(dos);
    if (cached != contents_.end() && cached->second.fetch == arriving) contents_.erase(cached);
    if (fetching_ == arriving) fetching_.reset();
  }
  return result;
}

bool DosFs::readerOf(const Fetch& fetch) const {
  for (const auto& [handle, file] : open_) {
    if (file.arriving.get() == &fetch) return true;
  }
  return false;
}

int DosFs::heldDescriptor(const char* raw, const DosPath& path, const uint64_t* handle) {
  if (LocalFile* local = localFile(raw)) return local->fd;
  OpenFile* writer = handle ? openFile(*handle) : writerOf(path.dos);
  if (!writer || !writer->writable) return -1;
  writer->dirty = true;  // the change goes with the content when it is put
  return writer->fd;
}

int DosFs::truncate(const char* raw, off_t size, const uint64_t* handle) {
  const DosPath path = parseMountPath(raw);
  if (const int held = heldDescriptor(raw, path, handle); held >= 0) {
    return ftruncate(held, size) == 0 ? 0 : -errno;
  }
  return exchanges("truncate", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) return missing;
    if (entry.directory) return -EISDIR;
    uint8_t attributes = kArchive;
    const int fd = size == 0 ? cache_.newFile() : fetch(path.dos, nullptr, &attributes);
    if (fd < 0) return size == 0 ? -errno : fd;
    if (attributes & kReadOnly) {
      ::close(fd);
      return -EACCES;
    }
    int result = ftruncate(fd, size) == 0 && futimens(fd, nullptr) == 0 ? 0 : -errno;
    if (result == 0) result = putWhole(path.dos, fd, attributes);
    ::close(fd);
    forget(path);
    return result;
  });
}

int DosFs::utimens(const char* raw, const struct timespec times[2], const uint64_t* handle) {
  const DosPath path = parseMountPath(raw);
  if (times && times[1].tv_nsec == UTIME_OMIT) return 0;
  struct timespec wanted {};
  if (!times || times[1].tv_nsec == UTIME_NOW) {
    clock_gettime(CLOCK_REALTIME, &wanted);
  } else {
    wanted = times[1];
  }
  const struct timespec set[2] = {{0, UTIME_OMIT}, wanted};
  if (const int held = heldDescriptor(raw, path, handle); held >= 0) {
    return futimens(held, set) == 0 ? 0 : -errno;
  }
  return exchanges("touch", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) return missing;
    // A folder's date cannot be set through the agent; it is left as it is.
    if (entry.directory) return 0;
    // DOS keeps seconds in steps of two: a date it already has needs no copy.
    if (keptTime(wanted.tv_sec) / 2 == stampFor(path.dos).when / 2) return 0;
    // The only way to give a file another date is to send it again.
    uint8_t attributes = kArchive;
    const int fd = fetch(path.dos, nullptr, &attributes);
    if (fd < 0) return fd;
    if (attributes & kReadOnly) {
      ::close(fd);
      return -EACCES;
    }
    int result = futimens(fd, set) == 0 ? 0 : -errno;
    if (result == 0) result = putWhole(path.dos, fd, attributes);
    ::close(fd);
    forget(path);
    return result;
  });
}

int DosFs::mkdir(const char* raw) {
  const DosPath path = parseMountPath(raw);
  if (const int bad = creatable(path, "make folder", raw)) return bad;
  return exchanges("mkdir", path.dos, [&] {
    Entry entry;
    if (lookup(path, entry) == 0) return -EEXIST;
    const bool made = accepted([&] { session_->client().makeDir(path.dos); });
    forget(path);
    return made ? 0 : -EACCES;
  });
}

int DosFs::rmdir(const char* raw) {
  const DosPath path = parseMountPath(raw);
  if (path.kind != DosPath::Kind::entry) return path.valid() ? -EBUSY : -ENOENT;
  return exchanges("rmdir", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) return missing;
    if (!entry.directory) return -ENOTDIR;
    listings_.erase(path.dos);
    for (const DirEntry& listed : listing(path.dos)) {
      if (!leftOut(listed)) return -ENOTEMPTY;
    }
    for (const auto& [key, local] : locals_) {
      if (local.folder == path.dos) return -ENOTEMPTY;
    }
    const bool removed = accepted([&] { session_->client().removeDir(path.dos); });
    forget(path);
    return removed ? 0 : -EACCES;  // the agent's current folder, say
  });
}

int DosFs::unlink(const char* raw) {
  if (const std::optional<std::string> key = localKey(raw); key && locals_.count(*key)) {
    dropLocal(*key);
    return 0;
  }
  const DosPath path = parseMountPath(raw);
  return exchanges("rm", path.dos, [&] {
    Entry entry;
    if (const int missing = lookup(path, entry)) return missing;
    if (entry.directory) return -EISDIR;
    const bool deleted = accepted([&] { session_->client().deleteFile(path.dos); });
    forget(path);
    return deleted ? 0 : -EACCES;  // a read-only file
  });
}

int DosFs::rename(const char* rawFrom, const char* rawTo, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -ENOTSUP;
  if (localKey(rawFrom) || localKey(rawTo)) return renameLocal(rawFrom, rawTo, flags);
  const DosPath from = parseMountPath(rawFrom);
  const DosPath to = parseMountPath(rawTo);
  if (from.kind != DosPath::Kind::entry) return from.valid() ? -EBUSY : -ENOENT;
  if (const int bad = creatable(to, "rename to", rawTo)) return bad;
  if (from.drive != to.drive) return -EXDEV;
  if (from.dos == to.dos) return 0;
  if (const int failed = flushWriters(from.dos)) return failed;
  const int result = exchanges("rename", from.dos, [&] {
    Entry entry;
    if (const int missing = lookup(from, entry)) return missing;
    // The protocol has no rename: a folder would have to be copied whole, file by file.
    if (entry.directory) return -ENOTSUP;
    bool replacing = false;
    if (const int taken = replaceable(to, flags, replacing)) return taken;
    const int moved = moveFile(from.dos, to.dos, replacing);
    forget(from);
    forget(to);
    return moved;
  });
  if (result == 0) {
    for (auto& [handle, file] : open_) {
      if (file.dos == from.dos) file.dos = to.dos;
    }
  }
  return result;
}

int DosFs::replaceable(const DosPath& to, unsigned int flags, bool& exists) {
  Entry target;
  exists = lookup(to, target) == 0;
  if (!exists) return 0;
  if (target.directory) return -EISDIR;
  return (flags & RENAME_NOREPLACE) ? -EEXIST : 0;
}

int DosFs::flushWriters(const std::string& dos) {
  for (auto& [handle, file] : open_) {
    // What was written must be on the DOS side before it is copied there under a new name.
    if (file.writable && file.dirty && file.dos == dos) {
      if (const int failed = flush(handle)) return failed;
    }
  }
  return 0;
}

int DosFs::moveFile(const std::string& from, const std::string& to, bool replacing) {
  FileStamp stamp{};
  uint8_t attributes = 0;
  const CacheFd moving(fetch(from, &stamp, &attributes));
  if (moving.get() < 0) return moving.get();
  if (attributes & kReadOnly) {
    // The agent cannot delete a read-only file: the copy would stay beside it, read-only
    // too, and nothing could remove either.
    return -EACCES;
  }
  // The file replaced is copied out first: should the old name refuse to go once the copy
  // is in, it is put back as it was.
  FileStamp replacedStamp{};
  uint8_t replacedAttributes = 0;
  const CacheFd replaced(replacing ? fetch(to, &replacedStamp, &replacedAttributes) : -1);
  if (replacing && replaced.get() < 0) return replaced.get();
  if (replacedAttributes & kReadOnly) return -EACCES;  // as DOS would refuse to write it
  // A copy that fails leaves the DOS side's file under the new name as it was.
  if (const int failed = put(to, moving.get(), stamp, attributes)) return failed;
  if (accepted([&] { session_->client().deleteFile(from); })) return 0;
  // The file cannot go: the new name gets back what it had, and the file stays as it was.
  if (!replacing) {
    (void)accepted([&] { session_->client().deleteFile(to); });
  } else if (put(to, replaced.get(), replacedStamp, replacedAttributes) != 0) {
    // Saved with its own date, which a later send gives it again.
    const struct timespec when[2] = {{0, UTIME_OMIT}, {localTimeOf(replacedStamp), 0}};
    (void)futimens(replaced.get(), when);
    keepUnsent(to, replaced.get(), replacedAttributes);
  }
  return -EACCES;
}

int DosFs::chmod(const char* raw, mode_t mode) {
  struct stat st {};
  if (const int failed = getattr(raw, &st)) return failed;
  // A file of the mount's own takes any mode (rsync -a, sed -i set one on their temporary
  // file); it gets the DOS side's when it is sent.
  if (localFile(raw)) return 0;
  // The mode shown is all there is: asking for it again is no change.
  return (mode & 07777) == (st.st_mode & 07777) ? 0 : -ENOTSUP;
}

int DosFs::chown(const char* raw, uid_t uid, gid_t gid) {
  struct stat st {};
  if (const int failed = getattr(raw, &st)) return failed;
  if (localFile(raw)) return 0;
  // DOS files have no owner: the one shown is all there is, and asking for it is no change.
  const bool same = (uid == static_cast<uid_t>(-1) || uid == st.st_uid) &&
                    (gid == static_cast<gid_t>(-1) || gid == st.st_gid);
  return same ? 0 : -EPERM;
}

int DosFs::statfs(const char* raw, struct statvfs* st) {
  const DosPath path = parseMountPath(raw);
  *st = {};
  st->f_bsize = st->f_frsize = 512;
  st->f_namemax = 12;  // 8.3
  uint64_t free = 0;
  const int result = exchanges("statfs", path.dos, [&] {
    std::vector<std::string> letters;
    if (path.kind == DosPath::Kind::top || !path.valid()) {
      letters = driveLetters();
    } else {
      letters.emplace_back(1, path.drive);
    }
    for (const std::string& letter : letters) {
      const Probe probe = session_->client().probe(letter + ":\\");
      if (probe.exists && probe.freeBytes > 0) free += static_cast<uint64_t>(probe.freeBytes);
    }
    return 0;
  });
  if (result != 0) return result;
  // The protocol tells a drive's free bytes, not its size: both show as the free bytes.
  st->f_blocks = st->f_bfree = st->f_bavail = free / 512;
  return 0;
}

std::optional<std::string> DosFs::localKey(const char* raw) const {
  if (parseMountPath(raw).valid()) return std::nullopt;
  const std::string text = raw;
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;  // beside the drives
  const std::string leaf = text.substr(slash + 1);
  const DosPath folder = parseMountPath(text.substr(0, slash).c_str());
  if (!folder.valid() || folder.kind == DosPath::Kind::top) return std::nullopt;
  if (!safeLocalName(leaf)) return std::nullopt;
  return joinDosPath(folder.dos, leaf);
}

DosFs::LocalFile* DosFs::localFile(const char* raw) {
  const std::optional<std::string> key = localKey(raw);
  if (!key) return nullptr;
  const auto found = locals_.find(*key);
  return found == locals_.end() ? nullptr : &found->second;
}

int DosFs::createLocal(const std::string& key, const char* raw, uint64_t& handle) {
  const std::string text = raw;
  const std::string leaf = text.substr(text.rfind('/') + 1);
  const DosPath folder = parseMountPath(text.substr(0, text.rfind('/')).c_str());
  const int there = exchanges("create", folder.dos, [&] {
    Entry entry;
    if (const int missing = lookup(folder, entry)) return missing;
    return entry.directory ? 0 : -ENOTDIR;
  });
  if (there != 0) return there;
  auto found = locals_.find(key);
  if (found == locals_.end()) {
    const int fd = cache_.newFile();
    if (fd < 0) return -errno;
    found = locals_.emplace(key, LocalFile{fd, folder.dos, leaf}).first;
  }
  return openLocal(found->second, key, O_RDWR | O_TRUNC, handle);
}

int DosFs::openLocal(LocalFile& file, const std::string& key, int flags, uint64_t& handle) {
  if ((flags & O_TRUNC) && ftruncate(file.fd, 0) != 0) return -errno;
  const int fd = dup(file.fd);
  if (fd < 0) return -errno;
  OpenFile open{key, fd, (flags & O_ACCMODE) != O_RDONLY, false, nullptr};
  open.local = true;
  handle = keep(std::move(open));
  return 0;
}

void DosFs::dropLocal(const std::string& key) {
  const auto found = locals_.find(key);
  if (found == locals_.end()) return;
  ::close(found->second.fd);
  locals_.erase(found);
}

int DosFs::renameLocal(const char* rawFrom, const char* rawTo, unsigned int flags) {
  const std::optional<std::string> fromKey = localKey(rawFrom);
  const std::optional<std::string> toKey = localKey(rawTo);
  const DosPath from = parseMountPath(rawFrom);
  const DosPath to = parseMountPath(rawTo);
  const std::string toText = rawTo;
  const std::string leaf = toText.substr(toText.rfind('/') + 1);
  const DosPath toFolder = parseMountPath(toText.substr(0, toText.rfind('/')).c_str());
  if (const int refused = localRenameRefused(fromKey, from, toKey, to, toFolder, flags)) {
    return refused;
  }
  int result = 0;
  if (fromKey && toKey) {
    if (*fromKey == *toKey) return 0;
    renameBetweenLocals(*fromKey, *toKey, toFolder.dos, leaf);
  } else if (fromKey) {
    result = sendLocalAs(*fromKey, to, flags);
  } else {
    result = flushWriters(from.dos);
    if (result == 0) {
      result = exchanges("rename", from.dos, [&] {
        const int moved = moveToLocal(from, *toKey, toFolder.dos, leaf);
        forget(from);
        return moved;
      });
    }
  }
  if (result != 0) return result;
  for (auto& [handle, file] : open_) {
    if (file.dos != (fromKey ? *fromKey : from.dos)) continue;
    file.dos = toKey ? *toKey : to.dos;
    file.local = toKey.has_value();
  }
  return 0;
}

int DosFs::localRenameRefused(const std::optional<std::string>& fromKey, const DosPath& from,
                              const std::optional<std::string>& toKey, const DosPath& to,
                              const DosPath& toFolder, unsigned int flags) const {
  const auto moving = fromKey ? locals_.find(*fromKey) : locals_.end();
  if (fromKey && moving == locals_.end()) return -ENOENT;
  if (!fromKey && from.kind != DosPath::Kind::entry) return from.valid() ? -EBUSY : -ENOENT;
  if (!toKey && to.kind != DosPath::Kind::entry) return to.valid() ? -EBUSY : -ENOENT;
  const char fromDrive = fromKey ? moving->second.folder[0] : from.drive;
  if (fromDrive != (toKey ? toFolder.drive : to.drive)) return -EXDEV;
  if ((flags & RENAME_NOREPLACE) && toKey && locals_.count(*toKey)) return -EEXIST;
  return 0;
}

void DosFs::renameBetweenLocals(const std::string& from, const std::string& to,
                                const std::string& folder, const std::string& leaf) {
  // Between the mount's own names: nothing goes to the DOS side.
  LocalFile file = locals_.at(from);
  file.folder = folder;
  file.name = leaf;
  locals_.erase(from);
  dropLocal(to);
  locals_.emplace(to, file);
}

int DosFs::sendLocalAs(const std::string& key, const DosPath& to, unsigned int flags) {
  // Renamed to a DOS name: sent under it now (replacing a file there only once whole).
  const int fd = locals_.at(key).fd;
  const int sent = exchanges("rename", to.dos, [&] {
    bool replacing = false;
    if (const int taken = replaceable(to, flags, replacing)) return taken;
    const int result = putWhole(to.dos, fd, kArchive);
    forget(to);
    return result;
  });
  if (sent == 0) dropLocal(key);
  return sent;
}

int DosFs::moveToLocal(const DosPath& from, const std::string& key, const std::string& folder,
                       const std::string& leaf) {
  Entry entry;
  if (const int missing = lookup(from, entry)) return missing;
  if (entry.directory) return -ENOTSUP;
  FileStamp stamp{};
  uint8_t attributes = 0;
  const int fd = fetch(from.dos, &stamp, &attributes);
  if (fd < 0) return fd;
  // A read-only file cannot be deleted through the agent: it would stay under both names.
  if ((attributes & kReadOnly) || !accepted([&] { session_->client().deleteFile(from.dos); })) {
    ::close(fd);
    return -EACCES;
  }
  const struct timespec when[2] = {{0, UTIME_OMIT}, {localTimeOf(stamp), 0}};
  (void)futimens(fd, when);
  dropLocal(key);
  locals_.emplace(key, LocalFile{fd, folder, leaf});
  return 0;
}

}  // namespace nuvexa::mount
