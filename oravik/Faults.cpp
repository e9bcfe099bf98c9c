// SPDX-License-Identifier: MIT
// Fault injection and call counting: the test-only switches of the kernel.
#include <algorithm>
#include <mutex>

#include "Internal.h"
#include "oravik_test.h"

namespace oravik {

// Counts calls per service and decides which memory and file calls fail or move fewer bytes. The
// exported switches set up one mutex-guarded record; the services consult it through the
// ShouldFail and Allowance functions, then report what really moved through the Moved functions,
// which alone spend a byte budget. Whatever may arm or disarm a fault ends in rearm(), which
// republishes gFaultsArmed, the flag the services test first, so that calls with nothing armed
// take no lock here. The counters and flags are atomics outside that lock.
std::atomic<bool> gCounting{false};
std::atomic<bool> gFaultsArmed{false};
// While set, memAlloc fills new blocks with 0xA5 and memFree overwrites blocks with 0x5A before
// giving them back.
std::atomic<bool> gPoison{false};

void resetAllocationLog();  // Memory.cpp

namespace {

std::atomic<std::int64_t> gCalls[static_cast<int>(Service::count)];

// A countdown to the nth call, then a number of failing calls: one, a given
// span, or every call from then on.
struct Trigger {
  std::int64_t countdown = 0;  // calls until the first failure; 0: not counting
  std::int64_t span = 1;       // calls that fail once it is reached; -1: all later ones
  std::int64_t failing = 0;    // failing calls still to come; -1: all later ones

  void arm(std::int32_t nth, std::int32_t mode) { armSpan(nth, mode == OravikFailForever ? -1 : 1); }
  // With nth 3 and count 2, calls 3 and 4 fail. An nth of 0 or less, or a count of 0, disarms the
  // trigger and also ends a run of failures in progress.
  void armSpan(std::int32_t nth, std::int64_t count) {
    countdown = nth > 0 && count != 0 ? nth : 0;
    span = count;
    failing = 0;
  }
  bool armed() const { return countdown > 0 || failing != 0; }
  // One event: true when this event is one that fails.
  bool fires() {
    // With countdown 2 and span 1, the first call leaves 1 and passes, the second reaches 0 and
    // fails, and the third passes again.
    if (countdown > 0 && --countdown == 0) failing = span;
    if (failing == 0) return false;
    // A value of -1 is not decremented, so the failures go on until the trigger is armed anew or
    // reset.
    if (failing > 0) --failing;
    return true;
  }
};

struct Faults {
  std::mutex mutex;
  Trigger allocation;
  Trigger shortRead;
  std::int32_t shortReadCount = 0;
  Trigger shortWrite;
  std::int32_t shortWriteCount = 0;
  std::int64_t readBudget = -1;
  std::int64_t writeBudget = -1;
  std::int64_t systemWriteBudget = -1;
  bool failOpen = false;
  bool failClose = false;
  bool triggered = false;

  // Call with the mutex held. A budget of 0 still counts as armed, because it lets no byte
  // through; only a negative one means no limit.
  void rearm() {
    gFaultsArmed.store(allocation.armed() || shortRead.armed() || shortWrite.armed() || readBudget >= 0 ||
                           writeBudget >= 0 || systemWriteBudget >= 0 || failOpen || failClose,
                       std::memory_order_relaxed);
  }
};

Faults& faults() {
  // Never destroyed: the flush of gathered bytes at exit may still ask for a write allowance.
  static Faults* f = new Faults;
  return *f;
}

std::uint32_t allowance(std::uint32_t wanted, Trigger& trigger, std::int32_t shortCount, std::int64_t budget,
                        bool& triggered) {
  std::uint32_t allowed = wanted;
  if (trigger.fires()) {
    // A negative count shortens by that many bytes: the call moves all but the last -count.
    const std::int64_t limit = shortCount >= 0 ? shortCount : std::max<std::int64_t>(0, std::int64_t{wanted} + shortCount);
    // For 100 wanted bytes, a count of -30 allows 70, -200 allows 0, and 150 leaves all 100. The
    // sum is taken in 64 bits so that it can go negative before the clamp.
    allowed = static_cast<std::uint32_t>(std::min<std::int64_t>(allowed, limit));
  }
  if (budget >= 0 && static_cast<std::uint64_t>(budget) < allowed) allowed = static_cast<std::uint32_t>(budget);
  // A trigger that fires without shortening the call is used up but not reported as a fault.
  if (allowed < wanted) triggered = true;
  return allowed;
}

}  // namespace

void countSlow(Service service) { gCalls[static_cast<int>(service)].fetch_add(1, std::memory_order_relaxed); }

bool allocationShouldFail() {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  const bool fail = f.allocation.fires();
  if (fail) f.triggered = true;
  // Once the last failure is spent this clears the flag, and the services return to their fast
  // path.
  f.rearm();
  return fail;
}

std::uint32_t readAllowance(std::uint32_t wanted) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  const std::uint32_t allowed = allowance(wanted, f.shortRead, f.shortReadCount, f.readBudget, f.triggered);
  f.rearm();
  return allowed;
}

