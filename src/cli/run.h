// One command against a session, as main and the shell both run it: the window held for
// it, its output finished, a broken exchange reported as one line.
#pragma once

#include "cli/invocation.h"
#include "host/session.h"

namespace nuvexa::cli {

int runInSession(const Invocation& invocation, Session& session);
// The interactive session: reads commands until end of input, `exit` or `quit`.
int runShell(Session& session);

}  // namespace nuvexa::cli
