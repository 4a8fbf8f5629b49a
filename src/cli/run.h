// One command against a session, as main and the shell both run it: the window held for
// it, its output finished, a broken exchange reported as one line.
#pragma once

#include "cli/invocation.h"
#include "host/session.h"

namespace nuvexa::cli {

int runInSession(const Invocation& invocation, Session& session);
// The shell: reads commands until end of input, `exit` or `quit`. From a terminal each
// failure is reported and the session goes on; from a pipe or `batchFile` (-b), the first
// command that fails ends it with its status, unless its line starts with '-'.
int runShell(Session& session, const std::string& batchFile = "");

}  // namespace nuvexa::cli
