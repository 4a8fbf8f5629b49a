/*
 * Keeps host copies of content meant for DOS paths, under a private state folder. The folder is
 * taken from XDG_STATE_HOME or HOME when the object is built. hostPathOf maps a drive-and-names
 * DOS path onto a host path below it. save creates the folders, writes a temporary file from the
 * descriptor's start, gives it the source's modification time, syncs it and renames it into place.
 * Only then does it record the copy in saved_. find and drop look up that record, and drop also
 * deletes the file.
 */
#include "mount/unsent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/write_all.h"

namespace nuvexa::mount {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr size_t kCopyChunk = size_t{64} * 1024;

std::string stateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only absolute values are taken; with neither variable absolute, the result is empty and every
  // save fails.
  if (state && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state";
  return "";
}

// mkdir -p, each new folder private.
bool makeFolders(const std::string& path) {
  // Starting at 1 skips the empty prefix before a leading '/'. For "/a/b" it tries "/a", then
  // "/a/b".
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string folder = path.substr(0, at);
    // EEXIST is tolerated, so folders that already exist keep their own modes; the final stat
    // still requires a directory.
    if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole content of `from`, whatever its offset, to the end of `to`.
bool copyContent(int from, int to) {
  std::vector<char> buffer(kCopyChunk);
  off_t at = 0;
  for (;;) {
    // pread from an explicit offset leaves the descriptor's own file offset untouched and always
    // starts from byte 0.
    const ssize_t n = pread(from, buffer.data(), buffer.size(), at);
    // An interrupted read is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    at += n;
    if (!writeAll(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

UnsentFiles::UnsentFiles() {
  const std::string state = stateFolder();
  // With no folder, hostPathOf returns empty for every path.
  if (!state.empty()) folder_ = state + "/nuvexa/unsent";
}

std::string UnsentFiles::hostPathOf(const std::string& dos) const {
  // "C:\WORK\A.TXT": a drive letter, then names that the mount took as DOS names.
  if (folder_.empty() || dos.size() < 4 || !std::isalpha(static_cast<unsigned char>(dos[0])) ||
      dos.compare(1, 2, ":\\") != 0) {
    return "";
  }
  // The drive letter keeps the case it was given, so "c:" and "C:" land in different folders.
  std::string path = folder_ + "/" + dos[0];
  size_t at = 3;
  // For "C:\WORK\A.TXT" (13 characters), "WORK" spans 3 to 7 and "A.TXT" spans 8 to 13. Then at
  // becomes 14 and the loop ends, giving folder_/C/WORK/A.TXT.
  while (at <= dos.size()) {
    const size_t end = std::min(dos.find('\\', at), dos.size());
    const std::string name = dos.substr(at, end - at);
    // Empty names (from a doubled or trailing backslash), "." and ".." are rejected, and so is
    // '/'. This keeps every result a plain descendant of the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return "";
    }
    path += "/" + name;
    at = end + 1;
  }
  return path;
}

std::string UnsentFiles::save(const std::string& dos, int fd, uint8_t attributes,
                              std::string& error) {
  const std::string path = hostPathOf(dos);
  if (path.empty()) {
    error = folder_.empty() ? "neither XDG_STATE_HOME nor HOME names a folder" : "not a DOS path";
    return "";
  }
  // The path always contains '/' after folder_, so rfind finds the parent.
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!makeFolders(folder)) {
    error = folder + ": " + std::strerror(errno);
    return "";
  }
  // Written whole beside its name, then renamed over an older copy: a failure here leaves
  // the older one as it was.
  std::string temporary = folder + "/.unsent-XXXXXX";
  // mkstemp fills in the XXXXXX in place, which is why the string's writable buffer is passed.
  const int out = mkstemp(temporary.data());
  if (out < 0) {
    error = folder + ": " + std::strerror(errno);
    return "";
  }
  struct stat st {};
  bool saved = fstat(fd, &st) == 0 && copyContent(fd, out);
  if (saved) {
    // Access and modification times both take the source's modification time.
    const struct timespec times[2] = {st.st_mtim, st.st_mtim};
    saved = futimens(out, times) == 0 && fsync(out) == 0;
  }
  // close is checked even after an earlier failure, so the descriptor is never left open.
  saved = ::close(out) == 0 && saved;
  if (saved) saved = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!saved) {
    error = path + ": " + std::strerror(errno);
    (void)::unlink(temporary.c_str());
    return "";
  }
  // Recorded only after the rename; a repeated save for the same path replaces the entry.
  saved_[dos] = {path, attributes};
  return path;
}

const UnsentFiles::Saved* UnsentFiles::find(const std::string& dos) const {
  const auto found = saved_.find(dos);
  // The pointer stays valid until that entry is dropped.
  return found == saved_.end() ? nullptr : &found->second;
}

void UnsentFiles::drop(const std::string& dos) {
  const auto found = saved_.find(dos);
  if (found == saved_.end()) return;
  (void)::unlink(found->second.path.c_str());
  saved_.erase(found);
}

}  // namespace nuvexa::mount
