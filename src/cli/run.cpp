/*
 * Runs one command inside a session. Output is set up from the invocation's flags, and the session
 * is begun before the command and ended after it. A ClientError is reported as one error line with
 * status 1.
 */
#include "cli/run.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/output.h"

namespace nuvexa::cli {

int runInSession(const Invocation& invocation, Session& session) {
  Output output(invocation.json);
  output.setQuiet(invocation.quiet);
  output.setVerbose(invocation.verbose);
  std::string error;
  if (!session.begin(error)) {
    output.error(error);
    output.finish();
    return 1;
  }
  int status = 1;
  try {
    status = runCommand(invocation, session.client(), output);
  } catch (const ClientError& failure) {
    output.error(failure.what());
    status = 1;
  }
  session.end();
  output.finish();
  return status;
}

}  // namespace nuvexa::cli
