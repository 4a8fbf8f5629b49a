// One command as the user gave it, on the command line or at the shell's prompt.
#pragma once

#include <string>
#include <vector>

namespace nuvexa::cli {

struct Invocation {
  std::string command;             // drives, ls, get, ...
  std::vector<std::string> paths;  // its operands, in order
  bool json = false;
  bool recursive = false;   // -r, -R
  bool longFormat = false;  // ls -l
  bool update = false;      // -u
  bool dryRun = false;      // -n
  bool parents = false;     // mkdir -p
  bool rename = false;      // put --rename
  bool foreground = false;  // mount -f
  double cacheTimeout = 1;  // mount --cache-timeout, seconds
};

}  // namespace nuvexa::cli
