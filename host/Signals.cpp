// SPDX-License-Identifier: MIT
#include "Signals.h"

#include "tgahost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace tgatool {

namespace {

#if defined(_WIN32)

BOOL WINAPI onConsoleEvent(DWORD event) {
  UINT code = 128 + 15;
  if (event == CTRL_C_EVENT) code = 128 + 2;
  if (event == CTRL_BREAK_EVENT) code = 128 + 21;
  // A file the module holds open cannot be removed yet: conversions stop at
  // their next row and remove their own files; wait a little for them.
  tgahostRemoveTemporaryFiles();
  for (int i = 0; i < 40 && tgahostTemporaryFilesPending() > 0; ++i) Sleep(50);
  tgahostRemoveTemporaryFiles();
  ExitProcess(code);
  return TRUE;
}

#else

extern "C" void onStopSignal(int signalNumber) {
  tgahostRemoveTemporaryFiles();
  _exit(128 + signalNumber);
}

void handle(int signalNumber) {
  struct sigaction previous {};
  if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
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

}  // namespace tgatool
