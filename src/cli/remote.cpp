/*
 * Turns paths typed for the DOS side into what the agent reports about them. resolve first probes
 * the path as a folder, then lists its parent to find a file of that leaf name. probeFolder wraps
 * client.probe and, for a path with a drive letter, puts the drive's current folder back
 * afterwards. foldersOf and matchFolders expand wildcards in the folder part one component at a
 * time, and expandWildcards then matches the leaf pattern in each folder found. The remaining
 * functions format stamps and attributes, and read a file's stamp and attributes by receiving it
 * into a sink that keeps nothing.
 */
#include "cli/remote.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "host/dos_names.h"

namespace nuvexa::cli {

namespace {

// Passing the char through unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Remote fromEntry(const std::string& folder, const DirEntry& entry) {
  Remote remote;
  remote.kind = entry.directory ? Remote::Kind::directory : Remote::Kind::file;
  remote.path = joinDosPath(folder, entry.name);
  remote.name = entry.name;
  remote.size = entry.size;
  return remote;
}

}  // namespace

Probe probeFolder(Client& client, const std::string& path) {
  // Without a drive the path is on the current drive, whose folder the agent restores.
  if (path.size() < 2 || path[1] != ':') return client.probe(path);
  // The bare drive expands to its current folder, and changing into it leaves it there.
  const Probe before = client.probe(path.substr(0, 2));
  const Probe probe = client.probe(path);
  // The restore happens only when both probes succeeded and the paths differ. For example, with
  // D:\WORK current, probing D:\GAMES is followed by probing D:\WORK again.
  if (probe.exists && before.exists && probe.path != before.path) (void)client.probe(before.path);
  return probe;
}

std::string missingFolder(Client& client, const std::string& path) {
  // Only a path with a drive letter can name a missing drive. Its letter is compared, without
  // regard to case, with the first character of each drive the client lists; "X:\FOO" with only
  // "C:" listed gives ": no such drive".
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = upper(path.substr(0, 1))[0];
    bool served = false;
    for (const std::string& drive : client.drives()) {
      served = served || (!drive.empty() && upper(drive.substr(0, 1))[0] == letter);
    }
    if (!served) return ": no such drive";
  }
  return ": no such directory";
}

Remote resolve(Client& client, const std::string& typed) {
  const std::string path = dosPath(typed);
  const Probe probe = probeFolder(client, path);
  Remote remote;
  remote.path = probe.path;
  // A folder takes the path form the probe returned, not the typed form.
  if (probe.exists) {
    remote.kind = Remote::Kind::directory;
    remote.name = dosLeaf(probe.path);
    return remote;
  }
  const Probe parent = probeFolder(client, dosParent(path));
  // With no parent folder, the result keeps its default kind and the probe's path.
  if (!parent.exists) return remote;
  // The leaf is upper-cased because listing names are compared exactly. A leaf not listed still
  // gets a full path in the parent, for a file that is about to be made.
  const std::string leaf = upper(dosLeaf(path));
  remote.path = joinDosPath(parent.path, leaf);
  for (const DirEntry& entry : client.list(parent.path)) {
    if (entry.name == leaf) return fromEntry(parent.path, entry);
  }
  return remote;
}

