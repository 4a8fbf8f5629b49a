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
  bool overwrite = true;    // get, put: replace existing files (--no-clobber: leave them)
  bool mirror = false;      // get -r, put -r --delete: remove what the source does not have
  bool text = false;        // get, put --text: line ends and the end mark converted
  std::string date;         // put - --date: the date of a file from standard input
  bool rename = true;       // put: aliases for names that are not 8.3 (--no-rename: refuse)
};

}  // namespace nuvexa::cli
