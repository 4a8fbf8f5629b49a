// nuvexa-agent: the agent on Linux, serving a host through a shared window file, with the
// virtual DOS over host folders as its MS-DOS.
#include <cstdio>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "native/native_platform.h"
#include "native/options.h"
#include "native/window_file.h"
#include "vdos/virtual_dos.h"

using namespace nuvexa;

int main(int argc, char** argv) {
  AgentOptions options;
  std::string error;
  if (!parseAgentOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "nuvexa-agent: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kAgentUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::puts("nuvexa-agent 3.2.5");
    return 0;
  }
  std::unique_ptr<WindowFile> windowFile = WindowFile::open(options.window, error);
  if (!windowFile) {
    std::fprintf(stderr, "nuvexa-agent: %s\n", error.c_str());
    return 2;
  }
  std::vector<DriveConfig> drives;
  for (const DriveOption& drive : options.drives) {
    drives.push_back({drive.letter, drive.folder, drive.limitBytes});
  }
  VirtualDos dos(std::move(drives));
  FixedWindowService windowService(windowFile->window());
  StdoutConsole console;
  BoundedHeap heap;
  NativeIdle idle(windowFile->window());
  NativeIdle::catchBreak();
  Agent agent({windowService, dos, console, heap, idle});
  return agent.run();
}
