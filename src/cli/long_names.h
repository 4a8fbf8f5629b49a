// The long local names that put --rename gave DOS aliases to, kept beside the aliases: one
// plain text file per DOS folder, NUVEXA.LFN, so that a later put finds the alias a name
// already has (and -u can compare with it) and a get brings the long names back.
//
// The file, as DOS can read and write it: lines ending in CR LF (LF alone is read too); a
// line that is empty or starts with ';' says nothing; every other line is an alias (a DOS
// 8.3 name of the folder, in any case), one space, and the long name to the end of the
// line, its bytes as they are but for '%', control characters and DEL, which are written
// %XX (two hexadecimal digits). At most kLongNamesLimit bytes are read.
//
// What the file says is taken as untrusted: a line is used only when its alias is an entry
// of the folder and its long name one local name (not empty, '.' or '..', no '/' or NUL, at
// most 255 bytes) that names no other entry of the folder and no other line's; the first
// line wins for an alias or a long name.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "host/client.h"

namespace nuvexa::cli {

inline constexpr const char* kLongNamesFile = "NUVEXA.LFN";
inline constexpr size_t kLongNamesLimit = size_t{1} << 20;

class LongNames {
 public:
  // The lines of a file's text that hold for a folder of these entries.
  static LongNames parse(const std::string& text, const std::vector<DirEntry>& entries);
  // The folder's file, when its entries include one; nothing when they do not, or it
  // cannot be read.
  static LongNames read(Client& client, const std::string& folder,
                        const std::vector<DirEntry>& entries);

  // The long name of an alias, or empty.
  std::string longName(const std::string& alias) const;
  // The alias of a long name, or empty.
  std::string alias(const std::string& longName) const;
  // The alias is the long name's: any line for either goes.
  void set(const std::string& alias, const std::string& longName);
  // No line for the alias any more; false when there was none.
  bool remove(const std::string& alias);
  // The aliases, in order.
  std::vector<std::string> aliases() const;
  // The file's text.
  std::string text() const;

 private:
  std::map<std::string, std::string> longOf_;   // alias -> long name
  std::map<std::string, std::string> aliasOf_;  // long name -> alias
};

}  // namespace nuvexa::cli
