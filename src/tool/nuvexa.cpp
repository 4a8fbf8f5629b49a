// nuvexa: DOS drives from a Linux shell, through a nuvexa agent. One command line, parsed
// by the tool; mount and umount go to the mount, everything else to the tool. This file is
// where the two meet: neither includes the other.
#include <cstdio>
#include <exception>

#include "cli/tool.h"
#include "mount/mount_command.h"

using namespace nuvexa;

namespace {

int run(int argc, char** argv) {
  const cli::ParsedCommandLine parsed = cli::parseCommandLine(argc, argv);
  if (parsed.status) return *parsed.status;
  const cli::Invocation& invocation = parsed.invocation;
  if (invocation.command == "mount") {
    mount::MountOptions options;
    options.window = parsed.options.window;
    options.windowOffset = parsed.options.windowOffset;
    options.agent = parsed.options.agent;
    options.mountpoint = invocation.paths.at(0);
    options.foreground = invocation.foreground;
    options.cacheTimeout = invocation.cacheTimeout;
    return mount::runMount(options);
  }
  if (invocation.command == "umount") return mount::runUmount(invocation.paths.at(0));
  return cli::runTool(invocation, parsed.options);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    // Nothing the commands do throws past them but a local failure that no command expects
    // (out of memory, a folder that vanished under a walk): still one line and status 1.
    std::fprintf(stderr, "nuvexa: %s\n", failure.what());
    return 1;
  }
}
