/*
 * Picks the agent the end-to-end tests start: the native agent, or, when NUVEXA_TEST_AGENT is
 * exactly "pc", the PC binary with the same arguments plus the COM path last.
 */
#include "support/agent_under_test.h"

#include <cstdlib>
#include <cstring>

namespace nuvexa::test {

bool drivingPc() {
  const char* agent = std::getenv("NUVEXA_TEST_AGENT");
  // Unset or any other value drives the native agent.
  return agent != nullptr && std::strcmp(agent, "pc") == 0;
}

std::optional<AgentProcess> startAgent(const std::vector<std::string>& arguments,
                                       std::string& error, int standardOutput) {
  if (!drivingPc()) return AgentProcess::start(NUVEXA_AGENT_PATH, arguments, error, standardOutput);
  std::vector<std::string> machine = arguments;
  machine.emplace_back(NUVEXA_COM_PATH);
  return AgentProcess::start(NUVEXA_PC_PATH, machine, error, standardOutput);
}

}  // namespace nuvexa::test
