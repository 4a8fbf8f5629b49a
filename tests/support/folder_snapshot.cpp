/*
 * Records a folder tree into a map keyed by relative path and compares two such maps. record walks
 * depth first with lstat, so links are described and not followed, and each name is built from its
 * parent's, with the root as ".". describeChanges reports entries gone, changed or new, skipping
 * in-flight paths.
 */
#include "support/folder_snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "support/temp_dir.h"

namespace nuvexa::test {

namespace fs = std::filesystem;

namespace {

char kindOf(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISSOCK(mode)) return 's';
  return '?';
}

void record(const fs::path& path, const std::string& name, FolderSnapshot& snapshot) {
  struct stat st {};
  // An entry that cannot be stat'ed, for instance one removed between listing and lstat, is left
  // out rather than failing.
  if (lstat(path.c_str(), &st) != 0) return;
  EntryState& state = snapshot[name];
  state.kind = kindOf(st.st_mode);
  state.size = st.st_size;
  // Keeps permission, setuid, setgid and sticky bits; the type bits live in kind.
  state.mode = st.st_mode & 07777;
  state.modified = st.st_mtim;
  // Only regular files are read: opening a FIFO would wait for a writer.
  if (state.kind == 'f') state.content = readFile(path);
  if (state.kind == 'l') state.content = fs::read_symlink(path).string();
  if (state.kind != 'd') return;
  std::error_code failure;
  // On a listing error this overload yields no entries, so an unreadable folder is recorded
  // without children.
  for (const fs::directory_entry& entry : fs::directory_iterator(path, failure)) {
    const std::string child = entry.path().filename().string();
    // Children of the root are named bare, as "a"; deeper ones as "a/b".
    record(entry.path(), name == "." ? child : name + "/" + child, snapshot);
  }
}

// "x" has parent "."; "a/b/c" has "a/b".
std::string parentOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash);
}

std::string differences(const EntryState& a, const EntryState& b) {
  std::string what;
  if (a.kind != b.kind) what += " kind";
  if (a.size != b.size) what += " size";
  if (a.mode != b.mode) what += " mode";
  if (a.modified.tv_sec != b.modified.tv_sec || a.modified.tv_nsec != b.modified.tv_nsec) {
    what += " mtime";
  }
  if (a.content != b.content) what += " content";
  return what;
}

}  // namespace

FolderSnapshot snapshotFolder(const fs::path& folder) {
  FolderSnapshot snapshot;
  record(folder, ".", snapshot);
  return snapshot;
}

std::string describeChanges(const FolderSnapshot& before, const FolderSnapshot& after,
                            const std::vector<std::string>& inFlight) {
  auto excused = [&](const std::string& name) {
    return std::find(inFlight.begin(), inFlight.end(), name) != inFlight.end();
  };
  auto holdsInFlight = [&](const std::string& name) {
    return std::any_of(inFlight.begin(), inFlight.end(),
                       [&](const std::string& flying) { return parentOf(flying) == name; });
  };
  std::ostringstream out;
  for (const auto& [name, state] : before) {
    if (excused(name)) continue;
    const auto found = after.find(name);
    if (found == after.end()) {
      out << "gone: " << name << "\n";
      continue;
    }
    EntryState now = found->second;
    // Only the mtime of a folder holding an in-flight path is forgiven; its other changes still
    // show.
    if (holdsInFlight(name)) now.modified = state.modified;
    const std::string what = differences(state, now);
    if (!what.empty()) out << "changed:" << what << ": " << name << "\n";
  }
  for (const auto& [name, state] : after) {
    if (!excused(name) && before.find(name) == before.end()) out << "new: " << name << "\n";
  }
  return out.str();
}

}  // namespace nuvexa::test
