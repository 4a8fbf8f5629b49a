/*
 * Runs the agent's serving loop: it finds the shared window, opens the mailbox at the anchor found
 * there, then repeatedly reads the command code the host left and hands it to the listing,
 * folder-command, sender or receiver part through a fixed table. All four parts share the one
 * mailbox, and the sender and receiver also share one transfer buffer. Each handler returns an
 * Outcome, and only an exit outcome ends the loop. The agent is also passed to the parts as their
 * Waiter, whose waitPoll turns a reset or quit seen while they wait into the matching outcome.
 */
#include "agent/agent.h"

namespace nuvexa {

// dispatch scans this table from the top, so the first entry with a matching code wins. CMD_RESET
// is routed to waitPoll, which performs the reset when it reads that code.
const Agent::Entry Agent::kHandlers[] = {
    {CMD_QUIT, [](Agent& agent) { return agent.quit(); }},
    {CMD_RESET, [](Agent& agent) { return agent.waitPoll(); }},
    {CMD_PUSH_SEARCH, [](Agent& agent) { return agent.listing_.pushSearch(); }},
    {CMD_POP_SEARCH, [](Agent& agent) { return agent.listing_.popSearch(); }},
    {CMD_LIST_DIR, [](Agent& agent) { return agent.listing_.listDir(); }},
    {CMD_PROBE_DIR, [](Agent& agent) { return agent.dirCommands_.probeDir(); }},
    {CMD_LIST_AGAIN, [](Agent& agent) { return agent.listing_.listAgain(); }},
    {CMD_FIND_NEXT, [](Agent& agent) { return agent.listing_.findNext(); }},
    {CMD_MAKE_DIR, [](Agent& agent) { return agent.dirCommands_.makeDir(); }},
    {CMD_REMOVE_DIR, [](Agent& agent) { return agent.dirCommands_.removeDir(); }},
    {CMD_CHANGE_DIR, [](Agent& agent) { return agent.dirCommands_.changeDir(); }},
    {CMD_CURRENT_DIR, [](Agent& agent) { return agent.dirCommands_.currentDir(); }},
    {CMD_LIST_DRIVES, [](Agent& agent) { return agent.dirCommands_.listDrives(); }},
    {CMD_DELETE_FILE, [](Agent& agent) { return agent.dirCommands_.deleteFile(); }},
    {CMD_SEND_FILE, [](Agent& agent) { return agent.sender_.sendFile(); }},
    {CMD_RECEIVE_FILE, [](Agent& agent) { return agent.receiver_.receiveFile(); }},
};

// Members are built in declaration order, so box_ and transferBuffer_ exist before the parts given
// references to them, and listing_ exists before dirCommands_ and sender_, which take it.
Agent::Agent(const Platform& platform)
    : platform_(platform),
      listing_(box_, platform.dos, platform.heap, platform.console),
      dirCommands_(box_, platform.dos, listing_, *this),
      sender_(box_, platform.dos, listing_, *this, transferBuffer_),
      receiver_(box_, platform.dos, *this, transferBuffer_) {}

int Agent::run() {
  // The window service is asked twice; the second answer is the one that counts.
  (void)platform_.windowService.window();
  Window* window = platform_.windowService.window();
  platform_.console.writeLine(kSignature);
  // Having no window is reported exactly like a missing start flag.
  const Located located = window ? locate(*window) : Located{false, 0};
  if (!located.found) {
    platform_.console.writeLine("Start flag not found !");
    platform_.console.writeLine("Program aborted.");
    return kExitOrderly;
  }
  box_.open(*window, located.anchor);
  for (;;) {
    const Outcome outcome = dispatch();
    if (outcome.kind == Outcome::kExit) return outcome.exitCode;
    // The flag is cleared after every non-exit outcome, including idle passes where no handler
    // ran.
    box_.clearPassFlag();
  }
}

Outcome Agent::dispatch() {
  uint8_t code = box_.code();
  // Right after a command the host's next one is usually a few hundred nanoseconds away.
  if (code == SLOT_FREE && served_) code = box_.spinWhile(SLOT_FREE, kQuickTurns);
  // It is cleared before the lookup, so a free or unknown code leaves it false and the next pass
  // does not spin.
  served_ = false;
  for (const Entry& entry : kHandlers) {
    if (entry.code == code) {
      served_ = true;
      return entry.handler(*this);
    }
  }
  // Nothing for the agent here: the cursor stays on this slot.
  return idle();
}

Outcome Agent::waitPoll() {
  const uint8_t code = box_.code();
  if (code == CMD_RESET) {
    reset();
    return Outcome::reset();
  }
  if (code == CMD_QUIT) {
    // The slot is freed before exiting so the host sees its quit taken; the messages tell the user
    // the quit arrived while data was still expected.
    box_.setCode(SLOT_FREE);
    platform_.console.writeLine("Expecting more data !");
    platform_.console.writeLine("Please check the files.");
    return Outcome::exit(kExitOrderly);
  }
  return idle();
}

Outcome Agent::quit() {
  box_.setCode(SLOT_FREE);
  return Outcome::exit(kExitOrderly);
}

void Agent::reset() {
  // The second rewind returns the cursor to the start after clearRing, and publishIndex then shows
  // that position to the host.
  box_.rewind();
  box_.clearRing();
  box_.rewind();
  box_.publishIndex();
}

Outcome Agent::idle() {
  platform_.idle.idle();
  // A break request ends the loop with kExitBreak; otherwise the pass counts as an ordinary
  // proceed.
  if (platform_.idle.breakRequested()) return Outcome::exit(kExitBreak);
  return Outcome::proceed();
}

}  // namespace nuvexa
