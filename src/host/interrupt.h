// Ctrl-C during a command: the copy in progress is cancelled in order (the send cancelled
// on the DOS side, no partial file left) rather than the program dying mid-exchange. A
// second Ctrl-C ends the program at once.
#pragma once

namespace nuvexa {

void catchInterrupt();
bool interrupted();
// The shell goes on after a cancelled command.
void clearInterrupt();

}  // namespace nuvexa
