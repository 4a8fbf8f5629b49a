#include "support/threaded_agent.h"

#include <thread>

namespace nuvexa::test {

namespace {
std::vector<DriveConfig> driveFolders(const TempDir& root) {
  std::filesystem::create_directories(root / "c");
  return {{'C', (root / "c").string(), 0}};
}
}  // namespace

// The agent shares the machine with the host thread and with other work: it gives way on
// every turn rather than spin.
void ThreadedAgent::StoppableIdle::idle() {
  std::this_thread::yield();
}

ThreadedAgent::ThreadedAgent(Window& window) : dos_(driveFolders(root_)), windowService_(window) {
  exit_ = std::async(std::launch::async, [this] {
    Agent agent({windowService_, dos_, console_, heap_, idle_});
    return agent.run();
  });
}

ThreadedAgent::~ThreadedAgent() {
  idle_.stop = true;
  if (exit_.valid()) exit_.wait();
}

std::optional<int> ThreadedAgent::wait(std::chrono::milliseconds timeout) {
  if (!exitCode_ && exit_.wait_for(timeout) == std::future_status::ready) exitCode_ = exit_.get();
  return exitCode_;
}

}  // namespace nuvexa::test
