// Ctrl-C and SIGTERM for the commands that convert: the first signal asks the command to
// stop cleanly; a second one of the same kind ends the program at once, as the default
// action would.
//
// The handler itself only records the signal and wakes a watcher thread through a pipe
// (a component's stop takes locks, which a handler must not); the watcher cancels
// StopSignalToken() once. A command chains the tokens of its components under it (the
// converter's, the player's), so that one cancel reaches whatever open, probe or job is
// under way, also one that begins after the signal, and wakes the command's own waits
// (TCancelWake) without polling.
#pragma once

#include "media/CancelToken.h"

namespace tovi::cli {

// Catches SIGINT and SIGTERM from now on and clears any earlier signal (and lowers the
// token).
void CatchStopSignals();
// Back to the default actions (a signal that came in stays readable).
void ReleaseStopSignals();
// The signal that asked to stop, 0 while none came.
int StopSignal();
// Cancelled once a stop signal has come; lowered only by CatchStopSignals.
TCancelToken &StopSignalToken();

} // namespace tovi::cli
