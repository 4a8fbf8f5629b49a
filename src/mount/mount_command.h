// `nuvexa mount` and `nuvexa umount`: the DOS side's drives as a Linux folder. The program's
// command line is parsed by the tool's one parser; what mount needs comes here as plain
// options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/session.h"

namespace nuvexa::mount {

struct MountOptions {
  std::string window;                    // empty: a private agent with `agent`'s drives
  std::optional<uint64_t> windowOffset;  // the window's place in a RAM file, named by hand
  AgentSetup agent;
  std::string mountpoint;
  bool foreground = false;    // -f: stay in the foreground (Ctrl-C unmounts)
  double cacheTimeout = 1.0;  // seconds that listings, dates and contents are kept
};

// Mounts and serves until unmounted; in the background unless `foreground`, returning once
// mounted. The exit status: 0, 1 when it could not mount or serve, 2 for a bad drive set-up.
int runMount(const MountOptions& options);
// Unmounts what runMount mounted there; the exit status.
int runUmount(const std::string& mountpoint);

}  // namespace nuvexa::mount
