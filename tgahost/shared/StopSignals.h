// SPDX-License-Identifier: MIT
// The signals that ask the process to stop (SIGINT, SIGTERM, SIGHUP; on
// Windows the console's events, which no mask holds off): held off in one
// thread for a moment that must not be cut short, and counted, so that a
// handler taken on another thread can wait for the moment to end. The
// library and tgatool each keep a count of their own moments.
#pragma once

#include <atomic>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tgahost {

#if !defined(_WIN32)
// Adds SIGINT, SIGTERM and SIGHUP to `set`.
void addStopSignals(sigset_t& set);
#endif

// While it lives, the stop signals are held off in this thread and `count`
// is one higher.
class SignalHold {
 public:
  explicit SignalHold(std::atomic<int>& count);
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  std::atomic<int>& count_;
#if !defined(_WIN32)
  sigset_t saved_;  // the thread's signal mask before
#endif
};

// Async-signal-safe: waits, at most two seconds, while `count` is above 0.
void waitForHolds(const std::atomic<int>& count);

}  // namespace tgahost
