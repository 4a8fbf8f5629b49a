// What the mount could not send: when the DOS side refuses a file a program wrote through
// the mount (a full drive) or the agent stops answering, the content it wrote is saved on
// the host, one file per DOS path, instead of going with the cache file. The DOS side keeps
// its own version, and that is what the mount goes on showing; the saved copy waits until a
// later send of the path succeeds.
//
// The folder is $XDG_STATE_HOME/nuvexa/unsent (~/.local/state/nuvexa/unsent), outside the
// cache, so that a copy outlives the mount: "C:\WORK\A.TXT" is saved as C/WORK/A.TXT there.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace nuvexa::mount {

class UnsentFiles {
 public:
  struct Saved {
    std::string path;        // on the host
    uint8_t attributes = 0;  // the DOS attributes it is to be sent with
  };

  UnsentFiles();

  // Saves the content of `fd` (from its start, with its modification time) as what was
  // meant for `dos`, replacing a copy saved for it before: the saved file's path, or empty
  // with `error` set.
  std::string save(const std::string& dos, int fd, uint8_t attributes, std::string& error);
  // The copy this mount saved for `dos`, or null.
  const Saved* find(const std::string& dos) const;
  // The copy is no longer wanted (it was sent, or the path written anew): removed.
  void drop(const std::string& dos);
  // Every copy this mount saved and still holds, by DOS path.
  const std::map<std::string, Saved>& saved() const { return saved_; }

 private:
  // The host path for a DOS path below the folder; empty for anything that is not a plain
  // drive-and-names path.
  std::string hostPathOf(const std::string& dos) const;

  std::string folder_;
  std::map<std::string, Saved> saved_;
};

}  // namespace nuvexa::mount
