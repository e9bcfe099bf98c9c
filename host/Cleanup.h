// SPDX-License-Identifier: MIT
// Temporary files that must not outlive an interrupted run. A conversion
// registers each temporary output before creating it and unregisters it once
// it is renamed into place or removed; the handlers installed here remove
// whatever is registered when the process is told to stop.
//
// POSIX: SIGINT, SIGTERM and SIGHUP remove the registered files and exit with
// 128 + the signal (a signal the process inherited as ignored stays ignored);
// SIGXFSZ is ignored, so that a write past the file-size limit fails with
// EFBIG and the ordinary error path cleans up. Windows: a console control
// handler does the same for Ctrl-C, Ctrl-Break and the console closing.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tgatool {

// Called once from main, before any conversion starts.
void installCleanupHandlers();

// Thread-safe, and safe against the handlers: fixed storage, no allocation.
// -1 when the registry is full or the path too long; the file is then still
// removed on every ordinary way out, only not on a signal.
int registerTemporary(const std::string& path);
void unregisterTemporary(int slot);

// True once a stop was asked for (Windows: conversions stop at the next row,
// so that the files they hold open can be removed).
bool cleanupRequested();

// What a handler does before it exits: removes every registered file. For tests.
void removeRegisteredTemporaries();

// While it lives, SIGINT, SIGTERM and SIGHUP are held off in this thread
// (Windows: the console handler waits), and a stop asked for on another
// thread waits for it to end: for the moments a stop must not cut short, a
// temporary file created but not yet registered, or an output renamed into
// place but not yet settled. Keep them short.
class StopHold {
 public:
  StopHold();
  ~StopHold();
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t saved_;  // the thread's signal mask before
#endif
};

// Async-signal-safe: how many StopHolds live, in every thread.
int stopsHeld();

// The exit status of a run whose work is done (every output committed or
// failed): a stop that comes after this ends the process with it rather than
// with 128 + the signal, since nothing was cut short.
void settleExitStatus(int status);

// Registers a path for as long as it lives.
class TemporaryRegistration {
 public:
  TemporaryRegistration() = default;
  explicit TemporaryRegistration(const std::string& path) : slot_(registerTemporary(path)) {}
  ~TemporaryRegistration() { release(); }
  TemporaryRegistration(const TemporaryRegistration&) = delete;
  TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;
  // Registers `path` in place of what was registered.
  void reset(const std::string& path) {
    release();
    slot_ = registerTemporary(path);
  }
  bool registered() const { return slot_ >= 0; }
  void release() {
    if (slot_ >= 0) unregisterTemporary(slot_);
    slot_ = -1;
  }

 private:
  int slot_ = -1;
};

}  // namespace tgatool
