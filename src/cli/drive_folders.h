// The agent's current drive and each drive's own current folder, as a shell found them: a
// cd at the shell's prompt lasts until the shell ends, not beyond.
#pragma once

#include <string>
#include <vector>

#include "host/client.h"

namespace nuvexa::cli {

class DriveFolders {
 public:
  // What the agent holds now: its current folder and every drive's current folder.
  static DriveFolders record(Client& client);
  // Puts them back: the current drive and its folder, then each other drive's folder (a
  // probe of a folder on another drive leaves it there). A folder that is gone stays
  // changed.
  void restore(Client& client) const;

 private:
  std::string current_;               // "C:\DOCS"
  std::vector<std::string> folders_;  // "D:\KEEP", one per drive
};

}  // namespace nuvexa::cli
