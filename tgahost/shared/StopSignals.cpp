// SPDX-License-Identifier: MIT
#include "StopSignals.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace tgahost {

// A lock could be held by the very thread a handler interrupts, which would then wait on itself.
static_assert(std::atomic<int>::is_always_lock_free, "handlers read the counts");

#if defined(_WIN32)

SignalHold::SignalHold(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
SignalHold::~SignalHold() { count_.fetch_sub(1); }

void waitForHolds(const std::atomic<int>& count) {
  for (int i = 0; i < 2000 && count.load() > 0; ++i) Sleep(1);
}

#else

void addStopSignals(sigset_t& set) {
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
}

// The signals are blocked before the count rises. In the other order a handler could interrupt
// this thread in between and wait for a hold that only this thread can end.
SignalHold::SignalHold(std::atomic<int>& count) : count_(count) {
  sigset_t stops;
  sigemptyset(&stops);
  addStopSignals(stops);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_);
  count_.fetch_add(1);
}

SignalHold::~SignalHold() {
  // Lowered before the mask is restored, so a pending stop handled here does not wait for this
  // hold.
  count_.fetch_sub(1);
  // A stop that came meanwhile is taken here, once the moment is over.
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

// 2000 pauses of 1,000,000 ns make about two seconds.
void waitForHolds(const std::atomic<int>& count) {
  const timespec pause{0, 1000000};
  for (int i = 0; i < 2000 && count.load() > 0; ++i) nanosleep(&pause, nullptr);
}

#endif

}  // namespace tgahost