void readMoved(std::uint32_t moved) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  // Clamped at 0 because a negative budget would lift the limit. A spent budget stays armed, so no
  // rearm() is needed.
  if (f.readBudget >= 0) f.readBudget = std::max<std::int64_t>(0, f.readBudget - moved);
}

std::uint32_t writeAllowance(std::uint32_t wanted) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  const std::uint32_t allowed = allowance(wanted, f.shortWrite, f.shortWriteCount, f.writeBudget, f.triggered);
  f.rearm();
  return allowed;
}

void writeMoved(std::uint32_t moved) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  if (f.writeBudget >= 0) f.writeBudget = std::max<std::int64_t>(0, f.writeBudget - moved);
}

std::uint32_t systemWriteAllowance(std::uint32_t wanted) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  if (f.systemWriteBudget < 0 || static_cast<std::uint64_t>(f.systemWriteBudget) >= wanted) return wanted;
  f.triggered = true;
  return static_cast<std::uint32_t>(f.systemWriteBudget);
}

void systemWriteMoved(std::uint32_t moved) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  if (f.systemWriteBudget >= 0) f.systemWriteBudget = std::max<std::int64_t>(0, f.systemWriteBudget - moved);
}

bool openShouldFail() {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  const bool fail = f.failOpen;
  // One shot: the first open to ask takes the failure.
  f.failOpen = false;
  if (fail) f.triggered = true;
  f.rearm();
  return fail;
}

bool closeShouldFail() {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  const bool fail = f.failClose;
  f.failClose = false;
  if (fail) f.triggered = true;
  f.rearm();
  return fail;
}

}  // namespace oravik

using namespace oravik;

extern "C" {

void ORAVIK_CALL oravikCountCalls(int32_t enabled) { gCounting.store(enabled != 0); }

int64_t ORAVIK_CALL oravikCallCount(int32_t ordinal) {
  // The index advances with each entry of the service list, so that list must keep the order of
  // the Service enum. An unknown ordinal yields 0.
  int index = 0;
#define ORAVIK_COUNT_CASE(name, number) \
  if (ordinal == (number)) return gCalls[index].load(std::memory_order_relaxed); \
  ++index;
  ORAVIK_SERVICES(ORAVIK_COUNT_CASE)
#undef ORAVIK_COUNT_CASE
  return 0;
}

void ORAVIK_CALL oravikResetCallCounts(void) {
  for (auto& calls : gCalls) calls.store(0);
  resetAllocationLog();
}

void ORAVIK_CALL oravikFailAllocation(int32_t nth, int32_t mode) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.allocation.arm(nth, mode);
  f.rearm();
}

void ORAVIK_CALL oravikFailAllocations(int32_t nth, int32_t count) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  // A negative count becomes 0 here, since armSpan would take -1 as failing forever.
  f.allocation.armSpan(nth, count > 0 ? count : 0);
  f.rearm();
}

void ORAVIK_CALL oravikLimitReads(int64_t bytes) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.readBudget = bytes < 0 ? -1 : bytes;
  f.rearm();
}

void ORAVIK_CALL oravikLimitWrites(int64_t bytes) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.writeBudget = bytes < 0 ? -1 : bytes;
  f.rearm();
}

void ORAVIK_CALL oravikLimitSystemWrites(int64_t bytes) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  // Acts below fileWrite, so gathered bytes can be accepted first and their loss show only at a
  // later write or the close.
  f.systemWriteBudget = bytes < 0 ? -1 : bytes;
  f.rearm();
}

void ORAVIK_CALL oravikShortenRead(int32_t nth, int32_t count, int32_t mode) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.shortRead.arm(nth, mode);
  f.shortReadCount = count;
  f.rearm();
}

void ORAVIK_CALL oravikShortenWrite(int32_t nth, int32_t count, int32_t mode) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.shortWrite.arm(nth, mode);
  f.shortWriteCount = count;
  f.rearm();
}

void ORAVIK_CALL oravikFailNextOpen(void) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.failOpen = true;
  f.rearm();
}

void ORAVIK_CALL oravikFailNextClose(void) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  f.failClose = true;
  f.rearm();
}

int32_t ORAVIK_CALL oravikFaultTriggered(void) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  // Stays set after the fault is spent, until oravikResetFaults.
  return f.triggered ? 1 : 0;
}

void ORAVIK_CALL oravikResetFaults(void) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  // Reset field by field, as the mutex makes the whole record unassignable. The short counts may
  // stay: they are read only when a trigger fires, and arming sets them.
  f.allocation = {};
  f.shortRead = {};
  f.shortWrite = {};
  f.readBudget = -1;
  f.writeBudget = -1;
  f.systemWriteBudget = -1;
  f.failOpen = false;
  f.failClose = false;
  f.triggered = false;
  f.rearm();
}

void ORAVIK_CALL oravikSetPoison(int32_t enabled) { gPoison.store(enabled != 0); }

}  // extern "C"
