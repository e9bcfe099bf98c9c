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

namespace tgatool {

// Called once from main, before any conversion starts.
void installCleanupHandlers();

}  // namespace tgatool
