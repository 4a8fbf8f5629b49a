// Which agent the end-to-end tests drive: nuvexa-agent, or NUVEXA.COM inside nuvexa-pc when
// the environment says NUVEXA_TEST_AGENT=pc. CTest runs every end-to-end program both ways,
// so the 16-bit DOS program passes the same suite as the native agent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/agent_process.h"

namespace nuvexa::test {

bool drivingPc();

// Starts the agent under test with nuvexa-agent's arguments.
std::optional<AgentProcess> startAgent(const std::vector<std::string>& arguments,
                                       std::string& error, int standardOutput = -1);

}  // namespace nuvexa::test
