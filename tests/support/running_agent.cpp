/*
 * Starts nuvexa-agent in its own process over a new window file and drive folder, then connects a
 * client to it through a ring on the same window. The steps must run in this order: drive folder,
 * window and signature, agent, ring, client. Any failure throws std::runtime_error carrying the
 * error text. quit() ends the session.
 */
#include "support/running_agent.h"

#include <stdexcept>

#include "support/agent_under_test.h"

namespace nuvexa::test {

RunningAgent::RunningAgent(const RunningAgentOptions& options)
    : anchor_(options.anchor), deadline_(options.deadline) {
  // The folder must exist before prepare fills it and before the agent is given it as drive C:.
  std::filesystem::create_directory(drivePath());
  if (options.prepare) options.prepare(drivePath());
  std::string error;
  windowFile_ = WindowFile::create(windowPath(), options.windowSize, error);
  if (!windowFile_) throw std::runtime_error(error);
  // The signature goes in before the agent starts, so it finds the window ready at the anchor.
  placeSignature(windowFile_->window(), anchor_);
  std::vector<std::string> arguments = {"--window", windowPath(), "--drive", "C=" + drive()};
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  std::optional<AgentProcess> started = startAgent(arguments, error);
  if (!started) throw std::runtime_error(error);
  process_.emplace(std::move(*started));
  ring_ = std::make_unique<HostRing>(windowFile_->window(), anchor_);
  client_ = std::make_unique<Client>(*ring_, deadline_);
  client_->connect();
}

std::optional<int> RunningAgent::quit() {
  client_->quit();
  // The same deadline bounds both the quit exchange and the wait for the process to end.
  return process_->wait(deadline_);
}

}  // namespace nuvexa::test
