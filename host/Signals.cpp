// SPDX-License-Identifier: MIT
#include "Signals.h"

#include "tgahost.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace tgatool {

namespace {

std::atomic<int> held{0};      // StopHolds alive, in every thread
std::atomic<int> settled{-1};  // the run's exit status once its work is done
std::atomic<bool> stopping{false};

// What every handler does: the library removes its temporary files (waiting
// for a file being created and registered), a thread that is settling an
// output is waited for, and the status is the settled one if there is one.
int stopWith(int signalStatus) {
  stopping.store(true);
  tgahostRemoveTemporaryFiles();
  tgahost::waitForHolds(held);
  tgahostRemoveTemporaryFiles();
  const int status = settled.load();
  return status >= 0 ? status : signalStatus;
}

#if defined(_WIN32)

BOOL WINAPI onConsoleEvent(DWORD event) {
  UINT code = 128 + 15;
  if (event == CTRL_C_EVENT) code = 128 + 2;
  if (event == CTRL_BREAK_EVENT) code = 128 + 21;
  // A file the module holds open cannot be removed yet: conversions stop at
  // their next row and remove their own files; wait a little for them.
  stopping.store(true);
  tgahostRemoveTemporaryFiles();
  for (int i = 0; i < 40 && tgahostTemporaryFilesPending() > 0; ++i) Sleep(50);
  ExitProcess(static_cast<UINT>(stopWith(static_cast<int>(code))));
  return TRUE;
}

#else

extern "C" void onStopSignal(int signalNumber) { _exit(stopWith(128 + signalNumber)); }

void handle(int signalNumber) {
  struct sigaction previous {};
  if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  tgahost::addStopSignals(action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

#endif

}  // namespace

void installCleanupHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  handle(SIGINT);
  handle(SIGTERM);
  handle(SIGHUP);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

StopHold::StopHold() : SignalHold(held) {}

void settleExitStatus(int status) { settled.store(status); }

bool stopRequested() { return stopping.load(); }

}  // namespace tgatool
