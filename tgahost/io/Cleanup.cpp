// SPDX-License-Identifier: MIT
#include "Cleanup.h"

#include <atomic>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include "Platform.h"
#else
#include <unistd.h>
#endif

namespace tgahost {

namespace {

#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

constexpr int kSlots = 256;
constexpr std::size_t kPathChars = 4096;

enum : int { Free = 0, Busy = 1, Ready = 2 };

// A slot's path is read by a handler only while its state is Ready, and is
// written only while it is Busy.
struct Slot {
  std::atomic<int> state{Free};
  PathChar path[kPathChars];
};

Slot slots[kSlots];
std::atomic<bool> stopRequested{false};
std::atomic<int> held{0};  // StopHolds alive, in every thread

void removeEach() {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != Ready) continue;
#if defined(_WIN32)
    DeleteFileW(slot.path);
#else
    ::unlink(slot.path);
#endif
  }
}

// Removes what is registered, then waits (at most two seconds) for the
// threads inside a StopHold, which create and register, or commit, and
// removes again: a file created in the meantime is registered by then.
void removeAll() {
  removeEach();
  waitForHolds(held);
  removeEach();
}

}  // namespace

void requestStop() {
  stopRequested.store(true);
  removeAll();
}

int registeredTemporaries() {
  int count = 0;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != Free) ++count;
  }
  return count;
}

int registerTemporary(const std::string& path) {
#if defined(_WIN32)
  const std::wstring wide = pathFromUtf8(path).wstring();
  const PathChar* text = wide.c_str();
  const std::size_t length = wide.size();
#else
  const PathChar* text = path.c_str();
  const std::size_t length = path.size();
#endif
  if (length == 0 || length >= kPathChars) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = Free;
    if (!slots[i].state.compare_exchange_strong(expected, Busy, std::memory_order_acq_rel)) continue;
    std::memcpy(slots[i].path, text, length * sizeof(PathChar));
    slots[i].path[length] = 0;
    slots[i].state.store(Ready, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(Free, std::memory_order_release);
}

bool cleanupRequested() { return stopRequested.load(); }

StopHold::StopHold() : SignalHold(held) {}

void removeRegisteredTemporaries() { removeAll(); }

}  // namespace tgahost
