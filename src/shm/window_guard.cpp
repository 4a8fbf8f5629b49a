#include "shm/window_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace nuvexa {

namespace {

// Read by the fault handler: set once before it is installed.
uint8_t* guardedBase = nullptr;
size_t guardedLength = 0;  // the whole mapping, to the end of the page where the file ended
off_t guardedSize = 0;     // the window's bytes, which the file must still hold
int guardedFile = -1;
volatile sig_atomic_t windowLost = 0;

// Memory with nothing behind it where the window was: accesses go on harmlessly (reads
// give 00h, which no wait takes for the host's move) until the agent's next idle turn ends
// it. mmap is a plain system call here, so the handler may make it.
bool replaceMapping() {
  return mmap(guardedBase, guardedLength, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

void onBusError(int, siginfo_t* info, void*) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (guardedBase && at >= guardedBase && at < guardedBase + guardedLength && replaceMapping()) {
    windowLost = 1;
    return;
  }
  // A fault of some other kind: the default action, as without the guard, once the
  // faulting access is tried again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // Without the default action the access would fault again and again.
  if (sigaction(SIGBUS, &fallback, nullptr) != 0) _exit(128 + SIGBUS);
}

}  // namespace

bool WindowGuard::install(WindowFile& file, std::string& error) {
  guardedBase = file.bytes();
  guardedLength = file.mappedSize();
  guardedSize = file.size();
  guardedFile = file.descriptor();
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, nullptr) != 0) {
    error = std::string("cannot guard the window: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool WindowGuard::lost() {
  return windowLost != 0;
}

void WindowGuard::check() {
  if (guardedFile < 0 || windowLost) return;
  struct stat info {};
  // A window smaller than its mapping has lost bytes the agent may use, even where the
  // pages still answer; a failed look tells nothing and is tried again later.
  if (fstat(guardedFile, &info) == 0 && info.st_size < guardedSize) {
    // Should the mapping stay, the agent touches the window no more: it ends at this turn.
    (void)replaceMapping();
    windowLost = 1;
  }
}

}  // namespace nuvexa
