#include "support/agent_harness.h"

#include <gtest/gtest.h>

namespace nuvexa::test {

std::vector<DriveConfig> AgentHarness::configs(const TempDir& root,
                                               const std::vector<DriveSpec>& drives) {
  std::vector<DriveConfig> result;
  for (const DriveSpec& drive : drives) {
    const std::filesystem::path folder = root / drive.folder;
    if (!drive.missing) std::filesystem::create_directories(folder);
    result.push_back({drive.letter, folder.string(), drive.limitBytes});
  }
  return result;
}

AgentHarness::AgentHarness(std::vector<DriveSpec> drives, uint16_t anchor, size_t heapBudget,
                           vdos::FileIo& io)
    : bytes_(kWindowSize, 0),
      window_(bytes_.data(), kWindowSize),
      checked_(window_, anchor),
      dos_(configs(root_, drives), io),
      heap_(heapBudget),
      idle_(*this),
      windowService_(checked_),
      host_(checked_.hostSide(), anchor) {
  placeSignature(window_, anchor);
  for (const DriveSpec& drive : drives) folders_[drive.letter - 'A'] = root_ / drive.folder;
  // The host's first move: clear the signature's characters out of slots 1 .. 13.
  reset();
}

std::filesystem::path AgentHarness::folder(char letter) const {
  return folders_.at(static_cast<size_t>(letter - 'A'));
}

void AgentHarness::ScriptedIdle::idle() {
  ++turns;
  auto& steps = harness_.steps_;
  while (!steps.empty() && steps.front()()) steps.pop_front();
}

void AgentHarness::then(std::function<void()> action) {
  step([action = std::move(action)] {
    action();
    return true;
  });
}

void AgentHarness::post(uint8_t code, const std::string& text) {
  then([this, code, text] { EXPECT_TRUE(host_.post(code, &text)) << "does not fit: " << text; });
}

void AgentHarness::post(uint8_t code) {
  then([this, code] { host_.post(code); });
}

Reply AgentHarness::snapshot(uint16_t slot) {
  Reply reply;
  reply.slot = slot;
  reply.code = host_.code(slot);
  host_.readData(slot, 0, reply.data.data(), kDataSize);
  return reply;
}

void AgentHarness::await(uint8_t from, bool release) {
  step([this, from, release] {
    const uint16_t slot = host_.slot();
    if (host_.code(slot) == from) return false;
    replies_.push_back(snapshot(slot));
    if (release) host_.setCode(slot, SLOT_FREE);
    host_.next();
    return true;
  });
}

void AgentHarness::command(uint8_t code, const std::string& text) {
  post(code, text);
  await(code);
}

void AgentHarness::command(uint8_t code) {
  post(code);
  await(code);
}

void AgentHarness::quit() {
  // In-process the agent only idles once its slot is published, so SlotIndex is exact.
  then([this] { host_.setCode(host_.slotIndex() % kRingSize, CMD_QUIT); });
}

void AgentHarness::reset() {
  // Addressed by SlotIndex, which is exact in-process, and waited for on SlotIndex alone:
  // in-process no stale publish can land between the mark and the reset (HostRing::reset
  // also watches data[0] of slot 0 for the threaded and the real agent).
  then([this] {
    const uint16_t agentSlot = host_.slotIndex() % kRingSize;
    window_.writeCode(static_cast<uint16_t>(host_.anchor() + kSlotIndex), 0xFF);
    host_.setCode(agentSlot, CMD_RESET);
  });
  step([this] {
    if (host_.slotIndex() != 0) return false;
    host_.setSlot(0);
    return true;
  });
}

int AgentHarness::run() {
  Agent agent({windowService_, dos_, console_, heap_, idle_});
  const int code = agent.run();
  EXPECT_TRUE(steps_.empty()) << steps_.size() << " script steps were not reached";
  return code;
}

}  // namespace nuvexa::test
