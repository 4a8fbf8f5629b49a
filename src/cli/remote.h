// What a DOS path typed by the user names on the DOS side: a folder, a file or nothing,
// and the files a wildcard picks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/client.h"

namespace nuvexa::cli {

struct Remote {
  enum class Kind { missing, file, directory };
  Kind kind = Kind::missing;
  std::string path;  // expanded: drive, folders from the root, upper case
  std::string name;  // the last component ("" for a root)
  uint32_t size = 0;
  // A folder typed with a '/' or '\' at its end: what it holds, not the folder itself (as
  // rsync and cp take "SRC/").
  bool contents = false;
};

// Client::probe, but leaving the probed drive's own current folder where it was: the agent
// tests a folder by changing into it, and on a drive that is not the current one it stays
// there (as a DOS CD to another drive does). Where it stayed would change what a later
// relative path or bare "D:" names, and keep that folder from being removed.
Probe probeFolder(Client& client, const std::string& path);

Remote resolve(Client& client, const std::string& typed);
// Why a DOS folder that a command needs is not there: ": no such drive" when its drive is
// none of the agent's, else ": no such directory".
std::string missingFolder(Client& client, const std::string& path);
// The entries that match a path with wildcards (commandLineMatch), in any of its
// components (C:/PR*/*.TXT), folders left out of the last one's matches unless `folders`;
// the folder part as expanded (or as typed, when it has wildcards) in `folder`; false when
// no folder matches the folder part.
bool expandWildcards(Client& client, const std::string& typed, bool folders,
                     std::vector<Remote>& matches, std::string& folder);
// A date as 2026-12-12 20:53:02.
std::string stampText(const FileStamp& stamp);

// The DOS attribute bits a file may carry, as the protocol names them.
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kArchive = 0x20;
// "RHSA" for the bits set; as a column, each bit in its place or '-' ("R--A").
std::string attributeLetters(uint8_t attributes, bool column);

struct FileDetails {
  FileStamp stamp{};
  uint8_t attributes = 0;
};
// A file's date and attributes: the protocol gives the attributes only at the end of a
// send, so this sends the file whole and keeps none of it. Nothing when the DOS side cannot
// open the file (a folder, a file gone).
std::optional<FileDetails> fileDetails(Client& client, const std::string& path,
                                       std::optional<uint64_t> listedSize = std::nullopt);

}  // namespace nuvexa::cli
