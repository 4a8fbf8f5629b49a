// One command as the user gave it, on the command line or at the shell's prompt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuvexa::cli {

// nuvexa vm start: the machine asked for.
struct VmRequest {
  std::string boot;                // a DOS boot floppy image (copied, never written)
  std::vector<std::string> disks;  // C:, D:, ...: FAT images, made when missing
  std::string diskSize = "32M";    // the size of a disk that is made
  std::string accel = "tcg";       // tcg or kvm
  bool console = false;            // DOS's screen in a QEMU window
};

struct Invocation {
  std::string command;             // drives, ls, get, ...
  std::vector<std::string> paths;  // its operands, in order
  bool json = false;
  bool recursive = false;      // -r, -R
  bool longFormat = false;     // ls -l
  bool update = false;         // -u
  bool dryRun = false;         // -n
  bool parents = false;        // mkdir -p
  bool overwrite = true;       // get, put: replace existing files (--no-clobber: leave them)
  bool mirror = false;         // get -r, put -r --delete: remove what the source does not have
  bool text = false;           // get, put --text: line ends and the end mark converted
  std::string date;            // put - --date: the date of a file from standard input
  bool rename = true;          // put: aliases for names that are not 8.3 (--no-rename: refuse)
  bool dosOrder = false;       // ls -U: as DOS lists them, not sorted by name
  bool human = false;          // -h: sizes as 1.5 MiB
  bool all = false;            // ls -a (every entry shows anyway)
  bool allAttributes = false;  // ls --attributes: every file read whole for them
  bool force = false;          // rm -f: a missing name is no error
  bool verbose = false;        // -v: a line for each thing done
  bool quiet = false;          // -q: no lines but errors
  bool preserve = false;       // get/put -p (dates are kept anyway)
  bool summary = false;        // du -s
  std::vector<std::string> attributes;  // attrib +R +H ...
  uint8_t clear = 0;                    // attrib -R -H -S -A: the bits to clear
  bool noWait = false;      // --no-wait: fail at once when another command holds the window
  std::string batchFile;    // shell -b FILE
  bool foreground = false;  // mount -f
  double cacheTimeout = 1;  // mount --cache-timeout, seconds
  VmRequest vm;             // vm start
};

}  // namespace nuvexa::cli
