// NUVEXA.COM: the agent as an MS-DOS program, over INT 21h and the host's window service.
#include "agent/agent.h"
#include "dos16/dos16_platform.h"
#include "dos16/int21_dos.h"

using namespace nuvexa;

int main() {
  dos16::Int21Dos dos;
  dos16::WindowService16 windowService;
  dos16::DosConsole console;
  static dos16::PoolHeap heap;  // in the BSS, not on the stack
  dos16::DosIdle idle(windowService);
  dos16::DosIdle::catchBreak();
  static Agent agent({windowService, dos, console, heap, idle});  // its buffers in the BSS
  return agent.run();
}
