// What a wait on the host, and so every handler, comes back with: go on, a reset that was
// performed (the Dispatcher resumes at slot 0), or the end of the agent with an exit code.
#pragma once

#include <cstdint>

namespace nuvexa {

struct Outcome {
  enum Kind : uint8_t { kContinue, kReset, kExit };

  Kind kind;
  uint8_t exitCode;

  static constexpr Outcome proceed() { return {kContinue, 0}; }
  static constexpr Outcome reset() { return {kReset, 0}; }
  static constexpr Outcome exit(uint8_t code) { return {kExit, code}; }

  constexpr bool proceeding() const { return kind == kContinue; }
};

// Exit codes of the agent.
inline constexpr uint8_t kExitOrderly = 0;
inline constexpr uint8_t kExitOutOfMemory = 203;
inline constexpr uint8_t kExitBreak = 255;

// Honours CMD_RESET and CMD_QUIT in the cursor's slot while a handler waits on the host.
class Waiter {
 public:
  virtual Outcome waitPoll() = 0;

 protected:
  ~Waiter() = default;
};

}  // namespace nuvexa
