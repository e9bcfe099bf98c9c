// SPDX-License-Identifier: MIT
// tgatool: inspect, check and convert TGA files through the tgafilter module.
#include "Commands.h"
#include "Signals.h"
#include "System.h"

#if !defined(_WIN32)
#include <csignal>
#endif

int main(int argc, char** argv) {
  tgatool::installCleanupHandlers();
#if !defined(_WIN32)
  // A reader that goes away makes writes fail with EPIPE rather than end the
  // process, so that temporary files are still removed on the way out.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return tgatool::runTool(tgatool::commandLine(argc, argv));
}
