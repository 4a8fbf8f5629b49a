#include "host/interrupt.h"

#include <signal.h>

#include <csignal>

namespace nuvexa {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void onInterrupt(int) {
  gInterrupted = 1;
}

}  // namespace

void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  (void)sigaction(SIGINT, &action, nullptr);  // without it, Ctrl-C ends the program as usual
}

bool interrupted() {
  return gInterrupted != 0;
}

void clearInterrupt() {
  gInterrupted = 0;
  catchInterrupt();
}

}  // namespace nuvexa
