// SPDX-License-Identifier: MIT
// Temporary files that must not outlive an interrupted run: the process-wide
// registry. A conversion registers each temporary output before creating it
// and unregisters it once it is renamed into place or removed; the program's
// own signal handlers call requestStop(), which removes whatever is
// registered. The library installs no handler itself.
#pragma once

#include <string>

#include "StopSignals.h"

namespace tgahost {

// Async-signal-safe: marks the process as stopping (operations stop at their
// next row and remove their own files) and removes every registered file.
void requestStop();

// Async-signal-safe: how many paths are registered (or being registered).
int registeredTemporaries();

// Thread-safe, and safe against the handlers: fixed storage, no allocation.
// -1 when the registry is full or the path too long; the file is then still
// removed on every ordinary way out, only not on a signal.
int registerTemporary(const std::string& path);
void unregisterTemporary(int slot);

// True once a stop was asked for: conversions stop at the next row, so that
// the files they hold open (which Windows cannot remove) can be removed.
bool cleanupRequested();

// What a handler does before it exits: removes every registered file. For tests.
void removeRegisteredTemporaries();

// While it lives, SIGINT, SIGTERM and SIGHUP are held off in this thread,
// and a stop asked for on another thread (requestStop) waits for it to end:
// for the moments a stop must not cut short, a temporary file created but
// not yet registered, or an output being renamed into place. Keep them short.
struct StopHold : SignalHold {
  StopHold();  // counted in the registry's own count
};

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

}  // namespace tgahost
