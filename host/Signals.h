// SPDX-License-Identifier: MIT
// tgatool's handlers for the signals that ask it to stop: they have the host
// library remove every temporary file it registered, then end the process.
//
// POSIX: SIGINT, SIGTERM and SIGHUP remove the registered files and exit with
// 128 + the signal (a signal the process inherited as ignored stays ignored);
// SIGXFSZ is ignored, so that a write past the file-size limit fails with
// EFBIG and the ordinary error path cleans up. Windows: a console control
// handler does the same for Ctrl-C, Ctrl-Break and the console closing.
#pragma once

#include "StopSignals.h"

namespace tgatool {

// Called once from main, before any conversion starts.
void installCleanupHandlers();

// While it lives, the stop signals are held off in this thread, and a stop
// taken on another thread waits (at most two seconds) for it to end: from
// the last row of an output until the run has settled what became of it.
struct StopHold : tgahost::SignalHold {
  StopHold();  // counted in tgatool's own count, apart from the library's
};

// The exit status of a run whose work is done (every output committed or
// failed): a stop that comes after this ends the process with it, not with
// 128 + the signal, since nothing was cut short.
void settleExitStatus(int status);

// True once a stop was asked for (Windows: the handler waits while the
// conversions stop at their next row).
bool stopRequested();

}  // namespace tgatool
