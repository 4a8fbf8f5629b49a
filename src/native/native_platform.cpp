#include "native/native_platform.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "mailbox/mailbox.h"
#include "shm/window_guard.h"

namespace nuvexa {

void StdoutConsole::writeLine(const char* text) {
  // Failures (EPIPE above all) leave nothing to do but go on; the error flag is cleared so
  // that a console that comes back gets the next line.
  const bool written = std::fputs(text, stdout) >= 0 && std::fputc('\n', stdout) != EOF;
  if (std::fflush(stdout) == EOF || !written) std::clearerr(stdout);
}

// Every block carries its size and a link, so all of them are freed with the heap and the
// budget counts what a block really costs.
struct BoundedHeap::Header {
  Header* previous;
  Header* next;
  size_t size;
};

BoundedHeap::~BoundedHeap() {
  while (blocks_) {
    Header* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

void* BoundedHeap::allocate(uint16_t size) {
  const size_t cost = sizeof(Header) + size;
  if (used_ + cost > budget_) return nullptr;
  auto* header = static_cast<Header*>(std::malloc(cost));
  if (!header) return nullptr;
  header->previous = nullptr;
  header->next = blocks_;
  header->size = cost;
  if (blocks_) blocks_->previous = header;
  blocks_ = header;
  used_ += cost;
  return header + 1;
}

void BoundedHeap::release(void* block) {
  if (!block) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->previous) header->previous->next = header->next;
  if (header->next) header->next->previous = header->previous;
  if (blocks_ == header) blocks_ = header->next;
  used_ -= header->size;
  std::free(header);
}

namespace {
volatile sig_atomic_t breakSeen = 0;
void onBreak(int) {
  breakSeen = 1;
}
}  // namespace

NativeIdle::NativeIdle(Window& window) {
  const Located located = locate(window);
  if (located.found) pacer_.watch(window, located.anchor);
}

bool NativeIdle::breakRequested() {
  if (++turns_ % kGuardTurns == 0) WindowGuard::check();
  return breakSeen != 0 || WindowGuard::lost();
}

bool NativeIdle::catchBreak() {
  struct sigaction action {};
  action.sa_handler = onBreak;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace nuvexa
