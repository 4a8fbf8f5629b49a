// What becomes of the agent when another process cuts its window file short. Pages of the
// mapping with no file behind them any more raise SIGBUS when touched, which would kill the
// agent in the middle of whatever it was doing. The guard notices instead, from the fault
// or from the file's size looked at now and then, and the agent ends in order: its idle
// reports a break, files are closed, and main() says why. The whole mapping is guarded, to
// the end of the page where the file ended: nuvexa-pc's program reaches all of it.
#pragma once

#include <string>

#include "shm/window_file.h"

namespace nuvexa {

class WindowGuard {
 public:
  // Guards the window file's mapping for the rest of the process (one window per
  // process). False with one line in error if the fault handler cannot be installed.
  [[nodiscard]] static bool install(WindowFile& file, std::string& error);
  // True once the window was found cut short.
  static bool lost();
  // Compares the file's size with the mapping; cheap enough for an idle turn now and then.
  static void check();
};

}  // namespace nuvexa