namespace {

// The folders below `fixed` (an expanded folder) that the components in `rest` name, any of
// them with wildcards, in listing order.
void matchFolders(Client& client, const std::string& fixed, const std::vector<std::string>& rest,
                  size_t at, std::vector<std::string>& found) {
  // Every component has been consumed, so fixed is a match.
  if (at == rest.size()) {
    found.push_back(fixed);
    return;
  }
  const std::string& component = rest[at];
  // A component without wildcards is probed directly and contributes at most one folder.
  if (!hasWildcards(component)) {
    const Probe below = probeFolder(client, joinDosPath(fixed, component));
    if (below.exists) matchFolders(client, below.path, rest, at + 1, found);
    return;
  }
  std::vector<std::string> names;
  for (const DirEntry& entry : client.list(fixed)) {
    if (!entry.directory || entry.name == "." || entry.name == "..") continue;
    if (commandLineMatch(component, entry.name)) names.push_back(entry.name);
  }
  for (const std::string& name : names) {
    matchFolders(client, joinDosPath(fixed, name), rest, at + 1, found);
  }
}

// The folders a folder path names, wildcards in any of its components.
std::vector<std::string> foldersOf(Client& client, const std::string& path) {
  // Without wildcards, the path is at most one folder.
  if (!hasWildcards(path)) {
    const Probe folder = probeFolder(client, path);
    if (!folder.exists) return {};
    return {folder.path};
  }
  // The part before the first component with a wildcard is one folder; the rest is matched
  // component by component.
  const size_t wildcard = path.find_first_of("*?");
  // For "C:\A\B*\C" the cut is the backslash before "B*". fixed becomes "C:\A" after its trailing
  // backslash is dropped, and rest becomes "B*" and "C". For "C:\*", fixed keeps "C:\" because a
  // backslash after ':' marks the root.
  const size_t cut = path.find_last_of("\\:", wildcard);
  std::string fixed = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  if (fixed.size() > 1 && fixed.back() == '\\' && fixed[fixed.size() - 2] != ':') fixed.pop_back();
  std::vector<std::string> rest;
  size_t from = cut == std::string::npos ? 0 : cut + 1;
  // The <= takes the last component too; empty pieces left by doubled backslashes are skipped.
  while (from <= path.size()) {
    const size_t next = std::min(path.find('\\', from), path.size());
    if (next > from) rest.push_back(path.substr(from, next - from));
    from = next + 1;
  }
  // With no fixed part, the search starts in the current folder.
  const Probe start = probeFolder(client, fixed.empty() ? "." : fixed);
  std::vector<std::string> found;
  if (start.exists) matchFolders(client, start.path, rest, 0, found);
  return found;
}

}  // namespace

bool expandWildcards(Client& client, const std::string& typed, bool folders,
                     std::vector<Remote>& matches, std::string& folder) {
  const std::string path = dosPath(typed);
  const std::string parentPath = dosParent(path);
  const std::vector<std::string> parents = foldersOf(client, parentPath);
  // Folder is reported as the one expanded parent only when the parent was typed without
  // wildcards; otherwise it is the typed parent pattern.
  folder = parents.size() == 1 && !hasWildcards(parentPath) ? parents[0] : parentPath;
  if (parents.empty()) {
    // False means no parent folder matched; a plain parent is then reported in the probe's path
    // form.
    if (!hasWildcards(parentPath)) folder = probeFolder(client, parentPath).path;
    return false;
  }
  const std::string pattern = dosLeaf(path);
  for (const std::string& parent : parents) {
    for (const DirEntry& entry : client.list(parent)) {
      if (entry.name == "." || entry.name == "..") continue;
      if (entry.directory && !folders) continue;
      if (commandLineMatch(pattern, entry.name)) matches.push_back(fromEntry(parent, entry));
    }
  }
  return true;
}

std::string stampText(const FileStamp& s) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour,
                s.minute, s.second);
  return text;
}

// For example, read-only and archive set give "R--A" with column and "RA" without it.
std::string attributeLetters(uint8_t attributes, bool column) {
  std::string letters;
  for (const auto& [bit, letter] : {std::pair{kReadOnly, 'R'}, std::pair{kHidden, 'H'},
                                    std::pair{kSystem, 'S'}, std::pair{kArchive, 'A'}}) {
    if ((attributes & bit) != 0) {
      letters += letter;
    } else if (column) {
      letters += '-';
    }
  }
  return letters;
}

namespace {

// Takes a send whole and keeps nothing of it.
class DiscardSink final : public Sink {
 public:
  bool begin(const FileStamp&) override { return true; }
  bool write(const uint8_t*, size_t) override { return true; }
};

}  // namespace

// The whole file is received into a DiscardSink only to learn its stamp and attributes. A refused
// or incomplete receive gives nullopt.
std::optional<FileDetails> fileDetails(Client& client, const std::string& path,
                                       std::optional<uint64_t> listedSize) {
  DiscardSink sink;
  try {
    const Received got = client.get(path, sink, {}, listedSize);
    if (!got.complete) return std::nullopt;
    return FileDetails{got.stamp, got.attributes};
  } catch (const RefusedError&) {
    return std::nullopt;
  }
}

}  // namespace nuvexa::cli
