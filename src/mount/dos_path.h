// A path the kernel hands the mount ("/C/WORK/A.TXT") as the DOS path it names
// ("C:\WORK\A.TXT"). Names are looked up case-insensitively: DOS itself ignores case, so a
// name is simply upper-cased; a name that cannot be a DOS 8.3 name names nothing there.
#pragma once

#include <string>

namespace nuvexa::mount {

struct DosPath {
  enum class Kind { top, driveRoot, entry };
  Kind kind = Kind::top;
  char drive = 0;       // 'C' for "/C/..."
  std::string dos;      // "C:\WORK\A.TXT"; "C:\" for a drive's root; empty for the top
  std::string parent;   // the folder that lists it: "C:\WORK"; "C:\" at a root's level
  std::string name;     // "A.TXT"
  std::string badName;  // set when a component is not a DOS name (then nothing is named)
  bool valid() const { return badName.empty(); }
};

DosPath parseMountPath(const char* path);

}  // namespace nuvexa::mount
